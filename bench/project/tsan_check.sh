#!/bin/sh
# tsan_check.sh [BUILD_DIR]: builds the generated 8-task project with
# --jobs 8 under a ThreadSanitizer build of dedez and fails when the
# sanitizer reports anything. BUILD_DIR (default build-tsan) is its own
# configuration:
#   cmake -S . -B build-tsan -G Ninja -DZELK_TSAN=ON -DZELK_TESTS=OFF
#   cmake --build build-tsan --target dedez
# Not run by ctest: the sanitized compiler takes minutes on this project.
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build-tsan}" && pwd) || exit 1
dedez=$build/dedez
[ -x "$dedez" ] || { echo "missing $dedez: build the dedez target of a ZELK_TSAN=ON configuration first"; exit 1; }
tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT
export ZELK_HOME="$here/../.."
sh "$here/gen_project.sh" "$tmp/p" || exit 1
TSAN_OPTIONS="halt_on_error=0 exitcode=66 $TSAN_OPTIONS" "$dedez" --project "$tmp/p/app.zkproj" --jobs 8 \
  >"$tmp/out" 2>"$tmp/err"
rc=$?
cat "$tmp/out" "$tmp/err"
if [ "$rc" -ne 0 ] || grep -q 'ThreadSanitizer' "$tmp/err"; then
  echo "tsan_check: FAILED (exit status $rc)"
  exit 1
fi
[ "$("$tmp/p/app")" = 242 ] || { echo "tsan_check: the program printed '$("$tmp/p/app")'"; exit 1; }
echo "tsan_check: no reports"
