#!/bin/sh
# Debug adapter benchmark: a 10,000-iteration loop with a breakpoint whose
# condition `i == -1` never holds, driven through `dedez --dap` from launch
# to "terminated" (the launch's compile and link included), against gdb on
# the C twin with `break loop.c:7 if i == -1` (compiled beforehand). Prints
# the median of each and the ratio (aim: <= 1x gdb). Not run by ctest.
# For figures, use an optimised build:
#   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELK_TESTS=OFF
#   cmake --build build-bench --target dedez && sh bench/dap/dap_bench.sh build-bench/dedez
here=$(cd "$(dirname "$0")" && pwd)
dedez=$(realpath "${1:-build/dedez}") runs=${2:-5}
command -v gdb >/dev/null || { echo "gdb not found"; exit 1; }
tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT
cp "$here/loop.zelk" "$here/loop.c" "$tmp/"
cd "$tmp" || exit 1
gcc -g -O0 -o loop_c loop.c || exit 1

now() { date +%s.%N; }
sub() { awk -v a="$1" -v b="$2" 'BEGIN { print a - b }'; }
div() { awk -v a="$1" -v b="$2" 'BEGIN { print a / b }'; }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
: >t_gdb; : >t_dap
for r in $(seq 0 "$runs"); do
  s=$(now)
  gdb -q -batch -ex 'break loop.c:7 if i == -1' -ex run ./loop_c >gdb.out 2>&1 || { cat gdb.out; exit 1; }
  e=$(now); [ "$r" -gt 0 ] && sub "$e" "$s" >>t_gdb
  s=$(now)
  # Editor line 4 is source line 5, the loop body's statement.
  node "$here/client.cjs" "$dedez" "$tmp/loop.zelk" 4 'i == -1' >dap.out 2>&1 || { cat dap.out; exit 1; }
  e=$(now); [ "$r" -gt 0 ] && sub "$e" "$s" >>t_dap
done
gdb_s=$(median <t_gdb) dap_s=$(median <t_dap)
printf 'gdb, conditional breakpoint (peer):  %.3f s\n' "$gdb_s"
printf 'dedez --dap, same breakpoint:        %.3f s   ratio %.2f x gdb (aim <= 1)\n' "$dap_s" "$(div "$dap_s" "$gdb_s")"
