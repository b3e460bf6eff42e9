#!/bin/sh
# ast_path.sh [DEDEZ] [RUNS]: the x64 generator's two emission paths side by
# side. First each benchmark program with a C twin is built twice, every
# function from the syntax tree (ZELK_X64_AST=1) and from HIR; the two must
# print the same, then they run in turn RUNS times (default 5) and the
# median wall times and their ratio AST / HIR are printed. Then a generated
# program of 100k and of 200k lines is built to assembly (`dedez --no-link`)
# by each path, best of three: the ratio AST / HIR and the growth when the
# input doubles. Use an optimised build of dedez for figures. Not a test:
# ctest never runs it.
here=$(cd "$(dirname "$0")" && pwd)
dedez=${1:-$here/../../build/dedez}
runs=${2:-5}
case $dedez in /*) ;; *) dedez=$(pwd)/$dedez ;; esac
tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT

# Wall seconds of one run of "$@" in $tmp, output discarded; empty on failure.
wall() {
  start=$(date +%s%N)
  (cd "$tmp" && "$@" >/dev/null 2>"$tmp/err") || { sed 's/^/    /' "$tmp/err" >&2; return; }
  end=$(date +%s%N)
  awk -v ns="$((end - start))" 'BEGIN { printf "%.3f\n", ns / 1e9 }'
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

printf '%-14s %10s %10s %8s\n' program "AST s" "HIR s" AST/HIR
status=0
for src in "$here"/*.zelk; do
  p=$(basename "$src" .zelk)
  [ -f "$here/$p.c" ] || continue
  cp "$src" "$tmp/"
  if ! (cd "$tmp" && ZELK_X64_AST=1 "$dedez" "$p.zelk" -o "$p.ast" >"$p.build" 2>&1 &&
        env -u ZELK_X64_AST "$dedez" "$p.zelk" -o "$p.hir" >>"$p.build" 2>&1); then
    echo "$p: dedez does not build it:"; sed 's/^/  /' "$tmp/$p.build"; status=1; continue
  fi
  "$tmp/$p.ast" >"$tmp/$p.ast.out"
  "$tmp/$p.hir" >"$tmp/$p.hir.out"
  if ! cmp -s "$tmp/$p.hir.out" "$tmp/$p.ast.out"; then
    echo "$p: the outputs differ (- HIR, + AST):"; diff -u "$tmp/$p.hir.out" "$tmp/$p.ast.out" | tail -n +3
    status=1; continue
  fi
  : >"$tmp/a"; : >"$tmp/h"
  i=0
  while [ $i -lt "$runs" ]; do
    wall "./$p.ast" >>"$tmp/a"
    wall "./$p.hir" >>"$tmp/h"
    i=$((i + 1))
  done
  a=$(median <"$tmp/a"); h=$(median <"$tmp/h")
  printf '%-14s %10s %10s %8s\n' "$p" "$a" "$h" "$(ratio "$a" "$h")"
done

# best LINES: builds a program of about LINES lines by each path, best of
# three; prints "AST HIR" seconds.
best() {
  sh "$here/gen_core.sh" "$1" >"$tmp/g.zelk" 2>/dev/null
  for path in 1 0; do
    b=
    for _ in 1 2 3; do
      t=$(wall env ZELK_X64_AST=$path "$dedez" g.zelk --no-link)
      [ -n "$t" ] || { echo "the generated program does not build" >&2; return 1; }
      if [ -z "$b" ] || awk -v t="$t" -v b="$b" 'BEGIN { exit !(t < b) }'; then b=$t; fi
    done
    printf '%s ' "$b"
  done
  echo
}

echo
printf '%-14s %10s %10s %8s\n' "emission" "AST s" "HIR s" AST/HIR
prev=
for lines in 100000 200000; do
  r=$(best $lines) || { status=1; break; }
  set -- $r
  printf '%-14s %10s %10s %8s\n' "$lines lines" "$1" "$2" "$(ratio "$1" "$2")"
  [ -n "$prev" ] && echo "doubled input: AST $(ratio "$1" "${prev% *}")x the time, HIR $(ratio "$2" "${prev#* }")x"
  prev="$1 $2"
done
exit $status
