#!/usr/bin/env bash
# Instructions per voice-second in the high-quality mode beside the exact one,
# counted by callgrind as bench/callgrind.sh counts them (the difference of
# two voice counts, so fixed costs cancel), and their ratio; then what the
# per-sound controls cost in each mode.
#   bench/quality.sh [BUILD_DIR]        default: build-rel (a Release build)
set -euo pipefail
source "$(dirname "$0")/lib.sh"

# Instructions of one run in a mode: count_in QUALITY ARGS...
count_in() {
    local quality=$1
    shift
    VELMORA_QUALITY=$quality count "$@"
}

seconds=${SECONDS_PER_RUN:-3}
low=4
high=20
voices=$((high - low))
printf '%-40s %10s %10s %8s\n' "M instr per voice-second" "exact" "high" "high/exact"
for scene_args in "wav 0.3" "wav 1.0" "wav 0.25" "mono22 0.3" "ogg 1.0"; do
    set -- $scene_args
    line=()
    for quality in exact high; do
        a=$(count_in $quality render "$1" $low $seconds "$2")
        b=$(count_in $quality render "$1" $high $seconds "$2")
        line+=("$(per "$a" "$b" $((voices * seconds)))")
    done
    printf '%-40s %10s %10s %8s\n' "$1 voice, volume $2" "${line[0]}" "${line[1]}" \
        "$(python3 -c "print(f'{${line[1]} / ${line[0]}:.2f}x')")"
done
# The fixed cost of each mode: no voice, 2 against 12 audio seconds.
line=()
for quality in exact high; do
    a=$(count_in $quality render wav 0 2 1.0)
    b=$(count_in $quality render wav 0 12 1.0)
    line+=("$(per "$a" "$b" 10)")
done
printf '%-40s %10s %10s %8s\n' "fixed cost per audio second (no voice)" "${line[0]}" "${line[1]}" \
    "$(python3 -c "print(f'{${line[1]} / ${line[0]}:.2f}x')")"
# A voice at 0.3 panned (0.5) and in a group whose volume (0.8) and the
# master volume (0.9) are set, against the plain voice at 0.3, in each mode.
# CONTROLS adds more controls to it ("--pitch 1.5").
controls=(--pan 0.5 --group 3 --group-volume 0.8 --master 0.9 ${CONTROLS:-})
printf '%-40s %18s %18s\n' "controlled voice at 0.3 (vs plain)" "exact" "high"
for kind in wav mono22; do
    line=()
    for quality in exact high; do
        a=$(count_in $quality render $kind $low $seconds 0.3)
        b=$(count_in $quality render $kind $high $seconds 0.3)
        c=$(count_in $quality render $kind $low $seconds 0.3 "${controls[@]}")
        d=$(count_in $quality render $kind $high $seconds 0.3 "${controls[@]}")
        line+=("$(per "$c" "$d" $((voices * seconds))) ($(python3 -c "print(f'{($d - $c) / ($b - $a):.3f}x')"))")
    done
    printf '%-40s %18s %18s\n' "$kind voice, panned and grouped" "${line[0]}" "${line[1]}"
done
# The same voice pitched as well (1.25), against the plain one.
for kind in wav mono22; do
    line=()
    for quality in exact high; do
        a=$(count_in $quality render $kind $low $seconds 0.3)
        b=$(count_in $quality render $kind $high $seconds 0.3)
        c=$(count_in $quality render $kind $low $seconds 0.3 "${controls[@]}" --pitch 1.25)
        d=$(count_in $quality render $kind $high $seconds 0.3 "${controls[@]}" --pitch 1.25)
        line+=("$(per "$c" "$d" $((voices * seconds))) ($(python3 -c "print(f'{($d - $c) / ($b - $a):.3f}x')"))")
    done
    printf '%-40s %18s %18s\n' "$kind voice, panned, grouped, pitched" "${line[0]}" "${line[1]}"
done
