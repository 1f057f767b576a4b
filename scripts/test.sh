#!/usr/bin/env bash
# Installs the dependencies, builds everything and runs the whole test suite.
# Extra arguments go to cmake (CI adds -DVELMORA_WERROR=ON).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh build "$@"
jobs=$(nproc 2>/dev/null || echo 2)
ctest --test-dir build --output-on-failure -j "$jobs"
