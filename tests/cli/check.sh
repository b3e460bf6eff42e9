#!/bin/sh
# check.sh DEDEZ STATUS EXPECTED_STDOUT EXPECTED_STDERR [ARGUMENTS...]
# Runs DEDEZ with the arguments; fails unless the exit status and both
# output streams are exactly as expected.
dedez=$1 status=$2 want_out=$3 want_err=$4
shift 4
tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT
"$dedez" "$@" >"$tmp/out" 2>"$tmp/err"
rc=$?
fail=0
if [ "$rc" -ne "$status" ]; then
  echo "exit status $rc, expected $status"
  fail=1
fi
if ! cmp -s "$want_out" "$tmp/out"; then
  echo "standard output differs:"
  diff "$want_out" "$tmp/out"
  fail=1
fi
if ! cmp -s "$want_err" "$tmp/err"; then
  echo "standard error differs:"
  diff "$want_err" "$tmp/err"
  fail=1
fi
exit $fail
