#!/bin/sh
# run.sh DEDEZ CASES_DIR NAME PATH [--update | --via-run | --keep DIR | --reuse DIR]
# Builds one whole-program case (CASES_DIR/NAME.zelk, or CASES_DIR/NAME/main.zelk
# with its modules) with `dedez -o` in a scratch copy, runs the executable and
# compares its standard output, standard error and exit status with NAME.out,
# NAME.err (empty when absent) and NAME.status (0 when absent). PATH names the
# back-end path; the caller sets its environment, where ZELK_RUN_FLAGS holds
# the dedez options that select the path (split at blanks). A case listed for PATH in
# refused.txt must instead be refused with "... is not available in this build".
# Each C file X.c of a case directory is compiled into the library libX.a
# beside main.zelk, where `extern "X"` declarations find it (ZELK_LIBDIR).
# NAME.stdout, when present, names where the program's standard output goes
# instead (NAME.out is then empty): "full" is /dev/full; "closed-pipe" is a
# pipe whose reader is gone, SIGPIPE at its default; "closed-pipe-ignored" is
# the same with SIGPIPE ignored.
# --update rewrites the expectations from this run; --via-run builds and runs
# through `dedez --run`, whose own "dedez: " lines are dropped from the output.
# --keep DIR leaves the executable built as DIR/NAME; --reuse DIR runs that
# one, built by an earlier --keep run, instead of building the case again.
dedez=$1 dir=$2 name=$3 path=$4 mode=$5 exes=$6
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/src"
if [ -d "$dir/$name" ]; then
  cp -R "$dir/$name/." "$tmp/src/"
  main=main.zelk
else
  cp "$dir/$name.zelk" "$tmp/src/"
  main=$name.zelk
fi

if [ "$mode" != "--reuse" ]; then
  for c in "$tmp"/src/*.c; do
    [ -f "$c" ] || continue
    lib=$(basename "$c" .c)
    if ! gcc -O1 -c "$c" -o "$tmp/$lib.o" || ! ar rcs "$tmp/src/lib$lib.a" "$tmp/$lib.o"; then
      echo "$name ($path): the C library $lib.c does not build"
      exit 1
    fi
  done
  export ZELK_LIBDIR="$tmp/src${ZELK_LIBDIR:+:$ZELK_LIBDIR}"
fi

refused=0
grep -qx "$path $name" "$here/refused.txt" 2>/dev/null && refused=1

sink=
[ -f "$dir/$name.stdout" ] && sink=$(cat "$dir/$name.stdout")
# run_exe EXE: runs the program with no input in the case's directory, its
# standard output into $tmp/out or the case's sink, standard error into
# $tmp/err; rc is its exit status. On its own it gets 30 seconds.
run_exe() {
  case $sink in
    '') (cd "$tmp/src" && timeout 30 "$1" </dev/null >"$tmp/out" 2>"$tmp/err") ;;
    full) (cd "$tmp/src" && timeout 30 "$1" </dev/null >/dev/full 2>"$tmp/err") ;;
    closed-pipe|closed-pipe-ignored)
      # The pipe is opened for reading and writing, then the reading end is
      # closed before the program starts: its first write finds no reader.
      signal=--default-signal=PIPE
      [ "$sink" = closed-pipe-ignored ] && signal=--ignore-signal=PIPE
      mkfifo "$tmp/pipe" || return 1
      (cd "$tmp/src" && exec 4<>"$tmp/pipe" 5>"$tmp/pipe" && exec 4<&- &&
        env $signal timeout 30 "$1" </dev/null >&5 2>"$tmp/err") ;;
    *) echo "$name: unknown standard output '$sink' in $name.stdout"; return 1 ;;
  esac
  rc=$?
  [ -z "$sink" ] || : >"$tmp/out"
}

# The program runs with no input.
if [ "$mode" = "--via-run" ]; then
  (cd "$tmp/src" && "$dedez" "$main" $ZELK_RUN_FLAGS --run </dev/null >"$tmp/raw" 2>"$tmp/err")
  rc=$?
  grep -v '^dedez: ' "$tmp/raw" >"$tmp/out"
elif [ "$mode" = "--reuse" ]; then
  [ $refused = 1 ] && exit 0
  if [ ! -x "$exes/$name" ]; then
    echo "$name ($path): no executable $exes/$name from the run that builds it"
    exit 1
  fi
  run_exe "$exes/$name" || exit 1
else
  [ "$mode" = "--keep" ] && rm -f "$exes/$name"
  (cd "$tmp/src" && "$dedez" "$main" $ZELK_RUN_FLAGS -o "$tmp/prog" >"$tmp/build.out" 2>"$tmp/build.err")
  built=$?
  if [ $refused = 1 ]; then
    if [ $built -eq 1 ] && grep -q 'is not available in this build' "$tmp/build.err"; then
      exit 0
    fi
    echo "$name ($path): expected to be refused as not available in this build; dedez said:"
    cat "$tmp/build.out" "$tmp/build.err"
    [ $built -eq 0 ] && echo "It builds now: take '$path $name' off tests/run/refused.txt."
    exit 1
  fi
  if [ $built -ne 0 ]; then
    echo "$name ($path): dedez failed with status $built"
    cat "$tmp/build.out" "$tmp/build.err"
    exit 1
  fi
  if [ "$mode" = "--keep" ]; then
    mkdir -p "$exes" && cp "$tmp/prog" "$exes/$name" || exit 1
  fi
  # --update has no CTest timeout.
  run_exe "$tmp/prog" || exit 1
fi

if [ "$mode" = "--update" ]; then
  cp "$tmp/out" "$dir/$name.out"
  if [ -s "$tmp/err" ]; then cp "$tmp/err" "$dir/$name.err"; else rm -f "$dir/$name.err"; fi
  if [ $rc -ne 0 ]; then echo $rc >"$dir/$name.status"; else rm -f "$dir/$name.status"; fi
  exit 0
fi

want_rc=0
[ -f "$dir/$name.status" ] && want_rc=$(cat "$dir/$name.status")
[ -f "$dir/$name.err" ] && want_err="$dir/$name.err" || want_err=/dev/null
fail=0
if [ "$rc" -ne "$want_rc" ]; then
  echo "$name ($path): exit status $rc, expected $want_rc"
  fail=1
fi
if ! cmp -s "$dir/$name.out" "$tmp/out"; then
  echo "$name ($path): standard output differs (- expected, + got):"
  diff -u "$dir/$name.out" "$tmp/out" | tail -n +3
  fail=1
fi
if ! cmp -s "$want_err" "$tmp/err"; then
  echo "$name ($path): standard error differs (- expected, + got):"
  diff -u "$want_err" "$tmp/err" | tail -n +3
  fail=1
fi
exit $fail
