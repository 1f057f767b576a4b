#!/usr/bin/env bash
# Builds the fuzz targets (clang, ASan + UBSan) into build-fuzz, writes their
# seed corpora, replays every saved reproducer under fuzz/regressions, then
# fuzzes one target for a bounded time. Fails on any finding.
#   fuzz/run.sh TARGET SECONDS [libFuzzer options...]
#   TARGET: wave, ogg, resampler, interface or memory; SECONDS 0 replays only.
# Findings go to build-fuzz/fuzz-findings/TARGET/; the growing corpus stays in
# build-fuzz/fuzz-corpus/TARGET/ between runs.
set -euo pipefail
cd "$(dirname "$0")/.."
targets=(wave ogg resampler interface memory)
if (($# < 2)) || [[ ! " ${targets[*]} " =~ " $1 " ]]; then
    echo "usage: fuzz/run.sh {${targets[*]}} SECONDS [libFuzzer options...]" >&2
    exit 2
fi
target=$1
seconds=$2
shift 2
dir=${VELMORA_FUZZ_BUILD:-build-fuzz}

if [[ -z ${VELMORA_FUZZ_BUILT:-} ]]; then
    bash scripts/install-deps.sh
    CC=clang CXX=clang++ cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_FUZZ=ON \
        -DVELMORA_SANITIZE=address,undefined -DVELMORA_WERROR=OFF -DVELMORA_BUILD_TESTS=OFF \
        -DVELMORA_BUILD_BENCH=OFF >/dev/null
    cmake --build "$dir" -j "$(nproc 2>/dev/null || echo 2)" \
        --target velmora_fuzz_seeds "${targets[@]/#/fuzz_}"
    rm -rf "$dir/fuzz-seeds"
    "$dir/fuzz/velmora_fuzz_seeds" "$dir/fuzz-seeds"
fi

# Scratch files (the inputs written as files, the offline output) in memory where possible.
if [[ -z ${TMPDIR:-} && -d /dev/shm && -w /dev/shm ]]; then export TMPDIR=/dev/shm; fi
export LSAN_OPTIONS=suppressions=$PWD/fuzz/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
# The full unwinder sees through libvorbisfile's frames, so its leaks match
# the suppression by name.
export ASAN_OPTIONS=detect_leaks=1:fast_unwind_on_malloc=0:${ASAN_OPTIONS:-}

binary=$dir/fuzz/fuzz_$target
# The targets keep blocks and files small: no input has a reason to make the
# engine allocate 256 MB at once.
options=(-timeout=25 -rss_limit_mb=2048 -malloc_limit_mb=256 -print_final_stats=1)

shopt -s nullglob
regressions=(fuzz/regressions/"$target"/*)
if ((${#regressions[@]})); then
    echo "== fuzz $target: replaying ${#regressions[@]} saved reproducers"
    "$binary" "${options[@]}" "${regressions[@]}"
fi
((seconds > 0)) || exit 0

corpus=$dir/fuzz-corpus/$target
findings=$dir/fuzz-findings/$target
mkdir -p "$corpus" "$findings"
echo "== fuzz $target for ${seconds}s"
"$binary" "${options[@]}" -max_total_time="$seconds" -artifact_prefix="$findings/" "$@" \
    "$corpus" "$dir/fuzz-seeds/$target"
