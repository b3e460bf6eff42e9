#!/usr/bin/env bash
# Installs what dedez needs (once, with apt-get), then configures and builds.
#   scripts/setup.sh            release build in build/
#   scripts/setup.sh --test     sanitized build with the test suite in build-test/
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(g++ gcc cmake ninja-build pkg-config googletest libgtest-dev libbenchmark-dev
          llvm-19-dev lld-19 zlib1g-dev libcurl4-openssl-dev libssl-dev git)
# Cross targets: WebAssembly modules run on node, AArch64 objects under
# qemu-aarch64 after a link with the cross gcc.
if [ "${1:-}" = "--test" ]; then
  packages+=(qemu-user gcc-aarch64-linux-gnu libc6-dev-arm64-cross)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# The language server's and the debug adapter's client tests (tests/lsp,
# tests/dap) run on node; any install of it will do.
if [ "${1:-}" = "--test" ] && ! { command -v node && command -v npm; } >/dev/null; then
  missing+=(nodejs npm)
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo_cmd apt-get update -q
  # Unpacked without a sync after every file: the few hundred packages
  # (npm's, most of them small) install in about two thirds of the time.
  $sudo_cmd apt-get install -y -q --no-install-recommends -o Dpkg::Options::=--force-unsafe-io "${missing[@]}"
fi

jobs=$(nproc 2>/dev/null || echo 2)
if [ "${1:-}" = "--test" ]; then
  for d in tests/lsp tests/dap; do (cd "$d" && npm ci --no-audit --no-fund --loglevel=error); done
  # Line tables are all the debug information the sanitizers' reports use:
  # the build compiles and links faster with them alone.
  cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZELK_SANITIZE=ON -DZELK_WERROR=ON \
        -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1
  cmake --build build-test -j "$jobs"
else
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELK_TESTS=OFF
  cmake --build build -j "$jobs"
fi
