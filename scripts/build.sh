#!/usr/bin/env bash
# Configures and builds into a folder (default: build). Extra arguments go to cmake.
#   scripts/build.sh build-asan -DVELMORA_SANITIZE=address,undefined
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
shift || true
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$dir" -j "$jobs"
