#!/bin/sh
# update.sh SEMA_CHECK: rewrites every expectation of cases/ from the
# analyser's current output, for review in the diff; NAME.LOCALE.expected
# from its output in that language.
here=$(dirname "$0")
for f in "$here"/cases/*.zelk "$here"/cases/*/main.zelk; do
  [ -e "$f" ] || continue
  case "$f" in
    */main.zelk) name=$(basename "$(dirname "$f")") ;;
    *) name=$(basename "$f" .zelk) ;;
  esac
  sh "$here/run.sh" "$1" "$here/cases" "$name" --update
done
for f in "$here"/cases/*.*.expected; do
  [ -e "$f" ] || continue
  base=$(basename "$f" .expected)
  sh "$here/run.sh" "$1" "$here/cases" "${base%.*}" "${base##*.}" --update
done
