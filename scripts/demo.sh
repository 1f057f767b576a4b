#!/usr/bin/env bash
# The main job: installs the dependencies, builds everything, makes the demo
# (a plucked phrase as WAVE, a chord pad as Ogg Vorbis) and plays the two
# together on the default sound device, the pad fading in, looping and fading
# out. Where no sound device can be opened it renders the demo to demo/demo.wav.
# Only the library, the player and the demo maker are built, their build lines
# kept in a log unless the build fails.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc 2>/dev/null || echo 2)
log=build/demo-build.log
mkdir -p build
echo "Building the library and the player (build lines in $log)"
if ! { cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
    cmake --build build -j "$jobs" --target velmora vlwplay vlwdemo; } >"$log" 2>&1; then
    tail -n 40 "$log" >&2
    echo "demo: the build failed; the whole log is in $log" >&2
    exit 1
fi
build/tools/vlwdemo demo

# The pad is four seconds, 80 blocks of 50 ms: a loop end at 4000 ms jumps
# back on the block where its data runs out, so the loop has no seam.
scene=(
    --fade 3000,0,0.7 --loop 4000,0,3 --fade 4000,0.7,0,12000 demo/pad.ogg
    --at 2000 demo/phrase.wav
    --at 9000 --volume 0.6 demo/phrase.wav
)

# A moment's probe: can ALSA's default device be opened at all?
if build/tools/vlwplay -q --device alsa:default --duration 0 demo/pad.ogg 2>/dev/null; then
    echo "Playing the demo (Ctrl-C stops it)"
    build/tools/vlwplay "${scene[@]}"
else
    echo "No sound device could be opened here; rendering the demo to a file instead."
    build/tools/vlwplay -q -o demo/demo.wav "${scene[@]}"
    echo "The demo is in $(pwd)/demo/demo.wav ($(( $(stat -c %s demo/demo.wav) / 176400 )) s, 44100 Hz stereo)."
fi
