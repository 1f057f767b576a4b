#!/usr/bin/env bash
# install_test.sh BUILD_DIR HOST_DIR [C_FLAGS]
# Installs BUILD_DIR into a temporary prefix, then builds and runs the host in
# HOST_DIR against it, once with pkg-config and once with CMake's find_package.
set -euo pipefail
build=$1
host=$2
flags=${3:-}
work=$(mktemp -d /tmp/velmora-install-XXXXXX)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null
pc=$(find "$prefix" -name velmora.pc)
[[ -n $pc ]] || { echo "no velmora.pc installed" >&2; exit 1; }
libdir=$(dirname "$(dirname "$pc")")
[[ -f $prefix/include/velmora.h ]] || { echo "no velmora.h installed" >&2; exit 1; }

# pkg-config: the .pc file must find the prefix it was installed into.
export PKG_CONFIG_PATH=$(dirname "$pc")
[[ $(pkg-config --modversion velmora) =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]]
# shellcheck disable=SC2046,SC2086
cc -std=c99 -Wall -Werror $flags "$host/host.c" -o "$work/host-pc" $(pkg-config --cflags --libs velmora)
LD_LIBRARY_PATH=$libdir VELMORA_DEVICE="offline:$work/pc.wav" "$work/host-pc"

# find_package: an imported target velmora::velmora carrying the include path.
cmake -S "$host" -B "$work/host-build" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
cmake --build "$work/host-build" >/dev/null
LD_LIBRARY_PATH=$libdir VELMORA_DEVICE="offline:$work/cmake.wav" "$work/host-build/host"

cmp "$work/pc.wav" "$work/cmake.wav"
echo "install test: pkg-config and find_package hosts both ran"
