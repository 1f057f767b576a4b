#!/usr/bin/env bash
# A WASAPI endpoint whose sound server goes away and comes back, under Wine.
# Runs one test of the program against a PulseAudio server of this script's
# own (a null sink, its own runtime folder), kills the server once the test
# says it plays, and starts it again once the test has seen the device lost;
# the test checks that the engine was told and plays again by itself.
#   wasapi_loss.sh WINE PROGRAM TEST
set -euo pipefail
wine=$1 program=$2 test=$3
runtime=$(mktemp -d /tmp/velmora-loss.XXXXXX)
pulse_pid= test_pid=
stop_all() {
    [[ -n $test_pid ]] && kill "$test_pid" 2>/dev/null
    [[ -n $pulse_pid ]] && kill "$pulse_pid" 2>/dev/null && wait "$pulse_pid" 2>/dev/null
    rm -rf "$runtime"
}
trap stop_all EXIT

start_server() {
    HOME=$runtime XDG_RUNTIME_DIR=$runtime pulseaudio -n --daemonize=no --exit-idle-time=-1 \
        --use-pid-file=no --system=no --log-target=file:"$runtime/pulse.log" \
        --load="module-null-sink sink_name=velmora_loss rate=48000" \
        --load="module-native-protocol-unix auth-anonymous=1 socket=$runtime/native" \
        </dev/null >/dev/null 2>&1 &
    pulse_pid=$!
    for _ in $(seq 100); do
        [[ -S $runtime/native ]] && return 0
        kill -0 "$pulse_pid" 2>/dev/null || break
        sleep 0.1
    done
    echo "wasapi_loss: the PulseAudio server did not start:" >&2
    cat "$runtime/pulse.log" >&2 || true
    return 1
}

# Waits for the test to make a file, while the test runs.
wait_for() {
    local file=$1 tenths=$(($2 * 10))
    for _ in $(seq "$tenths"); do
        [[ -e $runtime/$file ]] && return 0
        kill -0 "$test_pid" 2>/dev/null || return 1
        sleep 0.1
    done
    return 1
}

export PULSE_SERVER=unix:$runtime/native PULSE_RUNTIME_PATH=$runtime
# The folder as the Windows program sees it: Wine's Z: drive is the root.
export VELMORA_TEST_LOSS_DIR="Z:${runtime//\//\\}"
start_server
"$wine" "$program" --gtest_filter="$test" &
test_pid=$!
if wait_for playing 60; then
    kill -9 "$pulse_pid"
    wait "$pulse_pid" 2>/dev/null || true
    pulse_pid=
    rm -f "$runtime/native"
    wait_for lost 20 || true
    start_server
fi
status=0
wait "$test_pid" || status=$?
test_pid=
exit $status
