#!/usr/bin/env bash
# The benchmark scene rendered by three peer libraries from Debian's packages,
# OpenAL Soft (its loopback device, point resampler), SDL2_mixer and FAudio
# (both on SDL's disk driver without delay), beside ours (the offline device
# through the C interface; best path, and SSE2 path for instructions), 44100 Hz
# 16-bit stereo, 50 ms blocks (FAudio in its own quantum):
# - instructions per voice-second counted by callgrind, the difference between
#   two voice counts (4 and 36, 5 s), so start-up and file set-up cancel;
# - CPU time (user + system, from /usr/bin/time) per voice-second, the
#   difference between 64 and 256 voices over CPU_SECONDS (default 20) of
#   audio, the median of CPU_ROUNDS (default 5) rounds that run every library
#   in turn, so a slower or busier spell of the machine hits them all alike.
#   bench/peers.sh [BUILD_DIR]        default: build-rel (a Release build)
# Installs the peers' development packages with apt-get when they are missing.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-rel}
scene=$build/bench/bench_scene
[ -x "$scene" ] || { echo "no $scene: see bench/README.md" >&2; exit 1; }

need=()
for pkg in libopenal-dev libsdl2-mixer-dev libfaudio-dev valgrind time; do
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
cc -O2 -o "$dir/faudio_scene" bench/peers/faudio_scene.c $(pkg-config --cflags --libs FAudio sdl2)
printf '[general]\nresampler = point\n' >"$dir/alsoft.conf"
"$scene" "$dir" make
export ALSOFT_CONF=$dir/alsoft.conf SDL_AUDIODRIVER=disk SDL_DISKAUDIODELAY=0 \
    SDL_DISKAUDIOFILE=/dev/null

# One library's command for a scene: KIND VOLUME VOICES SECONDS.
file_of() {
    case $1 in
        mono22) echo "$dir/voice22m.wav" ;;
        wav48) echo "$dir/voice48.wav" ;;
        *) echo "$dir/voice.wav" ;;
    esac
}
# One library's command for a scene, into cmd: LIB KIND VOLUME VOICES SECONDS.
command_for() {
    case $1 in
        ours | ours_sse2) cmd=("$scene" "$dir" render "$2" "$4" "$5" "$3") ;;
        *) cmd=("$dir/${1}_scene" "$(file_of "$2")" "$4" "$5" "$3") ;;
    esac
}
# Runs HOW (count or cpu) on a library's command; the SSE2 row asks for it
# in the environment, so the measured program is still the scene itself.
measure() {
    local how=$1 lib=$2
    shift 2
    command_for "$lib" "$@"
    if [ "$lib" = ours_sse2 ]; then
        VELMORA_KERNELS=sse2 "$how" "${cmd[@]}"
    else
        "$how" "${cmd[@]}"
    fi
}
# SDL2_mixer converts a chunk to the output format when it loads it, so it
# has only the 44.1 kHz rows.
runs() { [ "$1" != sdlmixer ] || [ "$2" = wav ]; }

# Instructions of one run.
count() {
    valgrind --tool=callgrind --callgrind-out-file="$dir/cg.out" "$@" 2>&1 |
        sed -n 's/.*Collected : \([0-9]*\).*/\1/p' 
}
# CPU seconds (user + system) of one run.
cpu() {
    /usr/bin/time -f '%U %S' -o "$dir/time" "$@" >/dev/null 2>&1
    awk '{ print $1 + $2 }' "$dir/time"
}
ratio() { python3 -c "print(f'{$1 / $2:.2f}x')"; }

cases=("wav 0.25" "wav 0.3" "wav 1.0" "mono22 0.25" "wav48 0.3")
label() {
    case $1 in
        mono22) echo "22.05 kHz mono WAV, volume $2" ;;
        wav48) echo "48 kHz stereo WAV, volume $2" ;;
        *) echo "44.1 kHz stereo WAV, volume $2" ;;
    esac
}

seconds=5
low=4
high=36
printf '%-34s %8s %9s %8s %8s %9s %8s %8s %8s\n' "M instructions per voice-second" ours \
    "ours sse2" OpenAL ours/AL SDL_mixer ours/SDL FAudio ours/FA
for c in "${cases[@]}"; do
    set -- $c
    line=()
    for lib in ours ours_sse2 openal sdlmixer faudio; do
        if runs "$lib" "$1"; then
            a=$(measure count "$lib" "$1" "$2" $low $seconds)
            b=$(measure count "$lib" "$1" "$2" $high $seconds)
            line+=("$(python3 -c "print(f'{($b - $a) / ($high - $low) / $seconds / 1e6:.3f}')")")
        else
            line+=("-")
        fi
    done
    sdl_ratio="-"
    [ "${line[3]}" = "-" ] || sdl_ratio=$(ratio "${line[0]}" "${line[3]}")
    printf '%-34s %8s %9s %8s %8s %9s %8s %8s %8s\n' "$(label "$1" "$2")" "${line[0]}" \
        "${line[1]}" "${line[2]}" "$(ratio "${line[0]}" "${line[2]}")" "${line[3]}" "$sdl_ratio" \
        "${line[4]}" "$(ratio "${line[0]}" "${line[4]}")"
done

rounds=${CPU_ROUNDS:-5}
cpu_seconds=${CPU_SECONDS:-20}
cpu_low=64
cpu_high=256
echo
printf '%-34s %8s %8s %8s %9s %8s %8s %8s\n' "CPU us per voice-second (median)" ours OpenAL ours/AL \
    SDL_mixer ours/SDL FAudio ours/FA
for c in "${cases[@]}"; do
    set -- $c
    libs=(ours openal sdlmixer faudio)
    : >"$dir/samples"
    for ((r = 0; r < rounds; ++r)); do
        for lib in "${libs[@]}"; do
            runs "$lib" "$1" || continue
            a=$(measure cpu "$lib" "$1" "$2" $cpu_low "$cpu_seconds")
            b=$(measure cpu "$lib" "$1" "$2" $cpu_high "$cpu_seconds")
            echo "$lib $a $b" >>"$dir/samples"
        done
    done
    medians=$(python3 - "$dir/samples" $((cpu_high - cpu_low)) "$cpu_seconds" <<'PY'
import statistics, sys
runs = {}
for line in open(sys.argv[1]):
    lib, a, b = line.split()
    runs.setdefault(lib, []).append((float(b) - float(a)) / int(sys.argv[2]) / int(sys.argv[3]) * 1e6)
print(" ".join(f"{statistics.median(runs[l]):.1f}" if l in runs else "-"
               for l in ("ours", "openal", "sdlmixer", "faudio")))
PY
)
    set -- $c $medians
    sdl_ratio="-"
    [ "$5" = "-" ] || sdl_ratio=$(ratio "$3" "$5")
    printf '%-34s %8s %8s %8s %9s %8s %8s %8s\n' "$(label "$1" "$2")" "$3" "$4" "$(ratio "$3" "$4")" \
        "$5" "$sdl_ratio" "$6" "$(ratio "$3" "$6")"
done
