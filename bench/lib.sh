# The start the callgrind benchmarks share, sourced after `set -euo pipefail`:
# the build to measure (the first argument, default build-rel), its scene
# program in scene, a scratch directory in dir holding the scene's files
# (removed on exit), count() and per().

build=${1:-build-rel}
scene=$build/bench/bench_scene
[ -x "$scene" ] || { echo "no $scene: cmake -S . -B $build -DCMAKE_BUILD_TYPE=Release && cmake --build $build" >&2; exit 1; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$scene" "$dir" make

# Instructions of one run of the scene program with these arguments; settings
# given in front of the call (VELMORA_QUALITY=high count ...) reach it.
count() {
    valgrind --tool=callgrind --callgrind-out-file="$dir/cg.out" "$scene" "$dir" "$@" 2>&1 |
        sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}

# Millions of instructions per unit between two runs: (b - a) / units.
per() { python3 -c "print(f'{($2 - $1) / $3 / 1e6:.3f}')"; }
