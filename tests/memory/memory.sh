#!/bin/sh
# memory.sh DEDEZ PEAK_RSS CHECK PATH: builds the programs of one check with
# dedez (ZELK_RUN_FLAGS holds the options of the back-end path, ZELK_X64_AST
# selects the syntax-tree path) and checks how they use memory:
#   strings  a loop that makes a string each iteration, at 1M and 10M
#          iterations, stays within 16 MiB of peak resident memory and
#          frees its garbage;
#   lists  the same with a one-element list each iteration;
#   appends  a string built by 100,000 appends stays within 16 MiB plus
#          four times the final string;
#   bigstrings  30,000 concatenations of a 30 KB string, few objects but
#          large ones, stay within 16 MiB;
#   tasks  eight tasks allocating for 3 s with a bounded live set, with
#          ZELK_WORKERS=8: each ends right and the peak stays under 96 MiB;
#          then (tasks_phases) the same work in three phases of equal
#          work that they begin together (a warm-up and two measured
#          ones): resident memory
#          levels off (the peak of the last phase, VmHWM reset as it
#          begins, is at most a quarter or 8 MiB over that of the one
#          before; phases of work, not of time, hold however slowly the
#          tasks are run) and stays under 96 MiB;
#   trees  eight tasks building trees, run 20 times with ZELK_WORKERS=8 and
#          ZELK_GC_VERIFY=1: every check sum right, no collector fault;
#   handoff  a 16 MiB string passed from the call that made it straight to
#          another, 20 times, stays within 44 MiB (the string and the half
#          it was made from take 24; one kept alive by a stale stack word
#          adds 16);
#   handoff_local  the same with the string kept in a local between the
#          two calls, which run at the same depth (the second one's
#          parameter lies where the first one's frame has a word it never
#          writes): within 44 MiB too;
#   handoff_calls  the same with a few locals in both calls, so that the
#          home area of the first one's runtime calls lies where the second
#          one kept the string: within 44 MiB;
#   handoff_wide  the same with more locals than a frame clears word by
#          word: within 44 MiB;
#   partrees  binary-trees at depth 18 with a task per depth and
#          ZELK_WORKERS=8: every check sum right and, with at least 8
#          processors, a peak within 112 MiB (twice what eight threads
#          take doing it with malloc and free; the young rooms of eight
#          tasks that each grew as one task's does reach 120 MiB);
#   chains  on a 1 MiB stack, a concatenation of 300 terms, each the same
#          10 kB string, stays within 32 MiB (the 3 MB result, the buffer it
#          grows in and its last copy; every string between the terms kept
#          alive takes 450 MB), and one of 100,000 terms of 10 bytes (a
#          variable; 40,000 literals) within 16 MiB and 3 seconds (the
#          strings between them add up to 50 GB; a term waiting on the
#          stack for the next takes 1.6 MB);
#   limited  under an address-space limit of about 1 GB (ulimit -v, as a
#          container, a judge or a CI job sets it), hello-world and a
#          program that keeps 100 MB of strings alive run as without one;
#          under one of about 150 MB, close to what they take, that
#          program and one that keeps a million objects with a string each
#          (and gives each a new one once all are old, so that the
#          collector's own tables grow with them) still run;
#   taskgarbage  300 rounds of lists of strings built and dropped in
#          spawned blocks and statements, parallel branches, parallel
#          foreach parts and lambdas (5.7 million strings in all), under an
#          address-space limit of about 150 MB, run to their end within
#          32 MiB of peak resident memory (each body frees its lists, and
#          the strings in them go at the next collection; kept, they take
#          over 300 MB);
#   tables  a map and a list that grow until no memory is left, under
#          limits of about 60 and 150 MB, end with the heap's out-of-memory
#          panic after a last collection, as the collector's tables do, and
#          a channel that nobody receives from ends with the deadlock line
#          (its sender waits for room once its ring can grow no more); a
#          map whose arrays fit under the limit of 150 MB only in the room
#          of 60 MB of strings dropped before it grows runs to its end; and
#          a producer that sends 30 million words into a channel while Main
#          sleeps, under a limit of about 350 MB, waits for room once the
#          ring can grow no more, and Main then receives every word;
#   exhausted  a program that keeps every object it makes, under a limit
#          of about 500 MB, ends with the collector's out-of-memory panic
#          (status 1), not a crash; and the two programs of limited, under
#          limits from 100 MB up to what they need, either run or end with
#          that panic, whatever table of the collector ran out;
#   waiting  ten thousand async calls waiting in a channel receive at once
#          stay within 64 MiB (a page of stack and their records each);
#          under an address-space limit of 40 MB,
#          which leaves room for few task stacks, 200 tasks run on the
#          stacks and threads there are, and under one of 100 MB a holder
#          of a lock awaiting a thousand tasks that take it ends right; a
#          hundred thousand calls waiting at once finish within 4.5 KiB
#          of peak resident memory each (a page of stack, the task's
#          records and a small root stack), and twenty thousand of them
#          finish under a limit of about 1 GB (the stacks leave the heap
#          its room); a hundred thousand calls waiting on a channel
#          nobody feeds end with the deadlock line (status 1), never a
#          signal or a hang;
#   deeptasks  64 tasks at once that each recurse 10,000 calls deep and
#          wait at the bottom, then finish: the stacks they leave give at
#          least half of what the tasks took back (each thread keeps the
#          last stack it ran whole; kept, they all stay resident);
#   incall  ten million strings made while the other side (a task, then
#          Main) waits in a function of a native library, read() on a pipe,
#          stay within 16 MiB of peak resident memory, and run to their end
#          under an address-space limit of about 300 MB (a thread in a C call
#          stops no collection);
#   binarytrees  binary-trees at depth 18 on one thread, with every
#          processor and pinned to one: every check sum right and a peak
#          within 70 MiB (the stretch tree of depth 19 takes 40 MiB, two
#          trees of depth 18, the long-lived one and the one being walked,
#          as much; a dropped tree kept alive by a stale word adds 20 MiB,
#          as do young dead objects the minors let pile up beside the
#          survivors of the last one).
dedez=$1 peak=$2 check=$3 path=$4
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT
fail=0

