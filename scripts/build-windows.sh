#!/usr/bin/env bash
# The Windows builds: VELMORA.DLL, its tests and vlwplay.exe, cross-built with
# MinGW-w64 for 32-bit Windows into build-windows/bin/ and for 64-bit Windows
# into build-windows64/bin/, to be tested under Wine (scripts/test-windows.sh).
# On the first run it installs the cross toolchains and Wine, and cross-builds
# the libraries in the table below from Debian's own source packages into
# build-windows-deps/<triple>/prefix. Extra arguments go to cmake.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
deps=$root/build-windows-deps
# VELMORA_JOBS caps the parallel jobs (every core by default).
jobs=${VELMORA_JOBS:-$(nproc 2>/dev/null || echo 2)}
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

# Both cross toolchains; PulseAudio gives the Wine tests a device that plays
# in real time (its null sink, started by scripts/test-windows.sh).
install_packages cmake dpkg-dev googletest pulseaudio
for triple in i686 x86-64; do
    install_packages g++-mingw-w64-$triple-posix gcc-mingw-w64-$triple-posix \
        mingw-w64-$triple-dev binutils-mingw-w64-$triple
done

# Wine runs the tests: wine64 the 64-bit ones, wine32 the 32-bit ones. wine32
# is an i386 package: adding that architecture makes apt upgrade many installed
# packages to match, which only this Windows set-up does.
if ! installed wine32:i386; then
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
        echo "build-windows: adding the i386 architecture for Wine (many installed packages get upgraded)"
        dpkg --add-architecture i386
    fi
    install_packages wine wine32:i386
fi
install_packages wine64

# The libraries the DLL and its tests link, one row each: the Debian source
# package it comes from and the function that cross-builds it for the triple
# in $triple into $prefix. In the order they are built; a library built once
# for a triple is not built again (its stamp is in the prefix).
# libogg comes before libvorbis and opusfile, opus before opusfile.
dependencies=(libogg libvorbis libsoxr opus opusfile flac mpg123 libsndfile googletest)

build_libogg() {
    cross_cmake "$(source_dir libogg)" -DINSTALL_DOCS=OFF
}

build_libvorbis() {
    # Named explicitly: libvorbis's find module would otherwise take the host's libogg.
    cross_cmake "$(source_dir libvorbis)" \
        -DOGG_INCLUDE_DIR="$prefix/include" -DOGG_LIBRARY="$prefix/lib/libogg.a"
}

build_libsoxr() {
    # The library alone: no OpenMP (its threads would be the host's), no
    # libsamplerate bindings, no examples or tests.
    cross_cmake "$(source_dir libsoxr)" -DWITH_OPENMP=OFF -DWITH_LSR_BINDINGS=OFF \
        -DBUILD_EXAMPLES=OFF -DBUILD_TESTS=OFF -DWITH_DEV_TRACE=OFF
}

# The decoding readers' libraries, each with only what the readers call: no
# programs, examples, documents or tests. Stack protection and fortified
# sources stay off, as MinGW's would need libssp beside the DLL.
build_opus() {
    # Its configure script, as Debian builds it (this release's CMake files are
    # incomplete). A _FORTIFY_SOURCE of its own keeps it from adding level 2.
    cross_configure "$(source_dir opus)" --disable-doc --disable-extra-programs \
        --disable-stack-protector CPPFLAGS=-D_FORTIFY_SOURCE=0
}

build_opusfile() {
    # Local files only: no HTTP streams (those would need OpenSSL).
    cross_configure "$(source_dir opusfile)" --disable-http --disable-examples --disable-doc
}

build_flac() {
    # Native FLAC only (the reader reads no Ogg FLAC), the C library alone.
    cross_cmake "$(source_dir flac)" -DBUILD_CXXLIBS=OFF -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF \
        -DBUILD_DOCS=OFF -DINSTALL_MANPAGES=OFF -DWITH_OGG=OFF -DWITH_STACK_PROTECTOR=OFF \
        -DWITH_FORTIFY_SOURCE=OFF
}

build_mpg123() {
    # The CMake port, libmpg123 alone (no libout123, no programs).
    cross_cmake "$(source_dir mpg123)/ports/cmake" -DBUILD_PROGRAMS=OFF -DBUILD_LIBOUT123=OFF
}

build_libsndfile() {
    # The formats it reads by itself; its external codec libraries stay out.
    cross_cmake "$(source_dir libsndfile)" -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF \
        -DENABLE_EXTERNAL_LIBS=OFF -DENABLE_MPEG=OFF -DENABLE_CPACK=OFF -DINSTALL_MANPAGES=OFF \
        -DENABLE_PACKAGE_CONFIG=OFF
}

