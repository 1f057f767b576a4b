#!/usr/bin/env bash
# Runs one test of a Windows program under Wine against a PulseAudio server of
# this script's own (two null sinks, velmora_a the default and velmora_b, in a
# runtime folder of its own), and does to the server what the test asks: the
# test makes a file named for the request in VELMORA_TEST_SERVER_DIR, and the
# script answers with a file named request.done once it is done.
#   kill   kills the server (its sinks and the stream vanish at once)
#   start  starts it again
#   sink   writes into sink.done the name of the sink the program's stream is on
#   sound_server.sh WINE PROGRAM TEST
set -euo pipefail
wine=$1 program=$2 test=$3
runtime=$(mktemp -d /tmp/velmora-server.XXXXXX)
pulse_pid= test_pid=
stop_all() {
    if [[ -n $test_pid ]]; then kill "$test_pid" 2>/dev/null || true; fi
    if [[ -n $pulse_pid ]]; then
        kill "$pulse_pid" 2>/dev/null || true
        wait "$pulse_pid" 2>/dev/null || true
    fi
    rm -rf "$runtime"
}
trap stop_all EXIT

start_server() {
    HOME=$runtime XDG_RUNTIME_DIR=$runtime pulseaudio -n --daemonize=no --exit-idle-time=-1 \
        --use-pid-file=no --system=no --log-target=file:"$runtime/pulse.log" \
        --load="module-null-sink sink_name=velmora_a rate=48000 sink_properties=device.description=VelmoraA" \
        --load="module-null-sink sink_name=velmora_b rate=48000 sink_properties=device.description=VelmoraB" \
        --load="module-native-protocol-unix auth-anonymous=1 socket=$runtime/native" \
        </dev/null >/dev/null 2>&1 &
    pulse_pid=$!
    for _ in $(seq 100); do
        [[ -S $runtime/native ]] && return 0
        kill -0 "$pulse_pid" 2>/dev/null || break
        sleep 0.1
    done
    echo "sound_server: the PulseAudio server did not start:" >&2
    cat "$runtime/pulse.log" >&2 || true
    return 1
}

kill_server() {
    kill -9 "$pulse_pid"
    wait "$pulse_pid" 2>/dev/null || true
    pulse_pid=
    rm -f "$runtime/native"
}

# The sink of the one playback stream, by name.
stream_sink() {
    local index
    index=$(pactl list short sink-inputs | awk 'NR == 1 {print $2}')
    pactl list short sinks | awk -v i="$index" '$1 == i {print $2}'
}

export PULSE_SERVER=unix:$runtime/native PULSE_RUNTIME_PATH=$runtime
# The folder as the Windows program sees it: Wine's Z: drive is the root.
export VELMORA_TEST_SERVER_DIR="Z:${runtime//\//\\}"
start_server
"$wine" "$program" --gtest_filter="$test" &
test_pid=$!
while kill -0 "$test_pid" 2>/dev/null; do
    for request in kill start sink; do
        [[ -e $runtime/$request ]] || continue
        rm -f "$runtime/$request"
        case $request in
            kill) kill_server ;;
            start) start_server ;;
            sink) stream_sink >"$runtime/sink.tmp" && mv "$runtime/sink.tmp" "$runtime/sink.done" ;;
        esac
        touch "$runtime/$request.done"
    done
    sleep 0.1
done
status=0
wait "$test_pid" || status=$?
test_pid=
exit $status
