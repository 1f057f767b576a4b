#!/usr/bin/env bash
# Instructions per voice-second of the arm64 build (scripts/build-arm64.sh)
# on its plain and NEON paths, counted by qemu-user executing one guest
# instruction per translation block and logging each: the difference of two
# voice counts, as bench/callgrind.sh counts on x86. Counts, not time: qemu
# says nothing about how fast an arm64 processor runs them.
#   bench/arm64_count.sh [BUILD_DIR]        default: build-arm64
set -euo pipefail
build=${1:-build-arm64}
scene=$build/bench/bench_scene
[ -x "$scene" ] || { echo "no $scene: run scripts/build-arm64.sh" >&2; exit 1; }
qemu=$(command -v qemu-aarch64-static || command -v qemu-aarch64)
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$qemu" "$scene" "$dir" make

# Guest instructions of one run: one log line per instruction executed.
count() {
    rm -f "$dir/log"
    mkfifo "$dir/log"
    wc -l <"$dir/log" >"$dir/lines" &
    "$qemu" -singlestep -d nochain,exec -D "$dir/log" "$scene" "$dir" "$@" >/dev/null
    wait
    cat "$dir/lines"
}
per() { python3 -c "print(f'{($2 - $1) / $3 / 1e6:.3f}')"; }

seconds=2
low=4
high=12
printf '%-36s %8s %8s %8s\n' "M instr per voice-second" plain neon plain/neon
for scene_args in "wav 0.3" "wav 1.0" "wav 0.25" "mono22 0.3" "wav48 0.3"; do
    set -- $scene_args
    line=()
    for path in plain best; do
        a=$(VELMORA_KERNELS=$path count render "$1" $low $seconds "$2")
        b=$(VELMORA_KERNELS=$path count render "$1" $high $seconds "$2")
        line+=("$(per "$a" "$b" $(((high - low) * seconds)))")
    done
    printf '%-36s %8s %8s %8s\n' "$1 voice, volume $2" "${line[0]}" "${line[1]}" \
        "$(python3 -c "print(f'{${line[0]} / ${line[1]}:.2f}x')")"
done
