#!/bin/sh
# compile_speed.sh [BUILD_DIR]: lines per second of a full build to assembly
# (`dedez --no-link`) and of the LLVM IR text (`dedez --backend ir`) beside
# the front end alone (`dedez --dump-hir`), on
# programs of 100k and 200k lines: the front-end benchmark's generated ones,
# and ones of the sequential core only (below), which the x64 generator
# builds before it builds objects. Best of three runs; the growth when the
# input doubles shows whether the time stays linear. BUILD_DIR (default
# build-bench) holds dedez and bench/frontend_bench; use an optimised build
# for figures. Not a test: ctest never runs it.
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build-bench}" && pwd) || exit 1
dedez=$build/dedez
gen=$build/bench/frontend_bench
for f in "$dedez" "$gen"; do
  [ -x "$f" ] || { echo "missing $f: build the dedez and frontend_bench targets first"; exit 1; }
done
tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT

# writeCore FILE LINES: a sequential-core program of at least LINES lines;
# prints its line count.
writeCore() {
  sh "$here/gen_core.sh" "$2" >"$1" 2>"$tmp/count"
  cat "$tmp/count"
}

# Best wall seconds of three runs of "$@" in $tmp; empty when a run fails.
best() {
  b=
  for _ in 1 2 3; do
    start=$(date +%s%N)
    (cd "$tmp" && "$@" >/dev/null 2>"$tmp/err") || { sed 's/^/    /' "$tmp/err" >&2; return; }
    end=$(date +%s%N)
    t=$(( (end - start) / 1000 ))
    if [ -z "$b" ] || [ "$t" -lt "$b" ]; then b=$t; fi
  done
  awk -v us="$b" 'BEGIN { printf "%.3f", us / 1e6 }'
}

row() { awk -v n="$2" -v s="$3" -v m="$1" 'BEGIN { printf "  %-8s %-12s %9s %12.0f\n", n, m, s, n / s }'; }

for kind in frontend core; do
  echo "$kind programs:"
  printf '  %-8s %-12s %9s %12s\n' lines mode seconds lines/s
  prev_hir= prev_full= prev_ir=
  for target in 100000 200000; do
    if [ $kind = frontend ]; then
      lines=$("$gen" --write "$tmp/p.zelk" "$target") || exit 1
    else
      lines=$(writeCore "$tmp/p.zelk" "$target")
    fi
    hir=$(best "$dedez" --dump-hir p.zelk)
    full=$(best "$dedez" --no-link p.zelk)
    ir=$(best "$dedez" --backend ir p.zelk)
    rm -f "$tmp"/p.s "$tmp"/p.zelk.tmp.s "$tmp"/p.ll
    if [ -n "$ir" ]; then
      row "--backend ir" "$lines" "$ir"
      [ -n "$prev_ir" ] && awk -v a="$prev_ir" -v b="$ir" 'BEGIN { printf "  doubled input: --backend ir %.2fx the time\n", b / a }'
      prev_ir=$ir
    fi
    [ -n "$hir" ] && row --dump-hir "$lines" "$hir"
    if [ -z "$full" ]; then
      printf '  %-8s %-12s %9s\n' "$lines" --no-link failed
      continue
    fi
    row --no-link "$lines" "$full"
    [ -n "$hir" ] || continue
    awk -v h="$hir" -v f="$full" 'BEGIN { printf "  full build at %.2f of the front end'"'"'s rate\n", h / f }'
    if [ -n "$prev_full" ]; then
      awk -v a="$prev_hir" -v b="$hir" -v c="$prev_full" -v d="$full" \
        'BEGIN { printf "  doubled input: --dump-hir %.2fx the time, --no-link %.2fx\n", b / a, d / c }'
    fi
    prev_hir=$hir prev_full=$full
  done
done