# build NAME [SUBSTITUTION]: programs/NAME.zelk with its placeholder set, as
# $tmp/NAME.exe.
build() {
  sed -e "${2:-s/^//}" "$here/programs/$1.zelk" >"$tmp/$1.zelk"
  if ! (cd "$tmp" && "$dedez" "$1.zelk" $ZELK_RUN_FLAGS -o "$tmp/$1.exe" >"$tmp/build.out" 2>&1); then
    echo "$1 ($path): dedez failed:"; cat "$tmp/build.out"; exit 1
  fi
}

# peak_of REPORT: the peak line's KiB.
peak_of() { awk '$1 == "peak" { print $2 }' "$1"; }

# bounded_loop NAME ITERATIONS OUTPUT [KIB]: the program's peak stays
# within KIB (16384 by default).
bounded_loop() {
  name=$1 n=$2 want=$3 bound=${4:-16384}
  build "$name" "s/ITERATIONS/$n/"
  if ! "$peak" "$tmp/report" 0 "$tmp/$name.exe" >"$tmp/out" 2>"$tmp/err"; then
    echo "$name $n ($path): the program failed:"; cat "$tmp/out" "$tmp/err"; fail=1; return
  fi
  kib=$(peak_of "$tmp/report")
  if [ "$kib" -gt "$bound" ]; then
    echo "$name $n ($path): peak resident memory $kib KiB, over $bound"; fail=1
  fi
  if [ "$(cat "$tmp/out")" != "$want" ]; then
    echo "$name $n ($path): printed '$(cat "$tmp/out")', expected '$want'"; fail=1
  fi
}

# under KIB NAME STATUS OUTPUT ERRORS [OR_ERRORS]: NAME runs under an
# address-space limit of KIB (ulimit -v) and ends with STATUS, OUTPUT and
# ERRORS, or, given OR_ERRORS, with status 1, no output and OR_ERRORS; one
# that hangs is stopped after two minutes (status 124).
under() {
  (ulimit -v "$1" && exec timeout 120 "$tmp/$2.exe") >"$tmp/out" 2>"$tmp/err"
  rc=$?
  if [ "$rc" = 1 ] && [ -n "$6" ] && [ ! -s "$tmp/out" ] && [ "$(cat "$tmp/err")" = "$6" ]; then return; fi
  if [ "$rc" != "$3" ] || [ "$(cat "$tmp/out")" != "$4" ] || [ "$(cat "$tmp/err")" != "$5" ]; then
    echo "$2 under ulimit -v $1 ($path): status $rc, printed '$(cat "$tmp/out")', errors '$(cat "$tmp/err")'"
    fail=1
  fi
}

