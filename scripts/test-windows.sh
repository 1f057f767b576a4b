#!/usr/bin/env bash
# Runs the Windows build's tests (scripts/build-windows.sh) under Wine,
# headless: a Wine prefix and HOME of the tests' own, no display driver, and
# ALSA's default PCM discarding what winmm plays. Extra arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
if [[ ! -f build-windows/CTestTestfile.cmake ]]; then
    echo "test-windows: no Windows build; run scripts/build-windows.sh first" >&2
    exit 1
fi
jobs=$(nproc 2>/dev/null || echo 2)

home=$root/build-windows/wine-home
export HOME=$home WINEPREFIX=$home/prefix WINEARCH=win32 WINEDEBUG=-all
# No Mono or Gecko installer prompts while the prefix is made.
export WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$home"
printf 'pcm.!default { type null }\nctl.!default { type hw card 0 }\n' >"$home/.asoundrc"
# Wine's 32-bit libasound reads the system's configuration without its hooks
# (their plugin modules may exist for the host's architecture only), then the
# same null default.
bash scripts/alsa-conf.sh "$home/alsa.conf" <"$home/.asoundrc"
export ALSA_CONFIG_PATH=$home/alsa.conf

# Without a display driver the hidden top-level window cannot be made, and
# every process waits seconds for one; the sound goes to ALSA. The desktop
# takes its driver when it starts, so the server is restarted after the change.
if [[ ! -f $home/.drivers-set ]]; then
    echo "test-windows: making the Wine prefix in $WINEPREFIX"
    wineboot --init >/dev/null 2>&1
    wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
    wine reg add 'HKCU\Software\Wine\Drivers' /v Audio /d alsa /f >/dev/null 2>&1
    wineserver --kill || true
    wineserver --wait || true
    touch "$home/.drivers-set"
fi

# One persistent server, and Wine's own services started with it, for every
# test process, all detached from our output: a service started by the first
# test would hold that test's pipe, and CTest would wait on it for ever.
wineserver --persistent </dev/null >/dev/null 2>&1
trap 'wineserver --kill >/dev/null 2>&1 || true' EXIT
wine wineboot </dev/null >/dev/null 2>&1

# A failing test is run once more: one test program was seen to crash once
# under Wine after its test had passed, at process exit, and not again in
# dozens of runs. A failure that repeats still fails the run.
ctest --test-dir build-windows --output-on-failure --timeout 300 --repeat until-pass:2 -j "$jobs" "$@"
