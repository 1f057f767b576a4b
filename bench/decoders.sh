#!/usr/bin/env bash
# Instructions per voice-second of each decoding reader's voice (decoding and
# mixing, through the C interface on the offline device, volume 1.0) beside
# its library's own decode loop of the same file into 16-bit samples, counted
# by callgrind; each figure is the difference between two runs, so start-up
# and file set-up cancel. Two voices of the tone already saturate the mix, so the
# clipped-sample count of a saturated block cancels too.
#   bench/decoders.sh [BUILD_DIR]        default: build-rel (a Release build)
set -euo pipefail
source "$(dirname "$0")/lib.sh"

seconds=4
low=2
high=6
units=$(((high - low) * seconds))
# What any voice costs beyond its decoding: a WAVE voice at the output format.
wav=$(per "$(count render wav $low $seconds 1.0)" "$(count render wav $high $seconds 1.0)" $units)
printf 'WAVE voice at the output format, volume 1.0: %s M per voice-second\n' "$wav"
printf '%-8s %10s %12s %8s %22s\n' kind "voice M/s" "library M/s" ratio "(voice - WAVE) / lib"
for kind in flac wav24 mp3 opus; do
    voice=$(per "$(count render $kind $low $seconds 1.0)" "$(count render $kind $high $seconds 1.0)" $units)
    bare=$(per "$(count bare $kind $low $seconds)" "$(count bare $kind $high $seconds)" $units)
    printf '%-8s %10s %12s %8s %22s\n' $kind "$voice" "$bare" \
        "$(python3 -c "print(f'{$voice / $bare:.3f}x')")" \
        "$(python3 -c "print(f'{($voice - $wav) / $bare:.3f}x')")"
done