case $check in
strings)
  bounded_loop strings 1000000 "6888890 true"
  bounded_loop strings 10000000 "78888890 true"
  ;;
lists)
  bounded_loop lists 1000000 1000000
  bounded_loop lists 10000000 10000000
  ;;
appends)
  bounded_loop appends 100000 "100000 true" $((16384 + 4 * 100000 / 1024))
  ;;
bigstrings)
  bounded_loop bigstrings 30000 "900030000 true"
  ;;
tasks)
  # For 3 s: every task ends right and the peak stays under 96 MiB.
  build tasks "s/DURATION/3000/"
  if ! ZELK_WORKERS=8 "$peak" "$tmp/report" 0 "$tmp/tasks.exe" >"$tmp/out" 2>"$tmp/err" || [ "$(cat "$tmp/out")" != 8 ]; then
    echo "tasks ($path): the program failed:"; cat "$tmp/out" "$tmp/err"; exit 1
  fi
  kib=$(peak_of "$tmp/report")
  if [ "$kib" -gt 98304 ]; then
    echo "tasks ($path): peak resident memory $kib KiB, over 98304"; fail=1
  fi
  # In phases of equal work: the peak levels off.
  build tasks_phases "s/ROUNDS/500/"
  if ! ZELK_WORKERS=8 "$peak" "$tmp/report" 0 "$tmp/tasks_phases.exe" >"$tmp/out" 2>"$tmp/err" ||
    ! awk '{ n++; ok = NF == 3 && $1 > 0 && $2 > 0 && $3 == 8 } END { exit !(n == 1 && ok) }' "$tmp/out"; then
    echo "tasks_phases ($path): the program failed:"; cat "$tmp/out" "$tmp/err"; exit 1
  fi
  # The peaks of the two measured phases, in KiB.
  verdict=$(awk '{ a = $1; b = $2; room = a / 4 > 8192 ? a / 4 : 8192
      if (b > a + room) printf "grew from a peak of %d KiB in one phase to %d KiB in the next\n", a, b }' "$tmp/out")
  if [ -n "$verdict" ]; then
    echo "tasks_phases ($path): resident memory $verdict"; fail=1
  fi
  kib=$(peak_of "$tmp/report")
  if [ "$kib" -gt 98304 ]; then
    echo "tasks_phases ($path): peak resident memory $kib KiB, over 98304"; fail=1
  fi
  ;;
trees)
  build trees
  i=0
  while [ $i -lt 20 ]; do
    i=$((i + 1))
    if ! ZELK_WORKERS=8 ZELK_GC_VERIFY=1 "$tmp/trees.exe" >"$tmp/out" 2>"$tmp/err"; then
      echo "trees ($path): run $i failed:"; cat "$tmp/err"; exit 1
    fi
    if ! cmp -s "$here/programs/trees.out" "$tmp/out"; then
      echo "trees ($path): run $i printed wrong sums (- expected, + got):"
      diff -u "$here/programs/trees.out" "$tmp/out" | tail -n +3; exit 1
    fi
  done
  ;;
handoff)
  bounded_loop handoff 20 "335544320 true" 45056
  ;;
handoff_local)
  bounded_loop handoff_local 20 "335544320 true" 45056
  ;;
handoff_calls)
  bounded_loop handoff_calls 20 "335544320 true" 45056
  ;;
handoff_wide)
  bounded_loop handoff_wide 20 "335544320 true" 45056
  ;;
partrees)
  build partrees
  if ! ZELK_WORKERS=8 "$peak" "$tmp/report" 0 "$tmp/partrees.exe" >"$tmp/out" 2>"$tmp/err"; then
    echo "partrees ($path): the program failed:"; cat "$tmp/out" "$tmp/err"; exit 1
  fi
  if ! cmp -s "$here/programs/partrees.out" "$tmp/out"; then
    echo "partrees ($path): wrong sums (- expected, + got):"
    diff -u "$here/programs/partrees.out" "$tmp/out" | tail -n +3; fail=1
  fi
  kib=$(peak_of "$tmp/report")
  if [ "$(nproc)" -ge 8 ] && [ "$kib" -gt 114688 ]; then
    echo "partrees ($path): peak resident memory $kib KiB, over 114688"; fail=1
  fi
  ;;
