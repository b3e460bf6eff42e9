#!/bin/sh
# run.sh DEDEZ CASES_DIR NAME MODE [--update]
# Dumps CASES_DIR/NAME.zelk from the cases directory and compares the bytes
# of standard output and error, merged, with CASES_DIR/NAME.MODE; a non-zero
# exit status is appended as a last line "exit N". MODE hir dumps with
# --dump-hir, mir with --dump-mir, ssa with --dump-mir --ssa. --update
# rewrites the expectation instead.
dedez=$1 dir=$2 name=$3 mode=$4 update=$5
case "$mode" in
  hir) flags="--dump-hir" ;;
  mir) flags="--dump-mir" ;;
  ssa) flags="--dump-mir --ssa" ;;
  *) echo "run.sh: unknown mode '$mode'"; exit 2 ;;
esac
expected="$dir/$name.$mode"
actual=$(mktemp) || exit 1
trap 'rm -f "$actual"' EXIT
(cd "$dir" && "$dedez" $flags "$name.zelk") >"$actual" 2>&1
rc=$?
[ "$rc" -ne 0 ] && echo "exit $rc" >>"$actual"
if [ "$update" = "--update" ]; then
  cp "$actual" "$expected"
  exit 0
fi
if ! cmp -s "$expected" "$actual"; then
  echo "$name ($mode): dump differs from $expected"
  diff "$expected" "$actual"
  exit 1
fi
