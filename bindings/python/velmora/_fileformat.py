"""The output format a file suggests, read from its header: a WAVE file's
own, an Ogg file's rate and channels with 16 bits."""

from __future__ import annotations

import struct
from typing import Optional, Tuple

Format = Tuple[int, int, int]  # rate, channels, bits

_HEAD_BYTES = 64 * 1024
_DEFAULT: Format = (44100, 2, 16)


def _fit(rate: int, channels: int, bits: int) -> Format:
    return rate, 2 if channels >= 2 else 1, 8 if bits == 8 else 16


def _wave(head: bytes) -> Optional[Format]:
    at = 12
    while at + 8 <= len(head):
        chunk_id, size = head[at:at + 4], struct.unpack_from("<I", head, at + 4)[0]
        if chunk_id == b"fmt ":
            if size < 16 or at + 8 + 16 > len(head):
                return None
            _, channels, rate, _, _, bits = struct.unpack_from("<HHIIHH", head, at + 8)
            return _fit(rate, channels, bits) if rate and channels else None
        at += 8 + size + (size & 1)
    return None


def _ogg(head: bytes) -> Optional[Format]:
    if len(head) < 27:
        return None
    packet = 27 + head[26]
    ident = head[packet:packet + 16]
    if len(ident) < 16 or ident[:7] != b"\x01vorbis":
        return None
    channels, rate = ident[11], struct.unpack_from("<I", ident, 12)[0]
    return _fit(rate, channels, 16) if rate and channels else None


def file_format(path: str) -> Format:
    """The format to play path in; 44100 Hz, 2 channels, 16 bits when its
    header cannot be read."""
    try:
        with open(path, "rb") as f:
            head = f.read(_HEAD_BYTES)
    except OSError:
        return _DEFAULT
    found = None
    if head[:4] == b"RIFF" and head[8:12] == b"WAVE":
        found = _wave(head)
    elif head[:4] == b"OggS":
        found = _ogg(head)
    return found or _DEFAULT
