#!/bin/sh
# gc_bench.sh [DEDEZ] [RUNS] [RT_SCALE_BENCH]: how allocation-heavy programs
# fare against their C twins, on both back ends (x64, LLVM -O2), side by
# side in one run: binary-trees (binarytrees.c), binary-trees with a task
# per depth (binarytreespar.c, a pthread per depth) with 8 workers, its
# speed-up from 1 to 8 workers, the floor of that figure (its longest path
# alone against one worker), its speed-up from one worker on one processor
# to 8 workers (beside the twin's own from 1 processor to 8), and both on one
# processor, a string built by 100,000 appends
# (strappend.c, malloc new, copy, free old), 30,000 concatenations of a
# 30 KB string (strconcat.c, malloc, copy, free) and a string-keyed map
# (strmap.c, a hash map of malloc'd strings). Times are farm-bench's
# medians of RUNS (default 5) runs taken in turn with the twin, so the
# ratio holds while the machine's load drifts; peaks are GNU time's of one
# run each. With RT_SCALE_BENCH (the rt_scale_bench binary) it also prints
# that benchmark's allocation figure (8 tasks against 1). Not a test: ctest
# never runs it.
here=$(cd "$(dirname "$0")" && pwd)
dedez=${1:-$here/../../build/dedez}
runs=${2:-5}
scale=$3
case $dedez in /*) ;; *) dedez=$(pwd)/$dedez ;; esac
command -v farm-bench >/dev/null || { echo "gc_bench.sh: farm-bench is not installed"; exit 2; }
[ -x /usr/bin/time ] || { echo "gc_bench.sh: GNU time (/usr/bin/time) is not installed"; exit 2; }
tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT

# median ROW FILE: the median column of farm-bench's row ROW ("A/B wall").
median() { awk -v row="$1" 'index($0, row) == 1 { n = split($0, f, " "); print f[n - 1] }' "$2"; }

# peak_mib COMMAND...: one run's peak resident memory in MiB.
peak_mib() {
  /usr/bin/time -f %M -o "$tmp/peak" "$@" >/dev/null 2>&1
  awk '{ printf "%.1f", $1 / 1024 }' "$tmp/peak"
}

status=0
# compile NAME: $tmp/NAME.zelk through both back ends into $tmp/NAME.x64.exe
# and $tmp/NAME.llvm.exe, dedez's messages in $tmp/NAME.build; the
# complaint when either fails.
compile() {
  (cd "$tmp" && "$dedez" "$1.zelk" -o "$tmp/$1.x64.exe" >"$tmp/$1.build" 2>&1 &&
    "$dedez" "$1.zelk" --backend llvm -O2 -o "$tmp/$1.llvm.exe" >>"$tmp/$1.build" 2>&1) ||
    { echo "$1: dedez does not build it:"; sed 's/^/  /' "$tmp/$1.build"; return 1; }
}

build() { # build NAME: the twin and both back ends' executables
  if ! gcc -O2 -o "$tmp/$1.c.exe" "$here/$1.c" -lm -lpthread; then
    echo "$1: the C twin does not build"; return 1
  fi
  cp "$here/$1.zelk" "$tmp/"
  compile "$1" || return 1
  "$tmp/$1.c.exe" >"$tmp/$1.c.out"
  for b in x64 llvm; do
    if ! ZELK_WORKERS=8 "$tmp/$1.$b.exe" 2>/dev/null | cmp -s - "$tmp/$1.c.out"; then
      echo "$1 ($b): the output differs from the twin's"; return 1
    fi
  done
}

# row LABEL WANT A_COMMAND B_COMMAND: times A against B and prints the
# ratio with both peaks.
row() {
  label=$1 want=$2 cmd_a=$3 cmd_b=$4
  farm-bench -n "$runs" --timeout 3000 --vs "$cmd_b" -- $cmd_a >"$tmp/fb" 2>&1
  ta=$(median "A wall s" "$tmp/fb") tb=$(median "B wall s" "$tmp/fb") r=$(median "A/B wall" "$tmp/fb")
  pa=$(peak_mib $cmd_a) pb=$(peak_mib $cmd_b)
  pr=$(awk -v a="$pa" -v b="$pb" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }')
  printf '%-34s %8s %8s %7s %9s %9s %7s  %s\n' "$label" "$ta" "$tb" "$r" "$pa" "$pb" "$pr" "$want"
}

printf '%-34s %8s %8s %7s %9s %9s %7s  %s\n' "program (back end) vs twin" "ZE-LK s" "twin s" ratio "ZE-LK MiB" \
  "twin MiB" ratio "goal"
for p in binarytrees binarytreespar strappend strconcat strmap; do
  build "$p" || { status=1; continue; }
  for b in x64 llvm; do
    case $p.$b in
    binarytrees.x64) want="time <= 2.5, peak <= 2" ;;
    binarytrees.llvm) want="time <= 1.5, peak <= 2" ;;
    binarytreespar.x64) want="time <= 2.5 (8 workers, 8 threads)" ;;
    binarytreespar.llvm) want="time <= 1.5 (8 workers, 8 threads)" ;;
    strappend.*) want="time <= 2, peak <= 4 x final + 16 MiB" ;;
    strconcat.*) want="peak <= 16 MiB" ;;
    strmap.x64) want="time <= 2.5" ;;
    strmap.llvm) want="time <= 1.5" ;;
    esac
    row "$p ($b) vs $p.c" "$want" "env ZELK_WORKERS=8 $tmp/$p.$b.exe" "$tmp/$p.c.exe"
  done
done
for b in x64 llvm; do
  [ -x "$tmp/binarytreespar.$b.exe" ] || continue
  row "binarytreespar ($b) 8 vs 1 worker" "ratio <= 0.25 (4x faster)" "env ZELK_WORKERS=8 $tmp/binarytreespar.$b.exe" \
    "env ZELK_WORKERS=1 $tmp/binarytreespar.$b.exe"
done
# What bounds that speed-up: the trees the main thread builds and the
# deepest task alone (the others left out, the whole machine free to help
# collect), against the one-worker run. Eight workers finish no sooner.
if ! grep -q 'int d = 4;' "$here/binarytreespar.zelk"; then
  echo "binarytreespar.zelk: its tasks' loop changed; no floor rows"
elif [ -x "$tmp/binarytreespar.x64.exe" ]; then
  sed 's/int d = 4;/int d = maxDepth;/' "$here/binarytreespar.zelk" >"$tmp/btplongest.zelk"
  compile btplongest || status=1
fi
for b in x64 llvm; do
  [ -x "$tmp/btplongest.$b.exe" ] || continue
  row "binarytreespar ($b) longest vs 1 wkr" "(the floor of 8 vs 1 worker)" "env ZELK_WORKERS=8 $tmp/btplongest.$b.exe" \
    "env ZELK_WORKERS=1 $tmp/binarytreespar.$b.exe"
done
# The twin's own speed-up on this machine: eight threads against the same
# on one processor.
if [ -x "$tmp/binarytreespar.c.exe" ] && command -v taskset >/dev/null; then
  row "binarytreespar.c 8 vs 1 processor" "(the twin's own speed-up)" "$tmp/binarytreespar.c.exe" \
    "taskset -c 0 $tmp/binarytreespar.c.exe"
  # Ours measured the same way (one worker on one processor, where its
  # collections cannot spread over the idle processors), then both on one
  # processor with the default pool: the runtime sizes its pool and its
  # collector's helpers by the processors it may use.
  for b in x64 llvm; do
    [ -x "$tmp/binarytreespar.$b.exe" ] || continue
    row "binarytreespar ($b) 8 vs 1 on 1 proc." "(as the twin's own)" "env ZELK_WORKERS=8 $tmp/binarytreespar.$b.exe" \
      "taskset -c 0 env ZELK_WORKERS=1 $tmp/binarytreespar.$b.exe"
    row "binarytreespar ($b), 1 processor" "(both on one processor)" "taskset -c 0 $tmp/binarytreespar.$b.exe" \
      "taskset -c 0 $tmp/binarytreespar.c.exe"
  done
fi
if [ -n "$scale" ]; then
  "$scale" alloc || status=1
fi
echo "load: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) processors"
exit $status