chains)
  # chain_check NAME OUTPUT KIB SECONDS TERMS TERM: a program printing the
  # length of one chain of TERMS terms, each TERM (p is a 10 kB string, q
  # one of 10 bytes), within KIB of peak resident memory and SECONDS on a
  # 1 MiB stack.
  chain_check() {
    name=$1 want=$2 bound=$3 seconds=$4
    awk -v n="$5" -v term="$6" 'BEGIN {
      print "void Main() {"
      print "    string p = \"\";"
      print "    for (int i = 0; i < 1000; i++) { p = p + \"0123456789\"; }"
      print "    string q = sub_str(p, 0, 10);"
      printf "    string s = %s", term
      for (i = 1; i < n; i++) printf " + %s", term
      print ";"
      print "    println(str_len(s));"
      print "}"
    }' >"$tmp/$name.zelk"
    if ! (cd "$tmp" && "$dedez" "$name.zelk" $ZELK_RUN_FLAGS -o "$tmp/$name.exe" >"$tmp/build.out" 2>&1); then
      echo "$name ($path): dedez failed:"; cat "$tmp/build.out"; fail=1; return
    fi
    start=$(date +%s%N)
    if ! (ulimit -s 1024 && "$peak" "$tmp/report" 0 "$tmp/$name.exe" >"$tmp/out" 2>"$tmp/err"); then
      echo "$name ($path): the program failed:"; cat "$tmp/out" "$tmp/err"; fail=1; return
    fi
    ms=$((($(date +%s%N) - start) / 1000000))
    kib=$(peak_of "$tmp/report")
    [ "$kib" -le "$bound" ] || { echo "$name ($path): peak resident memory $kib KiB, over $bound"; fail=1; }
    [ "$ms" -le $((seconds * 1000)) ] || { echo "$name ($path): ran $ms ms, over $seconds s"; fail=1; }
    [ "$(cat "$tmp/out")" = "$want" ] || { echo "$name ($path): printed '$(cat "$tmp/out")', expected '$want'"; fail=1; }
  }
  chain_check wide 3000000 32768 30 300 p
  chain_check long 1000000 16384 3 100000 q
  chain_check literals 400000 16384 3 40000 '"abcdefghij"'
  ;;
limited)
  build hello
  build live_strings
  build live_objects
  under 1000000 hello 0 "Hello from ZE-LK!" ""
  under 1000000 live_strings 0 "100000 100488890" ""
  under 150000 live_strings 0 "100000 100488890" ""
  under 150000 live_objects 0 "1000000 11888890" ""
  ;;
taskgarbage)
  build task_garbage "s/ROUNDS/300/"
  under 150000 task_garbage 0 8423700 ""
  if ! "$peak" "$tmp/report" 0 "$tmp/task_garbage.exe" >"$tmp/out" 2>"$tmp/err"; then
    echo "task_garbage ($path): the program failed:"; cat "$tmp/out" "$tmp/err"; exit 1
  fi
  kib=$(peak_of "$tmp/report")
  if [ "$kib" -gt 32768 ]; then
    echo "task_garbage ($path): peak resident memory $kib KiB, over 32768"; fail=1
  fi
  ;;
tables)
  build map_grow
  build list_grow
  build channel_grow
  build map_after_garbage
  build channel_wait
  for kib in 60000 150000; do
    under $kib map_grow 1 "" "zelk: panic: shared: sem memoria"
    under $kib list_grow 1 "" "zelk: panic: shared: sem memoria"
    under $kib channel_grow 1 "" "zelk: deadlock: todas as tarefas e threads esperam e nenhuma pode continuar"
  done
  under 150000 map_after_garbage 0 "60000 3000000" ""
  under 350000 channel_wait 0 "1 449999985000000" ""
  ;;
exhausted)
  build exhausted
  build live_strings
  build live_objects
  under 500000 exhausted 1 "" "zelk: panic: shared: sem memoria"
  for kib in 100000 110000 120000 130000 140000; do
    under $kib live_strings 0 "100000 100488890" "" "zelk: panic: shared: sem memoria"
    under $kib live_objects 0 "1000000 11888890" "" "zelk: panic: shared: sem memoria"
  done
  ;;
