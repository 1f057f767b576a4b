#!/usr/bin/env bash
# Late blocks with every core busy: VOICES looping voices (default 64) at
# BLOCK_MS blocks (default 10) for SECONDS (default 60) on the null device,
# under stress-ng --cpu $(nproc), once as the engine asks (real-time
# scheduling where permitted) and once with that refused (CAP_SYS_NICE
# dropped, so the threads fall back to normal priority).
#   bench/late_blocks.sh [BUILD_DIR] [VOICES] [BLOCK_MS] [SECONDS]
# Needs stress-ng (apt-get install stress-ng) and setpriv (util-linux).
set -euo pipefail
build=${1:-build-rel}
voices=${2:-64}
block=${3:-10}
seconds=${4:-60}
late=$build/bench/bench_late
scene=$build/bench/bench_scene
dir=$(mktemp -d)
stress=
cleanup() {
    [ -n "$stress" ] && kill "$stress" 2>/dev/null && wait "$stress" 2>/dev/null
    rm -rf "$dir"
}
trap cleanup EXIT
"$scene" "$dir" make

# Prints the scheduling class and real-time priority of the run's threads.
show_threads() {
    sleep 1
    ps -L -o tid=,cls=,rtprio=,comm= -p "$1" | awk '{printf "    thread %s: class %s, rt priority %s\n", $1, $2, $3}'
}

stress-ng --cpu "$(nproc)" --timeout $((2 * seconds + 30))s >/dev/null 2>&1 &
stress=$!
sleep 2
echo "real-time scheduling as the engine asks:"
"$late" "$dir/voice.wav" "$voices" "$block" "$seconds" &
show_threads $!
wait $!
echo "real-time scheduling refused:"
setpriv --inh-caps=-sys_nice --bounding-set=-sys_nice \
    "$late" "$dir/voice.wav" "$voices" "$block" "$seconds" &
show_threads $!
wait $!
