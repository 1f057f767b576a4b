#!/usr/bin/env bash
# Installs the dependencies, builds everything and runs the whole test suite
# and the Python package's tests; then the Windows build's tests under Wine
# when that build is set up
# (scripts/build-windows.sh), and says so when it is not. Extra arguments go
# to cmake (CI adds -DVELMORA_WERROR=ON).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh build "$@"
jobs=$(nproc 2>/dev/null || echo 2)
ctest --test-dir build --output-on-failure -j "$jobs"
# The Python package against the library and player just built; its tests
# also run the README's install steps as written (no network).
VELMORA_BUILD_DIR="$PWD/build" VELMORA_LIBRARY="$PWD/build/libvelmora.so" \
    /usr/bin/python3 -m pytest -q -p no:cacheprovider bindings/python/tests
if [[ -f build-windows/CTestTestfile.cmake ]] && command -v wine >/dev/null; then
    echo "test: the Windows build's tests under Wine"
    cmake --build build-windows -j "$jobs"
    bash scripts/test-windows.sh
else
    echo "test: SKIPPED the Windows tests: no Windows build (set it up with scripts/build-windows.sh)"
fi
