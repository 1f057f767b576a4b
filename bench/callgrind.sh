#!/usr/bin/env bash
# Instructions per voice-second (and the fixed cost per audio second, and the
# cost of counting clipped samples) of the engine's scenes, counted by
# callgrind: each figure is the difference between two runs, so start-up and
# file set-up cancel.
#   bench/callgrind.sh [BUILD_DIR]        default: build-rel (a Release build)
# VELMORA_KERNELS=sse2 in the environment measures the SSE2 path.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

seconds=5
low=4
high=36
voices=$((high - low))
printf '%-44s %10s\n' "work (${VELMORA_KERNELS:-best} path)" "M instr"
for scene_args in "wav 1.0" "wav 0.3" "wav 0.25" "mono22 0.3" "mono22 1.0" "wav48 0.3" "wav48 1.0" \
    "ogg 1.0" "sample-wav 0.3" "sample-ogg 0.3" "sample-ogg 1.0"; do
    set -- $scene_args
    a=$(count render "$1" $low $seconds "$2")
    b=$(count render "$1" $high $seconds "$2")
    printf '%-44s %10s\n' "$1 voice, volume $2, per voice-second" "$(per "$a" "$b" $((voices * seconds)))"
    [ "$1" = ogg ] && ogg=$(per "$a" "$b" $((voices * seconds)))
done
a=$(count ovread $low $seconds)
b=$(count ovread $high $seconds)
bare=$(per "$a" "$b" $((voices * seconds)))
printf '%-44s %10s\n' "bare ov_read of the same file, per second" "$bare"
printf '%-44s %10s\n' "ogg voice / bare ov_read" "$(python3 -c "print(f'{$ogg / $bare:.3f}x')")"
a=$(count render wav 0 2 1.0)
b=$(count render wav 0 12 1.0)
printf '%-44s %10s\n' "fixed cost per audio second (no voice)" "$(per "$a" "$b" 10)"
# Two voices of the tone at volume 1.0 saturate every block; two of the quiet
# tone mix the same way but never reach full scale, so the difference is the
# counting of clipped samples.
a=$(count render wav 2 2 1.0)
b=$(count render wav 2 12 1.0)
c=$(count render quiet 2 2 1.0)
d=$(count render quiet 2 12 1.0)
printf '%-44s %10s\n' "saturated minus clean block, per audio second" \
    "$(python3 -c "print(f'{(($b - $a) - ($d - $c)) / 10 / 1e6:.3f}')")"
# One start on the host thread, counted between 100 and 1100 starts.
for kind in file-wav file-ogg sample-ogg; do
    a=$(count starts $kind 100)
    b=$(count starts $kind 1100)
    printf '%-44s %10s\n' "one start, $kind (thousand instructions)" "$(per "$a" "$b" 1)"
done
