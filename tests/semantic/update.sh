#!/bin/sh
# update.sh SEMA_CHECK: rewrites every expectation of cases/ from the
# analyser's current output, for review in the diff.
here=$(dirname "$0")
for f in "$here"/cases/*.zelk "$here"/cases/*/main.zelk; do
  [ -e "$f" ] || continue
  case "$f" in
    */main.zelk) name=$(basename "$(dirname "$f")") ;;
    *) name=$(basename "$f" .zelk) ;;
  esac
  sh "$here/run.sh" "$1" "$here/cases" "$name" --update
done
