#!/usr/bin/env bash
# What a voice's controls cost: instructions per voice-second of a pitched
# WAVE voice beside a plain one at volume 0.3, in both mixing modes, counted
# by callgrind as bench/callgrind.sh counts them (the difference of two voice
# counts, so fixed costs cancel), and their ratio.
#   bench/controls.sh [BUILD_DIR]        default: build-rel (a Release build)
set -euo pipefail
build=${1:-build-rel}
scene=$build/bench/bench_scene
[ -x "$scene" ] || { echo "no $scene: cmake -S . -B $build -DCMAKE_BUILD_TYPE=Release && cmake --build $build" >&2; exit 1; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$scene" "$dir" make

count() {
    local quality=$1
    shift
    VELMORA_QUALITY=$quality valgrind --tool=callgrind --callgrind-out-file="$dir/cg.out" \
        "$scene" "$dir" "$@" 2>&1 | sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}
per() { python3 -c "print(f'{($2 - $1) / $3 / 1e6:.3f}')"; }

seconds=${SECONDS_PER_RUN:-3}
low=4
high=20
voices=$((high - low))
printf '%-34s %8s %8s %8s\n' "M instr per voice-second" "plain" "pitched" "ratio"
for quality in exact high; do
    a=$(count $quality render wav $low $seconds 0.3 50)
    b=$(count $quality render wav $high $seconds 0.3 50)
    plain=$(per "$a" "$b" $((voices * seconds)))
    for pitch in 0.8 1.25; do
        a=$(count $quality render wav $low $seconds 0.3 50 $pitch)
        b=$(count $quality render wav $high $seconds 0.3 50 $pitch)
        pitched=$(per "$a" "$b" $((voices * seconds)))
        printf '%-34s %8s %8s %8s\n' "$quality, wav at 0.3, pitch $pitch" "$plain" "$pitched" \
            "$(python3 -c "print(f'{$pitched / $plain:.2f}x')")"
    done
done
