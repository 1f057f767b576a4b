#!/usr/bin/env bash
# install_test.sh BUILD_DIR HOST_DIR [C_FLAGS] [README]
# Installs BUILD_DIR into a temporary prefix, then builds and runs the host in
# HOST_DIR against it, once with pkg-config and once with CMake's find_package;
# then the README's example host, built as the README says, and the installed
# player, neither with LD_LIBRARY_PATH.
set -euo pipefail
build=$1
host=$2
flags=${3:-}
readme=${4:-}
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
[[ -n $readme ]] || exit 0

# A half-second WAVE file of a constant level: 8000 Hz, mono, 16 bits.
le32() { printf "\\x%02x\\x%02x\\x%02x\\x%02x" $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255)); }
le16() { printf "\\x%02x\\x%02x" $(($1 & 255)) $(($1 >> 8 & 255)); }
tone=$work/tone.wav
{
    printf "RIFF$(le32 8036)WAVEfmt $(le32 16)$(le16 1)$(le16 1)$(le32 8000)$(le32 16000)$(le16 2)$(le16 16)data$(le32 8000)"
    head -c 8000 /dev/zero | tr '\0' '\020'
} >"$tone"

# The README's example host, built with the README's command line.
awk '/^```c$/ { on = 1; next } /^```$/ { if (on) exit } on' "$readme" >"$work/readme-host.c"
grep -q VLW_Initialize "$work/readme-host.c"
(
    cd "$work"
    # shellcheck disable=SC2046,SC2086
    cc $flags readme-host.c $(pkg-config --cflags --libs velmora) -Wl,-rpath,$(pkg-config --variable=libdir velmora) -o host
)
unset LD_LIBRARY_PATH
VELMORA_DEVICE="offline:$work/readme.wav" timeout 60 "$work/host" "$tone"
(($(stat -c %s "$work/readme.wav") > 44 + 2 * 8820))
# A refused file: the reason follows ": " once, without the message's leading blank.
printf 'RIFF' >"$work/bad.wav"
if VELMORA_DEVICE=null "$work/host" "$work/bad.wav" 2>"$work/bad.txt"; then exit 1; fi
grep -q "bad.wav: Invalid Wave File" "$work/bad.txt"

# The installed player finds the library by its run path, and renders the file exactly.
timeout 60 "$prefix/bin/vlwplay" -q -o "$work/render.wav" "$tone"
cmp "$tone" "$work/render.wav"
echo "install test: the README's host and the installed player ran without LD_LIBRARY_PATH"
