#!/bin/sh
# project_bench.sh [BUILD_DIR] [ROUNDS]: the parallel project build against
# its serial peer. Generates a project of 8 independent tasks, each one
# source of about 20,000 lines (only the first has Main), and builds it with
# --jobs 4 and --jobs 1 in turn (pairs, so drift in the machine's speed
# falls on both), printing each pair's times and the ratio jobs 4 / jobs 1
# (aim: at most 0.33 on a machine with 4 free cores); beside it, how four
# separate dedez processes fare against one, which says how many cores the
# machine really gave. Then times the up-to-date answer against the full
# --jobs 4 build (aim: under 0.01), with `dedez --version` as the floor
# that any run of the process pays.
# BUILD_DIR (default build-bench) holds dedez; use an optimised build for
# figures. Not a test: ctest never runs it.
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build-bench}" && pwd) || exit 1
rounds=${2:-3}
dedez=$build/dedez
[ -x "$dedez" ] || { echo "missing $dedez: build the dedez target first"; exit 1; }
tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT
export ZELK_HOME="$here/../.."

sh "$here/gen_project.sh" "$tmp/p" || exit 1
echo "project: 8 tasks of $(wc -l <"$tmp/p/t1.zelk") lines each"

now() { date +%s.%N; }
# seconds ARGS...: the wall time of one project build.
seconds() {
  start=$(now)
  "$dedez" --project "$tmp/p/app.zkproj" "$@" >"$tmp/out" 2>&1 || { cat "$tmp/out"; exit 1; }
  awk -v a="$start" -v b="$(now)" 'BEGIN { printf "%.3f", b - a }'
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

"$dedez" --project "$tmp/p/app.zkproj" --jobs 4 >/dev/null 2>&1 # warm-up, runtime object
: >"$tmp/j4"; : >"$tmp/j1"; : >"$tmp/ratio"
for r in $(seq "$rounds"); do
  a=$(seconds --jobs 4 --incremental)
  b=$(seconds --jobs 1 --incremental)
  echo "$a" >>"$tmp/j4"; echo "$b" >>"$tmp/j1"
  awk -v a="$a" -v b="$b" 'BEGIN { printf "%.3f\n", a / b }' >>"$tmp/ratio"
  echo "round $r: --jobs 4 ${a}s, --jobs 1 ${b}s, ratio $(tail -1 "$tmp/ratio")"
done
j4=$(median <"$tmp/j4")
echo "median: --jobs 4 ${j4}s, --jobs 1 $(median <"$tmp/j1")s, ratio jobs4/jobs1 $(median <"$tmp/ratio") (aim <= 0.33)"

# What the machine gives four workers: one front-end-only task alone beside
# four such tasks in four separate processes (1.0 with four free cores).
: >"$tmp/m"
for r in $(seq "$rounds"); do
  start=$(now)
  "$dedez" --project "$tmp/p/app.zkproj" --task t2 --incremental >/dev/null 2>&1 # no Main: status 1
  one=$(awk -v a="$start" -v b="$(now)" 'BEGIN { printf "%.3f", b - a }')
  start=$(now)
  for t in t2 t3 t4 t5; do "$dedez" --project "$tmp/p/app.zkproj" --task $t --incremental >/dev/null 2>&1 & done
  wait
  awk -v a="$start" -v b="$(now)" -v o="$one" 'BEGIN { printf "%.3f\n", (b - a) / o }' >>"$tmp/m"
done
echo "machine: four processes take $(median <"$tmp/m") times one (1.0 when four cores are free)"

find "$tmp/p" -name '*.zelk' -o -name '*.zkproj' | xargs touch -d '-1 min'
: >"$tmp/u"
for r in 1 2 3 4 5; do seconds --jobs 4 >>"$tmp/u"; echo >>"$tmp/u"; done
grep -q 'is up to date' "$tmp/out" || { echo "the project was not up to date:"; cat "$tmp/out"; exit 1; }
u=$(median <"$tmp/u")
: >"$tmp/v"
for r in 1 2 3 4 5; do start=$(now); "$dedez" --version >/dev/null; awk -v a="$start" -v b="$(now)" 'BEGIN { printf "%.3f\n", b - a }' >>"$tmp/v"; done
echo "up to date: ${u}s against a full --jobs 4 build of ${j4}s, ratio $(awk -v a="$u" -v b="$j4" 'BEGIN { printf "%.4f", a / b }') (aim < 0.01)"
echo "  (dedez --version, the process alone: $(median <"$tmp/v")s)"
