#!/bin/sh
# large_array_bench.sh [DEDEZ] [RUNS] [CPUS]: a large array that lives long
# and is stored into all along among temporaries (largearray.zelk: 100,000
# stores into a string[100000] local among 300,000 strings that die at
# once), on both back ends (x64, LLVM -O2), pinned to the processors CPUS
# (default 0,1: two cores) when taskset is there. Each row runs the program
# at the collector's default settings, then with a minor collection every 7
# objects whose survivors all turn old at once (ZELK_GC_ALLOC_THRESHOLD=7
# ZELK_GC_PROMO_AGE=1), then its Go twin (largearray.go), RUNS times each in
# turn (default 5), and prints the median wall time of each with the ratios:
# the stress settings against the default (goal 20 at most: a minor reads
# the cards of the array written since, not the whole array) and the
# default against the twin (goal 2 at most). The twin needs Go (the
# golang-go package); without it its columns read "-". Not a test: ctest
# never runs it.
here=$(cd "$(dirname "$0")" && pwd)
dedez=${1:-$here/../../build/dedez}
runs=${2:-5}
cpus=${3:-0,1}
case $dedez in /*) ;; *) dedez=$(pwd)/$dedez ;; esac
[ -x /usr/bin/time ] || { echo "large_array_bench.sh: GNU time (/usr/bin/time) is not installed"; exit 2; }
pin=
command -v taskset >/dev/null && pin="taskset -c $cpus"
tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }

# once FILE COMMAND...: one run; its wall seconds appended to FILE.t, its
# status to FILE.rc, its output left in FILE.out and FILE.err.
once() {
  f=$1
  shift
  /usr/bin/time -f '%e' -o "$f.one" $pin timeout 600 "$@" >"$f.out" 2>"$f.err"
  echo $? >>"$f.rc"
  tail -1 "$f.one" >>"$f.t"
}

# check FILE LABEL: the runs ended well and printed what the twin (or the
# default run) printed.
check() {
  if [ -s "$1.err" ] || grep -qv '^0$' "$1.rc"; then
    echo "$2 ended with status $(sort -u "$1.rc" | tr '\n' ' '):"; sed 's/^/  /' "$1.err"; return 1
  fi
  if ! cmp -s "$1.out" "$3.out"; then
    echo "$2: the output differs (- expected, + this run):"; diff -u "$3.out" "$1.out" | tail -n +3; return 1
  fi
}

status=0
cp "$here/largearray.zelk" "$tmp/"
twin=
if command -v go >/dev/null; then
  if (cd "$tmp" && GOCACHE="$tmp/gocache" GO111MODULE=off go build -o "$tmp/largearray.go.exe" "$here/largearray.go"); then
    twin=$tmp/largearray.go.exe
  else
    echo "largearray.go: the Go twin does not build"; status=1
  fi
else
  echo "Go is not installed (the golang-go package): the twin's columns read -"
fi
printf '%-22s %9s %9s %7s %9s %7s  %s\n' "program (back end)" "default s" "stress s" ratio "Go s" ratio "goal"
for b in x64 llvm; do
  flags=
  [ $b = llvm ] && flags="--backend llvm -O2"
  if ! (cd "$tmp" && "$dedez" largearray.zelk $flags -o "$tmp/largearray.$b.exe" >"$tmp/$b.build" 2>&1); then
    echo "largearray ($b): dedez does not build it:"; sed 's/^/  /' "$tmp/$b.build"; status=1; continue
  fi
  d=$tmp/$b.default s=$tmp/$b.stress g=$tmp/$b.twin
  i=0
  while [ $i -lt "$runs" ]; do
    once "$d" "$tmp/largearray.$b.exe"
    once "$s" env ZELK_GC_ALLOC_THRESHOLD=7 ZELK_GC_PROMO_AGE=1 "$tmp/largearray.$b.exe"
    [ -n "$twin" ] && once "$g" "$twin"
    i=$((i + 1))
  done
  expected=$d
  if [ -n "$twin" ]; then
    check "$g" "largearray.go" "$g" || status=1
    expected=$g
  fi
  check "$d" "largearray ($b)" "$expected" || status=1
  check "$s" "largearray ($b) with a minor every 7 objects" "$expected" || status=1
  dt=$(median <"$d.t") st=$(median <"$s.t") gt=- gr=-
  if [ -n "$twin" ]; then
    gt=$(median <"$g.t") gr=$(ratio "$dt" "$gt")
  fi
  printf '%-22s %9s %9s %7s %9s %7s  %s\n' "largearray ($b)" "$dt" "$st" "$(ratio "$st" "$dt")" "$gt" "$gr" \
    "stress/default <= 20, default/Go <= 2"
done
echo "load: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) processors"
exit $status
