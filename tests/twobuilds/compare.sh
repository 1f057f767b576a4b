#!/usr/bin/env bash
# Renders the same scenes with the Linux library and with the DLL under Wine,
# from the same input files, and compares the two builds' output: WAVE scenes
# byte for byte, Ogg scenes (decoded by two builds of libvorbis) within LIMIT.
#   compare.sh LINUX_RENDERER WINDOWS_RENDERER WORK_DIR LIMIT
set -euo pipefail
linux=$1 windows=$2 work=$3 limit=$4
rm -rf "$work"
mkdir -p "$work/in" "$work/linux" "$work/windows"
"$linux" inputs "$work/in"
"$linux" render "$work/in" "$work/linux"
wine "$windows" render "$work/in" "$work/windows"
status=0
count=0
for rendered in "$work"/linux/*.wav; do
    name=$(basename "$rendered")
    count=$((count + 1))
    case $name in
        ogg*) "$linux" compare "$rendered" "$work/windows/$name" "$limit" || status=1 ;;
        *)
            if cmp -s "$rendered" "$work/windows/$name"; then
                echo "$name: identical"
            else
                echo "$name: the builds differ"
                status=1
            fi
            ;;
    esac
done
[[ $count -gt 0 ]] || { echo "no scene was rendered"; exit 1; }
exit $status
