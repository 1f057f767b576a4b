#!/usr/bin/env bash
# Builds once, then replays the saved reproducers of every fuzz target and
# fuzzes each for SECONDS (default 60). Stops at the first finding.
#   fuzz/run-all.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
bash fuzz/run.sh wave 0
for target in wave ogg resampler interface memory; do
    VELMORA_FUZZ_BUILT=1 bash fuzz/run.sh "$target" "$seconds"
done
