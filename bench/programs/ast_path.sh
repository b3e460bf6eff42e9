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

# One function of constructs both paths build; "@" makes its names unique.
cat >"$tmp/block" <<'EOF'
int work@(list<int> xs, int label, double scale) {
    int s = 0;
    foreach (int x in xs) {
        if (x % 2 == 0) { continue; }
        s += x;
    }
    for (int k = 0; k < 10; k++) {
        switch (k % 3) {
            case 0: s += k; break;
            case 1: s += k * 2; break;
            default: s = s - 1;
        }
    }
    int pick = s > 10 ? s : label;
    while (pick > 100) { pick = pick / 2; }
    double f = scale * pick + sqrt(pick);
    int[4] arr = {1, 2, 3, 4};
    arr[pick % 4] = pick;
    map<string, int> m;
    m.Put("k@", s);
    string text = "v" + toString(pick) + "/" + toString(f);
    if (str_len(text) > 3 && m.Contains("k@")) {
        println(text, " ", arr[pick % 4] + m.Get("k@"));
    } else {
        println("none");
    }
    int<8, wrap> w = 100;
    w = w + (int<8, wrap>)label;
    u64 u = 7;
    u = u * 3 + (u64)label;
    do { u = u / 2; } while (u > 3);
    return s + pick + (int)u + (int)w;
}

EOF

# best LINES: builds a program of about LINES lines by each path, best of
# three; prints "AST HIR" seconds.
best() {
  awk -v target="$1" -v blockfile="$tmp/block" 'BEGIN {
    while ((getline line < blockfile) > 0) block[++n] = line
    i = 0
    for (count = 1; count < target - 1; count += n) {
      for (j = 1; j <= n; j++) { l = block[j]; gsub("@", i, l); print l }
      i++
    }
    print "int Main() { list<int> xs = {1, 2, 3}; return work0(xs, 1, 0.5); }"
  }' >"$tmp/g.zelk"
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
