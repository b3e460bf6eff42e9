#!/bin/sh
# run.sh [DEDEZ] [RUNS] [PROGRAM...]: builds each benchmark program (every
# NAME.zelk here with a NAME.c twin, or those named) with dedez and its twin
# with gcc -O2, checks that the two print the same checksum, then runs them
# in turn RUNS times (default 5) and prints the median wall time of each and
# the ratio ZE-LK / C, then, where GNU time is installed (/usr/bin/time), the
# median peak resident memory of each in MiB and its ratio. ZELK_BENCH_FLAGS
# holds options for dedez (split at blanks), e.g. "--backend llvm -O2". Not a
# test: ctest never runs it.
here=$(cd "$(dirname "$0")" && pwd)
dedez=${1:-$here/../../build/dedez}
runs=${2:-5}
[ $# -gt 2 ] && shift 2 || set --
if [ $# -eq 0 ]; then
  for src in "$here"/*.zelk; do
    p=$(basename "$src" .zelk)
    [ -f "$here/$p.c" ] && set -- "$@" "$p"
  done
fi
case $dedez in /*) ;; *) dedez=$(pwd)/$dedez ;; esac
tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT

# Wall seconds of one run of "$@", output discarded; with GNU time, its peak
# resident memory in KiB goes to the file named by $mem.
gnutime=
[ -x /usr/bin/time ] && /usr/bin/time -f %M true >/dev/null 2>&1 && gnutime=/usr/bin/time
wall() {
  if [ -n "$gnutime" ]; then
    "$gnutime" -f '%e %M' -o "$tmp/one" "$@" >/dev/null 2>&1
    awk '{ printf "%.3f\n", $1 }' "$tmp/one"
    awk '{ print $2 }' "$tmp/one" >>"$mem"
    return
  fi
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s%N)
  echo "$(( (end - start) / 1000000 ))" | awk '{ printf "%.3f\n", $1 / 1000 }'
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

printf '%-14s %10s %10s %8s %10s %10s %8s\n' program "ZE-LK s" "C s" ratio "ZE-LK MiB" "C MiB" ratio
status=0
for p in "$@"; do
  if ! gcc -O2 -o "$tmp/$p.c.exe" "$here/$p.c" -lm; then
    echo "$p: the C twin does not build"; status=1; continue
  fi
  cp "$here/$p.zelk" "$tmp/"
  if ! (cd "$tmp" && "$dedez" "$p.zelk" $ZELK_BENCH_FLAGS -o "$tmp/$p.zelk.exe" >"$tmp/$p.build" 2>&1); then
    echo "$p: dedez does not build it:"; sed 's/^/  /' "$tmp/$p.build"; status=1; continue
  fi
  "$tmp/$p.c.exe" >"$tmp/$p.c.out"
  "$tmp/$p.zelk.exe" >"$tmp/$p.zelk.out"
  if ! cmp -s "$tmp/$p.c.out" "$tmp/$p.zelk.out"; then
    echo "$p: the outputs differ (- C, + ZE-LK):"; diff -u "$tmp/$p.c.out" "$tmp/$p.zelk.out" | tail -n +3
    status=1; continue
  fi
  : >"$tmp/$p.zt"; : >"$tmp/$p.ct"; : >"$tmp/$p.zm"; : >"$tmp/$p.cm"
  i=0
  while [ $i -lt "$runs" ]; do
    mem=$tmp/$p.zm wall "$tmp/$p.zelk.exe" >>"$tmp/$p.zt"
    mem=$tmp/$p.cm wall "$tmp/$p.c.exe" >>"$tmp/$p.ct"
    i=$((i + 1))
  done
  z=$(median <"$tmp/$p.zt"); c=$(median <"$tmp/$p.ct")
  zm=-; cm=-; mr=-
  if [ -n "$gnutime" ]; then
    zm=$(median <"$tmp/$p.zm" | awk '{ printf "%.1f", $1 / 1024 }')
    cm=$(median <"$tmp/$p.cm" | awk '{ printf "%.1f", $1 / 1024 }')
    mr=$(awk -v z="$zm" -v c="$cm" 'BEGIN { printf "%.2f", z / c }')
  fi
  printf '%-14s %10s %10s %8s %10s %10s %8s\n' "$p" "$z" "$c" "$(awk -v z="$z" -v c="$c" 'BEGIN { printf "%.2f", z / c }')" \
    "$zm" "$cm" "$mr"
done
exit $status
