#!/usr/bin/env bash
# System calls per voice per block: VOICES looping WAV voices (default 64)
# rendered for SECONDS (default 5) in 50 ms blocks through the C interface
# onto the offline device, counted by strace; the difference between 0 voices
# and VOICES, so the engine's own calls (and the output file's) cancel.
#   bench/syscalls.sh [BUILD_DIR] [VOICES] [SECONDS]
set -euo pipefail
build=${1:-build-rel}
voices=${2:-64}
seconds=${3:-5}
scene=$build/bench/bench_scene
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$scene" "$dir" make

for kind in wav ogg; do
    strace -f -c -o "$dir/none" "$scene" "$dir" render "$kind" 0 "$seconds" 0.3
    strace -f -c -o "$dir/some" "$scene" "$dir" render "$kind" "$voices" "$seconds" 0.3
    python3 - "$dir/none" "$dir/some" "$kind" "$voices" $((seconds * 20)) <<'PY'
import sys
def counts(path):
    out = {}
    for line in open(path):
        parts = line.split()
        if len(parts) >= 5 and parts[-1] != "total" and parts[3].isdigit():
            out[parts[-1]] = int(parts[3])
    return out
none, some = counts(sys.argv[1]), counts(sys.argv[2])
kind, voices, blocks = sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
extra = {k: some.get(k, 0) - none.get(k, 0) for k in some}
per = sum(extra.values()) / voices / blocks
detail = ", ".join(f"{k} {v / voices / blocks:.3f}" for k, v in sorted(extra.items()) if v > voices)
print(f"{kind}: {per:.3f} system calls per voice per block ({detail}; opening included)")
PY
done
