#!/usr/bin/env bash
# Runs the arm64 build's tests (scripts/build-arm64.sh) under qemu-user: CTest
# starts each test program, and the player tests the player, through the
# emulator the toolchain file names. qemu shows behaviour and bytes, not
# speed. Extra arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ ! -f build-arm64/CTestTestfile.cmake ]]; then
    echo "test-arm64: no arm64 build; run scripts/build-arm64.sh first" >&2
    exit 1
fi
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}

# ALSA's configuration without the host's hooks, whose plugin modules the
# arm64 library cannot load.
bash scripts/alsa-conf.sh build-arm64/alsa.conf </dev/null
export ALSA_CONFIG_PATH=$PWD/build-arm64/alsa.conf

# Left out here:
# - the install test builds a consumer with the host's compiler, which cannot
#   link the arm64 library;
# - the Ogg cross-check against the host's sox: libvorbis rounds its float
#   samples to 16 bits differently per architecture (1 LSB on arm64);
# - the decoding readers' cross-checks against the host's mpg123 and opusdec,
#   for the same reason: libmpg123 and libopus decode in floats, and the
#   arm64 builds round a few samples differently from the host's tools;
# - the 100,000 play/stop cycles, minutes under emulation (the 10,000-sound
#   resource test stays);
# - the low address-space limit: the emulator maps its own memory inside the
#   same limit, so the limit starves qemu rather than the library.
skip='^(Install\.PkgConfigAndFindPackage|ExternalFilesTest\.OggFileOfOggencDecodesAsSoxDecodesIt'
skip+='|Resources\.PlayAndStopCyclesLeaveDescriptorsAndMemoryWhereTheyWere'
skip+='|OggLowMemory\.LowAddressSpaceRefusesSoundsInsteadOfCrashing'
skip+='|DecodedReaders\.EverySampleIsTheReferenceDecodersCutToTheOutputWidth'
skip+='|DecodedReaders\.SeeksTellAndLoopsCountFramesAsForWave'
skip+='|DecodedRender\.SoundsRenderAsTheReferenceDecodersWaveOfThem)$'
ctest --test-dir build-arm64 --output-on-failure -j "$jobs" -E "$skip" "$@"
