#!/usr/bin/env bash
# Only src/platform may include operating-system or ALSA headers.
set -euo pipefail
cd "$(dirname "$0")/.."
pattern='#include <(unistd|fcntl|pthread|dlfcn|poll|signal|termios|alsa/[a-z_]+|sys/[a-z_]+)\.h>'
if grep -rEn "$pattern" src --include='*.h' --include='*.cpp' | grep -v '^src/platform/'; then
    echo "check-layering: operating-system headers outside src/platform" >&2
    exit 1
fi
