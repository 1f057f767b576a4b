#!/usr/bin/env bash
# Installs the dependencies, builds everything and runs the whole test suite;
# then the Windows build's tests under Wine when that build is set up
# (scripts/build-windows.sh), and says so when it is not. Extra arguments go
# to cmake (CI adds -DVELMORA_WERROR=ON).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh build "$@"
jobs=$(nproc 2>/dev/null || echo 2)
ctest --test-dir build --output-on-failure -j "$jobs"
if [[ -f build-windows/CTestTestfile.cmake ]] && command -v wine >/dev/null; then
    echo "test: the Windows build's tests under Wine"
    cmake --build build-windows -j "$jobs"
    bash scripts/test-windows.sh
else
    echo "test: SKIPPED the Windows tests: no Windows build (set it up with scripts/build-windows.sh)"
fi