waiting)
  build waiting "s/COUNT/10000/"
  if ! "$peak" "$tmp/report" 0 "$tmp/waiting.exe" >"$tmp/out" 2>"$tmp/err" ||
    [ "$(cat "$tmp/out")" != "10000 149995000" ]; then
    echo "waiting ($path): the program failed:"; cat "$tmp/out" "$tmp/err"; exit 1
  fi
  kib=$(peak_of "$tmp/report")
  [ "$kib" -le 65536 ] || { echo "waiting ($path): peak resident memory $kib KiB, over 65536"; fail=1; }
  build tiny_tasks
  build waiting_lock
  under 40000 tiny_tasks 0 "2646700" ""
  under 100000 waiting_lock 0 "1000 999" ""
  build waiting "s/COUNT/20000/"
  under 1048576 waiting 0 "20000 599990000" ""
  build waiting "s/COUNT/100000/"
  "$peak" "$tmp/report" 0 "$tmp/waiting.exe" >"$tmp/out" 2>"$tmp/err"
  rc=$?
  if [ $rc != 0 ] || [ "$(cat "$tmp/out")" != "100000 14999950000" ] || [ -s "$tmp/err" ]; then
    echo "waiting 100000 ($path): status $rc, printed '$(cat "$tmp/out")', errors '$(cat "$tmp/err")'"; fail=1
  else
    kib=$(peak_of "$tmp/report")
    [ "$kib" -le 460800 ] || { echo "waiting 100000 ($path): peak resident memory $kib KiB, over 460800"; fail=1; }
  fi
  build deadlock_crowd "s/COUNT/100000/"
  timeout 300 "$tmp/deadlock_crowd.exe" >"$tmp/out" 2>"$tmp/err"
  rc=$?
  if [ $rc != 1 ] || [ "$(cat "$tmp/out")" != waiting ] ||
    [ "$(cat "$tmp/err")" != "zelk: deadlock: todas as tarefas e threads esperam e nenhuma pode continuar" ]; then
    echo "deadlock_crowd 100000 ($path): status $rc, printed '$(cat "$tmp/out")', errors '$(cat "$tmp/err")'"; fail=1
  fi
  ;;
deeptasks)
  build deep_tasks "s/COUNT/64/;s/DEPTH/10000/"
  if ! "$peak" "$tmp/report" 0 "$tmp/deep_tasks.exe" >"$tmp/out" 2>"$tmp/err" ||
    ! awk '{ n++; ok = NF == 3 && $1 > 0 && $2 > 0 && $3 == 32503858 } END { exit !(n == 1 && ok) }' "$tmp/out"; then
    echo "deep_tasks ($path): the program failed:"; cat "$tmp/out" "$tmp/err"; exit 1
  fi
  kib=$(peak_of "$tmp/report")
  verdict=$(awk -v peak="$kib" '{ if ($2 - $1 > (peak - $1) / 2)
      printf "%d KiB resident after the tasks, %d before, a peak of %d\n", $2, $1, peak }' "$tmp/out")
  if [ -n "$verdict" ]; then
    echo "deep_tasks ($path): the stacks kept what the tasks took: $verdict"; fail=1
  fi
  ;;
incall)
  bounded_loop incall 10000000 "78888890 78888890
78888890 78888890"
  under 300000 incall 0 "78888890 78888890
78888890 78888890" ""
  ;;
binarytrees)
  build binarytrees
  # On one processor the collector runs every part of its work itself and
  # its frames go deepest: the words they leave must not keep a tree alive.
  one=$(awk '/^Cpus_allowed_list:/ { split($2, a, /[-,]/); print a[1] }' /proc/self/status)
  for cpus in all "$one"; do
    pin=""
    [ "$cpus" = all ] || pin="taskset -c $cpus"
    if ! "$peak" "$tmp/report" 0 $pin "$tmp/binarytrees.exe" >"$tmp/out" 2>"$tmp/err"; then
      echo "binarytrees ($path, processors $cpus): the program failed:"; cat "$tmp/out" "$tmp/err"; exit 1
    fi
    if ! cmp -s "$here/programs/binarytrees.out" "$tmp/out"; then
      echo "binarytrees ($path, processors $cpus): wrong sums (- expected, + got):"
      diff -u "$here/programs/binarytrees.out" "$tmp/out" | tail -n +3; fail=1
    fi
    kib=$(peak_of "$tmp/report")
    if [ "$kib" -gt 71680 ]; then
      echo "binarytrees ($path, processors $cpus): peak resident memory $kib KiB, over 71680"; fail=1
    fi
  done
  ;;
*)
  echo "memory.sh: unknown check '$check'"; exit 2
  ;;
esac
exit $fail
