#!/bin/sh
# run.sh SEMA_CHECK CASES_DIR NAME [LOCALE] [--update]
# A case is CASES_DIR/NAME.zelk, or CASES_DIR/NAME/main.zelk with the
# modules it imports. Runs the analyser on it from the case's directory and
# compares standard output and error, merged, with CASES_DIR/NAME.expected,
# or with CASES_DIR/NAME.LOCALE.expected when run with --language LOCALE;
# --update rewrites the expectation instead.
check=$1 dir=$2 name=$3
shift 3
locale= mode=
for a; do
  case $a in
    --update) mode=--update ;;
    *) locale=$a ;;
  esac
done
expected="$dir/$name${locale:+.$locale}.expected"
if [ -d "$dir/$name" ]; then
  actual=$(cd "$dir/$name" && "$check" ${locale:+--language "$locale"} main.zelk 2>&1)
else
  actual=$(cd "$dir" && "$check" ${locale:+--language "$locale"} "$name.zelk" 2>&1)
fi
if [ "$mode" = "--update" ]; then
  printf '%s\n' "$actual" >"$expected"
  exit 0
fi
if [ "$(cat "$expected" 2>/dev/null)" != "$actual" ]; then
  echo "$name${locale:+ ($locale)}: expected"
  cat "$expected" 2>/dev/null
  echo "$name${locale:+ ($locale)}: got"
  printf '%s\n' "$actual"
  exit 1
fi
