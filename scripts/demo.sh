#!/usr/bin/env bash
# The main job: installs the dependencies, builds everything and prints the
# library's version.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh build
echo "velmora $(sed -n 's/^project(velmora VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt) built in build/"
