#!/usr/bin/env bash
# Installs every package the build, the tests and the demo need, from Debian's
# archive. Quiet and quick when everything is already there.
set -euo pipefail

packages=(
    build-essential cmake pkg-config
    googletest libgtest-dev libgmock-dev libbenchmark-dev
    libvorbis-dev libogg-dev libasound2-dev libsoxr-dev alsa-utils
    libpulse-dev pulseaudio pulseaudio-utils
    sox ffmpeg vorbis-tools bsdutils tmux
    clang clang-format libclang-rt-14-dev
    valgrind strace
    python3 python3-pytest python3-setuptools python3-venv python3-pip python3-wheel python3-numpy
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if ((${#missing[@]})); then
    echo "install-deps: installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get -o DPkg::Lock::Timeout=900 update -qq
    apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
