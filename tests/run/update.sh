#!/bin/sh
# update.sh DEDEZ [NAME...]: rewrites the expectations of the named cases,
# or of every case under cases/, from what the default x64 path builds and
# runs now, for review in the diff.
here=$(cd "$(dirname "$0")" && pwd)
dedez=$1
shift
if [ $# -eq 0 ]; then
  for f in "$here"/cases/*.zelk "$here"/cases/*/main.zelk; do
    [ -e "$f" ] || continue
    case "$f" in
      */main.zelk) set -- "$@" "$(basename "$(dirname "$f")")" ;;
      *) set -- "$@" "$(basename "$f" .zelk)" ;;
    esac
  done
fi
for name in "$@"; do
  sh "$here/run.sh" "$dedez" "$here/cases" "$name" x64 --update
done