# GoogleTest's sources are Debian's googletest package itself.
source_googletest() { echo /usr/src/googletest; }
build_googletest() {
    cross_cmake /usr/src/googletest -DINSTALL_GTEST=ON -DBUILD_GMOCK=OFF
}

# Debian's source packages, fetched with a private source list and apt state,
# so the machine's apt set-up is left as it is.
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
    [[ -n $(find "$apt/state/lists" -maxdepth 1 -name '*Sources*' -print -quit) ]] ||
        apt-get "${opts[@]}" update -qq
    # Downloaded (apt checks each file against the archive's signed index),
    # then unpacked: a mirror may lack an upstream signature file listed in a
    # package's .dsc (mpg123's), which dpkg-source would otherwise refuse.
    (cd "$deps/src" && apt-get "${opts[@]}" source --download-only -qq "$@" >/dev/null 2>&1) || true
    local name dsc
    for name in "$@"; do
        dsc=$(find "$deps/src" -maxdepth 1 -name "${name}_*.dsc" | sort | tail -n 1)
        if [[ -z $dsc ]]; then
            echo "build-windows: could not fetch the source package $name" >&2
            return 1
        fi
        (cd "$deps/src" && dpkg-source --no-check -x "$dsc" >/dev/null)
    done
}

# The newest fetched source folder of a package; nothing before the first fetch.
source_dir() {
    if declare -F "source_$1" >/dev/null; then
        "source_$1"
        return
    fi
    [[ -d $deps/src ]] || return 0
    find "$deps/src" -maxdepth 1 -type d -name "$1-[0-9]*" | sort | tail -n 1
}

# Runs one step of a library's build with its output (the libraries' own
# compiler warnings too) in the library's log, shown only when the step fails.
logged() {
    local log=$1
    shift
    "$@" >>"$log" 2>&1 || {
        tail -n 40 "$log" >&2
        return 1
    }
}

# Configures, builds and installs one library for $triple into $prefix.
cross_cmake() {
    local src=$1 dir=$deps/$triple/build/$(basename "$1")
    shift
    mkdir -p "$dir"
    logged "$dir/build.log" cmake -S "$src" -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DVELMORA_WINDOWS_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF -Wno-dev --no-warn-unused-cli "$@"
    logged "$dir/build.log" cmake --build "$dir" -j "$jobs"
    logged "$dir/build.log" cmake --install "$dir"
}

# The same for a library built with its configure script. The compile flags
# are the toolchain file's own, so these libraries compute as the CMake-built ones.
cross_configure() {
    local src=$1 dir=$deps/$triple/build/$(basename "$1") flags
    shift
    flags=$(sed -n 's/^set(CMAKE_C_FLAGS_INIT "\(.*\)")$/\1/p' "$toolchain")
    mkdir -p "$dir"
    (
        cd "$dir"
        logged build.log env PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" "$src/configure" \
            --host="$triple" --prefix="$prefix" --disable-shared --enable-static \
            CC="$triple-gcc-posix" CFLAGS="-O2 $flags" "$@"
        logged build.log make -j "$jobs"
        logged build.log make install
    )
}

build_dependencies() {
    local missing=() name
    for name in "${dependencies[@]}"; do
        [[ -n $(source_dir "$name") ]] || missing+=("$name")
    done
    ((${#missing[@]} == 0)) || fetch_sources "${missing[@]}"
    for name in "${dependencies[@]}"; do
        [[ -f $prefix/.built-$name ]] && continue
        echo "build-windows: cross-building $(basename "$(source_dir "$name")") for $triple"
        "build_$name"
        touch "$prefix/.built-$name"
    done
}

# The Linux library's renders are what the DLLs' must match (tests/twobuilds).
echo "build-windows: building the Linux scene renderer into build/"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs" --target render_scenes >/dev/null

# One row per DLL: the MinGW triple and the build folder.
for row in "i686-w64-mingw32 build-windows" "x86_64-w64-mingw32 build-windows64"; do
    read -r triple build <<<"$row"
    toolchain=$root/cmake/toolchain-$triple.cmake
    prefix=$deps/$triple/prefix
    mkdir -p "$prefix"
    build_dependencies
    echo "build-windows: building VELMORA.DLL for $triple into $build/bin/"
    cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DVELMORA_WINDOWS_PREFIX="$prefix" \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_BUILD_BENCH=OFF \
        -DVELMORA_LINUX_BUILD="$root/build" "$@" >/dev/null
    cmake --build "$build" -j "$jobs"
done
