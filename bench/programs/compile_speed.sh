#!/bin/sh
# compile_speed.sh [BUILD_DIR]: lines per second of a full build to assembly
# (`dedez --no-link`) beside the front end alone (`dedez --dump-hir`), on the
# front-end benchmark's generated programs of 100k and 200k lines; the best
# of three runs each, and how the time grows when the input doubles.
# BUILD_DIR (default build-bench) holds dedez and bench/frontend_bench; use
# an optimised build for figures. Not a test: ctest never runs it.
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build-bench}" && pwd) || exit 1
dedez=$build/dedez
gen=$build/bench/frontend_bench
for f in "$dedez" "$gen"; do
  [ -x "$f" ] || { echo "missing $f: build the dedez and frontend_bench targets first"; exit 1; }
done
tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT

# Best wall seconds of three runs of "$@" in $tmp; empty when a run fails.
best() {
  b=
  for _ in 1 2 3; do
    start=$(date +%s%N)
    (cd "$tmp" && "$@" >/dev/null 2>"$tmp/err") || { sed 's/^/  /' "$tmp/err" >&2; return; }
    end=$(date +%s%N)
    t=$(( (end - start) / 1000 ))
    if [ -z "$b" ] || [ "$t" -lt "$b" ]; then b=$t; fi
  done
  awk -v us="$b" 'BEGIN { printf "%.3f", us / 1e6 }'
}

rate() { awk -v n="$1" -v s="$2" 'BEGIN { printf "%.0f", n / s }'; }

printf '%-8s %-12s %9s %12s\n' lines mode seconds lines/s
prev_hir= prev_full=
for target in 100000 200000; do
  lines=$("$gen" --write "$tmp/p.zelk" "$target") || exit 1
  hir=$(best "$dedez" --dump-hir p.zelk)
  full=$(best "$dedez" --no-link p.zelk)
  rm -f "$tmp"/p.s "$tmp"/p.zelk.tmp.s
  [ -n "$hir" ] && printf '%-8s %-12s %9s %12s\n' "$lines" --dump-hir "$hir" "$(rate "$lines" "$hir")"
  if [ -z "$full" ]; then
    printf '%-8s %-12s %9s\n' "$lines" --no-link failed
    continue
  fi
  printf '%-8s %-12s %9s %12s\n' "$lines" --no-link "$full" "$(rate "$lines" "$full")"
  awk -v h="$hir" -v f="$full" 'BEGIN { printf "         full build at %.2f of the front end'"'"'s rate\n", h / f }'
  if [ -n "$prev_full" ]; then
    awk -v a="$prev_hir" -v b="$hir" -v c="$prev_full" -v d="$full" \
      'BEGIN { printf "         doubled input: --dump-hir %.2fx the time, --no-link %.2fx\n", b / a, d / c }'
  fi
  prev_hir=$hir prev_full=$full
done
