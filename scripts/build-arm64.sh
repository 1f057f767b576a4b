#!/usr/bin/env bash
# The arm64 Linux build: libvelmora.so and its tests cross-built with Debian's
# aarch64 compiler against the arm64 libraries of Debian's multiarch, into
# build-arm64/, to be run under qemu-user (scripts/test-arm64.sh). On the first
# run it adds the arm64 architecture and installs the cross compiler, qemu and
# the arm64 development packages. Extra arguments go to cmake.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
apt_opts=(-o DPkg::Lock::Timeout=900)
export DEBIAN_FRONTEND=noninteractive

installed() {
    dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

# The Linux build's packages first: the tests run the host's encoders and sox.
bash scripts/install-deps.sh

arm64_packages=(libvorbis-dev:arm64 libogg-dev:arm64 libasound2-dev:arm64 libsoxr-dev:arm64
    libpulse-dev:arm64 libsndfile1-dev:arm64 libflac-dev:arm64 libopusfile-dev:arm64
    libopus-dev:arm64 libmpg123-dev:arm64 libgtest-dev:arm64 libstdc++6:arm64)
host_packages=(g++-aarch64-linux-gnu qemu-user-static)
missing=()
for p in "${host_packages[@]}" "${arm64_packages[@]}"; do installed "$p" || missing+=("$p"); done
if ((${#missing[@]})); then
    # A foreign architecture only adds package lists: the host's own packages
    # stay as they are unless a shared library must move to the arm64 one's
    # version, which apt then upgrades on both sides together.
    if ! dpkg --print-foreign-architectures | grep -qx arm64; then
        echo "build-arm64: adding the arm64 architecture"
        dpkg --add-architecture arm64
    fi
    echo "build-arm64: installing ${missing[*]}"
    apt-get "${apt_opts[@]}" update -qq
    apt-get "${apt_opts[@]}" install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

cmake -S . -B build-arm64 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-aarch64-linux-gnu.cmake" \
    -DVELMORA_WERROR=ON -DVELMORA_BUILD_BENCH=ON "$@"
cmake --build build-arm64 -j "$jobs"
