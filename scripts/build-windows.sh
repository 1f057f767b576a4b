#!/usr/bin/env bash
# The Windows build: VELMORA.DLL, its tests and vlwplay.exe, cross-built for
# 32-bit Windows with MinGW-w64 into build-windows/bin/, to be tested under Wine
# (scripts/test-windows.sh). On the first run it installs the cross toolchain
# and Wine, and cross-builds libogg, libvorbis and GoogleTest from Debian's own
# sources into build-windows-deps/. Extra arguments go to cmake.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
deps=$root/build-windows-deps
prefix=$deps/prefix
toolchain=$root/cmake/toolchain-i686-w64-mingw32.cmake
jobs=$(nproc 2>/dev/null || echo 2)
apt_opts=(-o DPkg::Lock::Timeout=900)
export DEBIAN_FRONTEND=noninteractive

installed() {
    dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

install_packages() {
    local missing=()
    for p in "$@"; do installed "$p" || missing+=("$p"); done
    ((${#missing[@]})) || return 0
    echo "build-windows: installing ${missing[*]}"
    apt-get "${apt_opts[@]}" update -qq
    apt-get "${apt_opts[@]}" install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# The Linux build's packages: the comparison of the two builds' output needs
# the Linux library next to the DLL.
bash scripts/install-deps.sh

install_packages g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix mingw-w64-i686-dev \
    binutils-mingw-w64-i686 cmake dpkg-dev googletest

# Wine runs the 32-bit tests. wine32 is an i386 package: adding that
# architecture makes apt upgrade many installed packages to match, which only
# this Windows set-up does.
if ! installed wine32:i386; then
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
        echo "build-windows: adding the i386 architecture for Wine (many installed packages get upgraded)"
        dpkg --add-architecture i386
    fi
    install_packages wine wine32:i386
fi

# Debian's source packages of libogg and libvorbis, fetched with a private
# source list and apt state, so the machine's apt set-up is left as it is.
fetch_sources() {
    local apt=$deps/apt
    mkdir -p "$apt/sources.list.d" "$apt/state/lists/partial" "$apt/cache/archives/partial" "$deps/src"
    : >"$apt/sources.list"
    # The machine's own Debian archives, as source archives.
    for f in /etc/apt/sources.list.d/*.sources; do
        [[ -f $f ]] && sed 's/^Types:.*/Types: deb-src/' "$f"
        echo
    done >"$apt/sources.list.d/debian-src.sources"
    if [[ -f /etc/apt/sources.list ]]; then
        sed -n 's/^deb \(.*\)/deb-src \1/p' /etc/apt/sources.list >"$apt/sources.list"
    fi
    local opts=("${apt_opts[@]}"
        -o Dir::Etc::SourceList="$apt/sources.list"
        -o Dir::Etc::SourceParts="$apt/sources.list.d"
        -o Dir::State="$apt/state" -o Dir::Cache="$apt/cache"
        -o APT::Sandbox::User=root)
    apt-get "${opts[@]}" update -qq
    (cd "$deps/src" && apt-get "${opts[@]}" source -qq libogg libvorbis >/dev/null)
}

# The newest fetched source folder of a package; nothing before the first fetch.
source_dir() {
    [[ -d $deps/src ]] || return 0
    find "$deps/src" -maxdepth 1 -type d -name "$1-[0-9]*" | sort | tail -n 1
}

cross_cmake() {
    local src=$1 dir=$2
    shift 2
    cmake -S "$src" -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DVELMORA_WINDOWS_PREFIX="$prefix" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF \
        -DBUILD_TESTING=OFF "$@" >/dev/null
    cmake --build "$dir" -j "$jobs" >/dev/null
    cmake --install "$dir" >/dev/null
}

build_dependencies() {
    [[ -n $(source_dir libogg) && -n $(source_dir libvorbis) ]] || fetch_sources
    echo "build-windows: cross-building $(basename "$(source_dir libogg)") and $(basename "$(source_dir libvorbis)")"
    cross_cmake "$(source_dir libogg)" "$deps/build/ogg" -DINSTALL_DOCS=OFF
    # Named explicitly: libvorbis's find module would otherwise take the host's libogg.
    cross_cmake "$(source_dir libvorbis)" "$deps/build/vorbis" \
        -DOGG_INCLUDE_DIR="$prefix/include" -DOGG_LIBRARY="$prefix/lib/libogg.a"
    echo "build-windows: cross-building GoogleTest from /usr/src/googletest"
    cross_cmake /usr/src/googletest "$deps/build/googletest" -DINSTALL_GTEST=ON -DBUILD_GMOCK=OFF
}

if [[ ! -f $prefix/lib/libvorbisfile.a || ! -f $prefix/lib/libgtest.a ]]; then
    build_dependencies
fi

# The Linux library's renders are what the DLL's must match (tests/twobuilds).
echo "build-windows: building the Linux scene renderer into build/"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs" --target render_scenes >/dev/null

echo "build-windows: building VELMORA.DLL into build-windows/bin/"
cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DVELMORA_WINDOWS_PREFIX="$prefix" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_BUILD_BENCH=OFF \
    -DVELMORA_LINUX_BUILD="$root/build" "$@" >/dev/null
cmake --build build-windows -j "$jobs"
