#!/bin/sh
# Package install benchmark: `dedez install` of a package with 20
# dependencies of about 1 MiB each from a file:// registry into an empty
# HOME, against `tar -xzf` of the same 20 archives in one run (the peer);
# then the same install again with everything cached and locked. Prints the
# median of each and the ratios (aim: install <= 2x tar, cached <= 0.2x tar).
# With the openssl command at hand every archive is signed with an Ed25519
# key of its own, so the install verifies 20 signatures.
# Not run by ctest. For figures, use an optimised build:
#   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELK_TESTS=OFF
#   cmake --build build-bench --target dedez && sh bench/pkg_install_bench.sh build-bench/dedez
dedez=$(realpath "${1:-build/dedez}") runs=${2:-5}
tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT
cd "$tmp" || exit 1
unset ZELK_REGISTRY_MIRRORS ZELK_REQUIRE_SIG USERPROFILE
export ZELK_REGISTRY="file://$tmp/reg"

deps=""
for i in $(seq 1 20); do
  mkdir -p "src/p$i"
  printf 'name = "p%s"\nversion = "1.0.0"\nentry = "lib.zelk"\n' "$i" >"src/p$i/zelk.pkg.toml"
  # Base64 of random bytes: about 1 MiB once compressed.
  head -c 800000 /dev/urandom | base64 >"src/p$i/data.txt"
  printf 'module p%s;\n' "$i" >"src/p$i/lib.zelk"
  "$dedez" publish "src/p$i" --out reg >/dev/null || exit 1
  if command -v openssl >/dev/null; then
    openssl genpkey -algorithm ed25519 -out "key$i.pem" 2>/dev/null &&
      openssl pkeyutl -sign -rawin -inkey "key$i.pem" -in "reg/p$i/1.0.0.tar.gz" -out "reg/p$i/1.0.0.sig" &&
      openssl pkey -in "key$i.pem" -pubout -outform DER | tail -c 32 >"reg/p$i/1.0.0.pub" || exit 1
  fi
  deps="${deps}p$i = \"^1.0.0\"\n"
done
mkdir app && printf "name = \"app\"\nversion = \"1.0.0\"\n[dependencies]\n$deps" >app/zelk.pkg.toml
signed="unsigned"; [ -f reg/p1/1.0.0.sig ] && signed="each signed"
echo "archives: $(du -ck reg/*/*.tar.gz | tail -1 | cut -f1) KiB in 20 files, $signed"

now() { date +%s.%N; }
sub() { awk -v a="$1" -v b="$2" 'BEGIN { print a - b }'; }
div() { awk -v a="$1" -v b="$2" 'BEGIN { print a / b }'; }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
: >t_tar; : >t_install; : >t_cached
for r in $(seq 1 "$runs"); do
  rm -rf out home app/package.lock && mkdir out home
  s=$(now)
  for f in reg/*/*.tar.gz; do tar -xzf "$f" -C out; done
  e=$(now); sub "$e" "$s" >>t_tar
  s=$(now)
  HOME="$tmp/home" "$dedez" install app >/dev/null 2>&1 || { echo "install failed"; exit 1; }
  e=$(now); sub "$e" "$s" >>t_install
  s=$(now)
  HOME="$tmp/home" "$dedez" install app >/dev/null 2>&1 || { echo "cached install failed"; exit 1; }
  e=$(now); sub "$e" "$s" >>t_cached
done
tar_s=$(median <t_tar) install_s=$(median <t_install) cached_s=$(median <t_cached)
printf 'tar -xzf (peer):        %.3f s\n' "$tar_s"
printf 'dedez install:          %.3f s   ratio %.2f x tar (aim <= 2)\n' "$install_s" "$(div "$install_s" "$tar_s")"
printf 'dedez install, cached:  %.3f s   ratio %.2f x tar (aim <= 0.2)\n' "$cached_s" "$(div "$cached_s" "$tar_s")"
