#!/usr/bin/env bash
# System calls per voice per block: VOICES looping voices (default 64) of each
# scene file rendered for SECONDS (default 30) in BLOCK_MS blocks (default 50)
# through the C interface onto the offline device, counted by strace; the
# difference between 0 voices and VOICES, so the engine's own calls (and the
# output file's) cancel. Opening and looping the files are included.
#   bench/syscalls.sh [BUILD_DIR] [VOICES] [SECONDS] [BLOCK_MS]
set -euo pipefail
build=${1:-build-rel}
voices=${2:-64}
seconds=${3:-30}
block=${4:-50}
scene=$build/bench/bench_scene
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$scene" "$dir" make

for kind in wav mono22 ogg; do
    strace -f -c -o "$dir/none" "$scene" "$dir" render "$kind" 0 "$seconds" 0.3 "$block"
    strace -f -c -o "$dir/some" "$scene" "$dir" render "$kind" "$voices" "$seconds" 0.3 "$block"
    python3 - "$dir/none" "$dir/some" "$kind" "$voices" $((seconds * 1000 / block)) "$block" <<'PY'
import sys
def counts(path):
    out = {}
    for line in open(path):
        parts = line.split()
        if len(parts) >= 5 and parts[-1] != "total" and parts[3].isdigit():
            out[parts[-1]] = int(parts[3])
    return out
none, some = counts(sys.argv[1]), counts(sys.argv[2])
kind, voices, blocks, block = sys.argv[3], int(sys.argv[4]), int(sys.argv[5]), sys.argv[6]
extra = {k: some.get(k, 0) - none.get(k, 0) for k in some}
per = sum(extra.values()) / voices / blocks
detail = ", ".join(f"{k} {v / voices / blocks:.3f}" for k, v in sorted(extra.items()) if v > voices)
print(f"{kind:6} at {block:>2} ms blocks: {per:.3f} system calls per voice per block ({detail})")
PY
done
