#!/bin/sh
# run.sh SEMA_CHECK CASES_DIR NAME [--update]
# A case is CASES_DIR/NAME.zelk, or CASES_DIR/NAME/main.zelk with the
# modules it imports. Runs the analyser on it from the case's directory and
# compares standard output and error, merged, with CASES_DIR/NAME.expected;
# --update rewrites the expectation instead.
check=$1 dir=$2 name=$3 mode=$4
expected="$dir/$name.expected"
if [ -d "$dir/$name" ]; then
  actual=$(cd "$dir/$name" && "$check" main.zelk 2>&1)
else
  actual=$(cd "$dir" && "$check" "$name.zelk" 2>&1)
fi
if [ "$mode" = "--update" ]; then
  printf '%s\n' "$actual" >"$expected"
  exit 0
fi
if [ "$(cat "$expected" 2>/dev/null)" != "$actual" ]; then
  echo "$name: expected"
  cat "$expected" 2>/dev/null
  echo "$name: got"
  printf '%s\n' "$actual"
  exit 1
fi
