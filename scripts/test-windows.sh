#!/usr/bin/env bash
# Runs the Windows builds' tests (scripts/build-windows.sh) under Wine: the
# 32-bit DLL's suite in build-windows/, then the 64-bit one's in
# build-windows64/. Headless: a Wine prefix and HOME of each suite's own, no
# display driver, and the sound through Wine's PulseAudio driver to a null sink
# of a PulseAudio server this script starts for itself, so waveOut plays in
# real time. Nothing of the machine's own sound set-up is read: ALSA, should
# Wine fall back to it, reads only this script's configuration.
# Extra arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
# VELMORA_JOBS caps the parallel jobs (every core by default).
jobs=${VELMORA_JOBS:-$(nproc 2>/dev/null || echo 2)}

suites=()
for row in "build-windows win32" "build-windows64 win64"; do
    read -r build arch <<<"$row"
    [[ -f $build/CTestTestfile.cmake ]] && suites+=("$row")
done
if ((${#suites[@]} == 0)); then
    echo "test-windows: no Windows build; run scripts/build-windows.sh first" >&2
    exit 1
fi

export WINEDEBUG=-all
# No Mono or Gecko installer prompts while a prefix is made.
export WINEDLLOVERRIDES="mscoree,mshtml="

# The paced device: a PulseAudio server of our own, in a runtime folder of its
# own (short, as socket paths are), with one null sink and no other module.
# Its socket is handed to Wine's driver by name; nothing else can reach it.
runtime=$(mktemp -d /tmp/velmora-pulse.XXXXXX)
pulse_pid=
wineservers=()
stop_all() {
    local prefix
    for prefix in "${wineservers[@]}"; do
        WINEPREFIX=$prefix wineserver --kill >/dev/null 2>&1 || true
    done
    if [[ -n $pulse_pid ]]; then
        kill "$pulse_pid" 2>/dev/null || true
        wait "$pulse_pid" 2>/dev/null || true
    fi
    rm -rf "$runtime"
}
trap stop_all EXIT

export PULSE_SERVER=unix:$runtime/native PULSE_RUNTIME_PATH=$runtime
HOME=$runtime XDG_RUNTIME_DIR=$runtime pulseaudio -n --daemonize=no --exit-idle-time=-1 \
    --use-pid-file=no --system=no --log-target=file:"$runtime/pulse.log" \
    --load="module-null-sink sink_name=velmora_paced rate=48000" \
    --load="module-native-protocol-unix auth-anonymous=1 socket=$runtime/native" \
    </dev/null >/dev/null 2>&1 &
pulse_pid=$!
for _ in $(seq 100); do
    [[ -S $runtime/native ]] && break
    kill -0 "$pulse_pid" 2>/dev/null || break
    sleep 0.1
done
if [[ ! -S $runtime/native ]]; then
    echo "test-windows: the PulseAudio null sink did not start:" >&2
    cat "$runtime/pulse.log" >&2 || true
    exit 1
fi
# Tests of the device's pacing run only against this sink.
export VELMORA_TEST_PACED_DEVICE=pulse-null-sink

status=0
for row in "${suites[@]}"; do
    read -r build arch <<<"$row"
    home=$root/$build/wine-home
    export HOME=$home WINEPREFIX=$home/prefix WINEARCH=$arch
    mkdir -p "$home"
    # ALSA's default PCM discards what it gets; the system's configuration
    # (whose plug-ins may exist for another architecture only) is not read.
    printf 'pcm.!default { type null }\nctl.!default { type hw card 0 }\n' >"$home/asound.conf"
    export ALSA_CONFIG_PATH=$home/asound.conf

    # Without a display driver the hidden top-level window cannot be made, and
    # every process waits seconds for one. The desktop takes its drivers when
    # it starts, so the server is restarted after the change.
    if [[ ! -f $home/.drivers-pulse ]]; then
        echo "test-windows: making the Wine prefix in $WINEPREFIX"
        wineboot --init >/dev/null 2>&1
        wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
        wine reg add 'HKCU\Software\Wine\Drivers' /v Audio /d pulse /f >/dev/null 2>&1
        wineserver --kill || true
        wineserver --wait || true
        touch "$home/.drivers-pulse"
    fi

    # One persistent server, and Wine's own services started with it, for every
    # test process, all detached from our output: a service started by the first
    # test would hold that test's pipe, and CTest would wait on it for ever.
    wineservers+=("$WINEPREFIX")
    wineserver --persistent </dev/null >/dev/null 2>&1
    wine wineboot </dev/null >/dev/null 2>&1

    echo "test-windows: $build ($arch)"
    # A failing test is run once more: 32-bit Wine may crash a process that
    # exits while it kills another of the process's threads. The test programs
    # wait for theirs (tests/support/win32/test_main.cpp), the programs they
    # start may not. A failure that repeats still fails the run.
    ctest --test-dir "$build" --output-on-failure --timeout 300 --repeat until-pass:2 -j "$jobs" "$@" ||
        status=1
    wineserver --kill >/dev/null 2>&1 || true
done
exit $status
