#!/bin/sh
# debug_bench.sh [BUILD_DIR] [ROUNDS]: what debug builds cost. Builds
# calls_loops.zelk plain and with --debug, through the x64 generator and
# through LLVM at -O2, and runs each pair in turn (so drift in the machine's
# speed falls on both), printing the pair's seconds and their ratio, then
# the medians:
#   x64 --debug under a client that only continues / x64        aim <= 3
#   LLVM -O2 --debug under that client / LLVM -O2              aim <= 3
#   x64 --debug without ZELK_DBG_PIPE / x64                   aim <= 2
#   x64 --debug with 500 breakpoints in another function / none  aim <= 1.1
# BUILD_DIR (default build) holds dedez. Not a test: ctest never runs it.
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd) || exit 1
rounds=${2:-3}
dedez=$build/dedez
[ -x "$dedez" ] || { echo "missing $dedez: build the dedez target first"; exit 1; }
tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT
export ZELK_HOME="$here/../.."
src="$here/calls_loops.zelk"

build_one() { # NAME ARGS...
  name=$1; shift
  "$dedez" "$src" -o "$tmp/$name" "$@" >"$tmp/log" 2>&1 || { cat "$tmp/log"; exit 1; }
}
build_one x64
build_one x64_debug --debug
build_one llvm --backend llvm -O2
build_one llvm_debug --backend llvm -O2 --debug

run() { python3 "$here/client.py" "$tmp/$1" "$2"; } # EXE MODE: seconds
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# pair LABEL AIM EXE_A MODE_A EXE_B MODE_B
pair() {
  label=$1 aim=$2
  : >"$tmp/ratios"
  run "$3" "$4" >/dev/null; run "$5" "$6" >/dev/null # warm-up
  for r in $(seq "$rounds"); do
    a=$(run "$3" "$4") b=$(run "$5" "$6")
    awk -v a="$a" -v b="$b" 'BEGIN { printf "%.3f\n", a / b }' >>"$tmp/ratios"
    echo "  $label round $r: $a s / $b s"
  done
  echo "$label: median ratio $(median <"$tmp/ratios") (aim <= $aim)"
}

pair "x64 debug under a client / x64" 3 x64_debug 0 x64 plain
pair "LLVM -O2 debug under a client / LLVM -O2" 3 llvm_debug 0 llvm plain
pair "x64 debug without a debugger / x64" 2 x64_debug plain x64 plain
pair "x64 debug, 500 breakpoints elsewhere / none" 1.1 x64_debug 500 x64_debug 0
