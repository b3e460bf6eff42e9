#!/usr/bin/env bash
# Set up, build with sanitizers, and run the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --test
# A failed undefined-behaviour check traps (SIGILL); the address sanitizer
# reports it with the stack.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:handle_sigill=1}
ctest --test-dir build-test --output-on-failure -j "$(nproc 2>/dev/null || echo 2)"
