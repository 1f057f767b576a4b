#!/usr/bin/env bash
# The benchmark scene rendered by two peer libraries from Debian's packages,
# OpenAL Soft (its loopback device, point resampler) and SDL2_mixer (on SDL's
# disk driver without delay), beside ours (the offline device through the C
# interface, best path and SSE2 path): instructions per voice-second counted by
# callgrind as the difference between two voice counts, 44100 Hz 16-bit
# stereo, 50 ms blocks.
#   bench/peers.sh [BUILD_DIR]        default: build-rel (a Release build)
# Installs the peers' development packages with apt-get when they are missing.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-rel}
scene=$build/bench/bench_scene
[ -x "$scene" ] || { echo "no $scene: see bench/README.md" >&2; exit 1; }

need=()
for pkg in libopenal-dev libsdl2-mixer-dev valgrind; do
    dpkg -s "$pkg" >/dev/null 2>&1 || need+=("$pkg")
done
if [ ${#need[@]} -gt 0 ]; then
    apt-get install -y -o DPkg::Lock::Timeout=900 "${need[@]}" >/dev/null ||
        { apt-get update -o DPkg::Lock::Timeout=900 >/dev/null &&
          apt-get install -y -o DPkg::Lock::Timeout=900 "${need[@]}" >/dev/null; }
fi

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cc -O2 -o "$dir/openal_scene" bench/peers/openal_scene.c $(pkg-config --cflags --libs openal)
cc -O2 -o "$dir/sdlmixer_scene" bench/peers/sdlmixer_scene.c $(pkg-config --cflags --libs SDL2_mixer)
printf '[general]\nresampler = point\n' >"$dir/alsoft.conf"
"$scene" "$dir" make

# Instructions of one run.
count() {
    valgrind --tool=callgrind --callgrind-out-file="$dir/cg.out" "$@" 2>&1 |
        sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}

seconds=5
low=4
high=36
# Millions of instructions per voice-second between the two voice counts;
# the command's voice count is the word VOICES.
marginal() {
    local a b
    a=$(count "${@/VOICES/$low}")
    b=$(count "${@/VOICES/$high}")
    python3 -c "print(f'{($b - $a) / ($high - $low) / $seconds / 1e6:.3f}')"
}
ours() { marginal "$scene" "$dir" render "$1" VOICES $seconds "$2"; }
ours_sse2() { VELMORA_KERNELS=sse2 marginal "$scene" "$dir" render "$1" VOICES $seconds "$2"; }
openal() { ALSOFT_CONF=$dir/alsoft.conf marginal "$dir/openal_scene" "$1" VOICES $seconds "$2"; }
sdlmixer() {
    SDL_AUDIODRIVER=disk SDL_DISKAUDIODELAY=0 SDL_DISKAUDIOFILE=/dev/null \
        marginal "$dir/sdlmixer_scene" "$1" VOICES $seconds "$2"
}
ratio() { python3 -c "print(f'{$1 / $2:.2f}x')"; }

printf '%-34s %8s %8s %10s %8s %10s %8s\n' "M instructions per voice-second" ours "ours sse2" \
    "OpenAL" "ours/AL" "SDL_mixer" "ours/SDL"
for case in "wav 0.25" "wav 0.3" "wav 1.0" "mono22 0.25"; do
    set -- $case
    file=$dir/voice.wav
    [ "$1" = mono22 ] && file=$dir/voice22m.wav
    o=$(ours "$1" "$2")
    s=$(ours_sse2 "$1" "$2")
    a=$(openal "$file" "$2")
    if [ "$1" = wav ]; then
        m=$(sdlmixer "$file" "$2")
        mr=$(ratio "$o" "$m")
    else
        m="-"  # SDL2_mixer converts a chunk to the output format when it loads it
        mr="-"
    fi
    label="44.1 kHz stereo WAV, volume $2"
    [ "$1" = mono22 ] && label="22.05 kHz mono WAV, volume $2"
    printf '%-34s %8s %8s %10s %8s %10s %8s\n' "$label" "$o" "$s" "$a" "$(ratio "$o" "$a")" "$m" "$mr"
done
