#!/usr/bin/env bash
# Writes an ALSA configuration for a foreign-architecture test run to FILE:
# the system's alsa.conf without its hooks, then any lines given on stdin.
# The hooks load /etc/alsa/conf.d and the user's .asoundrc, whose plugin
# modules (the PulseAudio one, once pulseaudio is installed) exist for the
# host's architecture only; a 32-bit or arm64 libasound fails every open when
# a hook's module is missing. Point ALSA_CONFIG_PATH at FILE.
#   scripts/alsa-conf.sh FILE < EXTRA
set -euo pipefail
out=$1
awk '/^@hooks \[/ { skip = 1 } !skip { print } skip && /^\]/ { skip = 0 }' \
    /usr/share/alsa/alsa.conf >"$out"
[ -t 0 ] || cat >>"$out"
