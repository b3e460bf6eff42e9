#!/usr/bin/env bash
# The main job: set up, build, then compile the sample program with dedez and
# run it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
build/dedez -V

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
build/dedez examples/hello.zelk -o "$out/hello" --run
