#!/bin/sh
# update.sh DEDEZ: rewrites every expectation of tests/hir/cases and
# tests/mir/cases from the current dumps, for review in the diff.
here=$(dirname "$0")
for dir in "$here/cases" "$here/../mir/cases"; do
  for f in "$dir"/*.zelk; do
    [ -e "$f" ] || continue
    name=$(basename "$f" .zelk)
    for mode in hir mir ssa; do
      [ -e "$dir/$name.$mode" ] || [ "$dir" = "$here/cases" -a "$mode" = hir ] || continue
      sh "$here/run.sh" "$1" "$dir" "$name" "$mode" --update
    done
  done
done
