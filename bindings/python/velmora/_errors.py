"""The exceptions the package raises for the library's failures."""

from __future__ import annotations

import errno as _errno
import os
from typing import Optional


class VelmoraError(Exception):
    """A call into the engine failed; ``message`` is the library's own text,
    without the blanks some of its messages begin with."""

    def __init__(self, message: str) -> None:
        message = message.strip()
        super().__init__(message)
        self.message = message

    def __str__(self) -> str:
        return self.message


class SoundNotFound(VelmoraError):
    """The sound id names no sound: it ended, was stopped, or never played."""


class SoundFileNotFound(VelmoraError, FileNotFoundError):
    """The file to play does not exist. Also a ``FileNotFoundError``, so
    scripts that handle missing files the usual way catch it too."""

    def __init__(self, message: str, filename: str) -> None:
        VelmoraError.__init__(self, message)
        self.errno = _errno.ENOENT
        self.strerror = os.strerror(_errno.ENOENT)
        self.filename = filename


class LibraryNotFound(VelmoraError, ImportError):
    """libvelmora.so could not be loaded from any of the places looked at."""


INVALID_SOUND_ID = "Invalid Sound-Id"
_OPEN_FAILED = "Cannot open or create file"


def error_for(message: str, path: Optional[str] = None) -> VelmoraError:
    """The exception for a failure the library described with ``message``;
    ``path`` is the file a play call was given, if any."""
    text = message.strip()
    if text.startswith(INVALID_SOUND_ID):
        return SoundNotFound(message)
    if path is not None and text.startswith(_OPEN_FAILED):
        reason = os.strerror(_errno.ENOENT)
        if text.endswith(reason) or not os.path.lexists(path):
            return SoundFileNotFound(message, path)
    return VelmoraError(message)
