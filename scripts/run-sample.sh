#!/usr/bin/env bash
# The main job: set up, build, and run dedez on the sample program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
build/dedez -V

# The front end's view of the sample: checked, lowered and optimised.
build/dedez examples/hello.zelk --dump-hir

# Code generation is not built yet, so dedez stops after the front end with
# exit status 1. The sample passes when that is its only complaint: it must
# load, analyse and lower cleanly.
expected="dedez: code generation is not built yet; 'examples/hello.zelk' checks cleanly but is not compiled"
status=0
output=$(build/dedez examples/hello.zelk 2>&1) || status=$?
if [ "$status" -ne 1 ] || [ "$output" != "$expected" ]; then
  printf '%s\n' "$output" >&2
  echo "run-sample: examples/hello.zelk did not check cleanly (exit status $status)" >&2
  exit 1
fi
echo "run-sample: examples/hello.zelk checks cleanly; code generation is not built yet"
