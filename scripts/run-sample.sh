#!/usr/bin/env bash
# The main job: set up, build, and run dedez on the sample program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
build/dedez -V
build/dedez examples/hello.zelk
