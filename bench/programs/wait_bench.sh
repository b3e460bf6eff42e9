#!/bin/sh
# wait_bench.sh [DEDEZ] [RUNS] [CPUS]: tasks that wait, ten thousand and a
# hundred thousand at a time, on both back ends (x64, LLVM -O2), pinned to
# the processors CPUS (default 0,1: two cores) when taskset is there:
# receivers on a channel (waitreceive), a chain of awaits (waitchain), an
# actor's method called that many times at once (waitactor), each beside
# its C twin on pthreads at ten thousand (a hundred thousand threads are
# more than the system gives), and the holder of a lock awaiting the tasks
# that take it (waitlock, which threads cannot do: no twin). The receivers
# have a Go twin too (goroutines on buffered channels, at both counts),
# built with the go command from Debian's golang-go (apt-get install
# golang-go); without it the Go columns are empty. Each program runs RUNS
# times (default 5), in turn with its twins; the median wall time and the
# median peak resident memory (GNU time) of each are printed with the
# ratios, and the goal of each row. A run that ends with a signal or hangs
# (120 s) fails the row. Not a test: ctest never runs it.
here=$(cd "$(dirname "$0")" && pwd)
dedez=${1:-$here/../../build/dedez}
runs=${2:-5}
cpus=${3:-0,1}
case $dedez in /*) ;; *) dedez=$(pwd)/$dedez ;; esac
[ -x /usr/bin/time ] || { echo "wait_bench.sh: GNU time (/usr/bin/time) is not installed"; exit 2; }
pin=
command -v taskset >/dev/null && pin="taskset -c $cpus"
tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# once FILE COMMAND...: one run; its wall seconds and peak KiB appended to
# FILE.t and FILE.m, its status to FILE.rc, its output left in FILE.out.
once() {
  f=$1
  shift
  /usr/bin/time -f '%e %M' -o "$f.one" $pin timeout 120 "$@" >"$f.out" 2>"$f.err"
  echo $? >>"$f.rc"
  tail -1 "$f.one" | awk '{ print $1 }' >>"$f.t"
  tail -1 "$f.one" | awk '{ print $2 }' >>"$f.m"
}

mib() { median <"$1" | awk '{ printf "%.1f", $1 / 1024 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }

go=
if command -v go >/dev/null; then
  go=go
else
  echo "wait_bench.sh: no go command (apt-get install golang-go): the Go twins are skipped"
fi

status=0
printf '%-26s %7s %6s %6s %6s %6s %8s %6s %6s %6s %6s  %s\n' "program (back end, tasks)" "ZE-LK s" "C s" "x C" \
  "Go s" "x Go" "ZE-LK MiB" "C MiB" "x C" "Go MiB" "x Go" "goal"
for n in 10000 100000; do
for p in waitreceive waitchain waitactor waitlock; do
  goal="time <= 2 s, peak <= 256 MiB"
  twin= gotwin=
  if [ -n "$go" ] && [ -f "$here/$p.go" ]; then
    mkdir -p "$tmp/go"
    sed "s/n := 10000\$/n := $n/" "$here/$p.go" >"$tmp/go/$p.go"
    if (cd "$tmp/go" && GOCACHE=$tmp/gocache GO111MODULE=off go build -o "$tmp/$p.$n.go.exe" "$p.go") >"$tmp/$p.go.build" 2>&1; then
      gotwin=$tmp/$p.$n.go.exe
    else
      echo "$p: the Go twin does not build:"; sed 's/^/  /' "$tmp/$p.go.build"; status=1
    fi
  fi
  if [ $n = 10000 ]; then
    cp "$here/$p.zelk" "$tmp/"
    if [ -f "$here/$p.c" ]; then
      gcc -O2 -o "$tmp/$p.c.exe" "$here/$p.c" -lpthread || { echo "$p: the C twin does not build"; status=1; continue; }
      twin=$tmp/$p.c.exe
    fi
  else
    sed "s/int n = 10000;/int n = $n;/" "$here/$p.zelk" >"$tmp/$p.zelk"
    goal="finishes, peak <= 600 MiB"
  fi
  [ -n "$gotwin" ] && goal="time <= 2x Go, peak <= 1.5x Go"

  for b in x64 llvm; do
    flags=
    [ $b = llvm ] && flags="--backend llvm -O2"
    if ! (cd "$tmp" && "$dedez" "$p.zelk" $flags -o "$tmp/$p.$b.exe" >"$tmp/$p.$b.build" 2>&1); then
      echo "$p ($b): dedez does not build it:"; sed 's/^/  /' "$tmp/$p.$b.build"; status=1; continue
    fi
    z=$tmp/$p.$b c=$tmp/$p.$b.twin g=$tmp/$p.$b.go
    i=0
    while [ $i -lt "$runs" ]; do
      once "$z" "$tmp/$p.$b.exe"
      [ -n "$twin" ] && once "$c" "$twin"
      [ -n "$gotwin" ] && once "$g" "$gotwin"
      i=$((i + 1))
    done
    if [ -n "$twin" ] && ! cmp -s "$z.out" "$c.out"; then
      echo "$p ($b): the output differs from the twin's (- C, + ZE-LK):"; diff -u "$c.out" "$z.out" | tail -n +3
      status=1
    fi
    if [ -n "$gotwin" ] && ! cmp -s "$z.out" "$g.out"; then
      echo "$p ($b): the output differs from the Go twin's (- Go, + ZE-LK):"; diff -u "$g.out" "$z.out" | tail -n +3
      status=1
    fi
    if [ -s "$z.err" ] || grep -qv '^0$' "$z.rc"; then
      echo "$p ($b, $n) ended with status $(sort -u "$z.rc" | tr '\n' ' '):"; sed 's/^/  /' "$z.err"; status=1
    fi
    zt=$(median <"$z.t") zm=$(mib "$z.m")
    ct=- cm=- rt=- rm=- gt=- gm=- rgt=- rgm=-
    if [ -n "$twin" ]; then
      ct=$(median <"$c.t") cm=$(mib "$c.m")
      rt=$(ratio "$zt" "$ct") rm=$(ratio "$zm" "$cm")
    fi
    if [ -n "$gotwin" ]; then
      gt=$(median <"$g.t") gm=$(mib "$g.m")
      rgt=$(ratio "$zt" "$gt") rgm=$(ratio "$zm" "$gm")
    fi
    printf '%-26s %7s %6s %6s %6s %6s %8s %6s %6s %6s %6s  %s\n' "$p ($b, $((n / 1000))k)" "$zt" "$ct" "$rt" "$gt" "$rgt" \
      "$zm" "$cm" "$rm" "$gm" "$rgm" "$goal"
    rm -f "$z.t" "$z.m" "$z.rc" "$c.t" "$c.m" "$c.rc" "$g.t" "$g.m" "$g.rc"
  done
done
done

echo "load: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) processors, pinned to ${cpus}"
exit $status
