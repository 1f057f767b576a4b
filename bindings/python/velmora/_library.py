"""Finds and loads libvelmora.so and declares every C call's types.

ctypes guesses ``int`` for any result and argument it is not told about,
which truncates the engine handle on 64-bit machines; so every function the
package calls is declared here, and nothing else touches the library.
"""

from __future__ import annotations

import ctypes
import os
import threading
from pathlib import Path
from typing import Any, Callable, Dict, List, Optional, Tuple

from ._errors import LibraryNotFound, VelmoraError

LIBRARY_ENV = "VELMORA_LIBRARY"
_NAMES = ("libvelmora.so", "libvelmora.so.0")  # the development link, then the soname


class EngineStruct(ctypes.Structure):
    """The engine, opaque to the host."""


EngineP = ctypes.POINTER(EngineStruct)


class SoundInfoStruct(ctypes.Structure):
    _fields_ = [
        ("sampleRate", ctypes.c_uint32),
        ("channels", ctypes.c_int32),
        ("bitsPerSample", ctypes.c_int32),
        ("durationMs", ctypes.c_int32),
    ]


class EventStruct(ctypes.Structure):
    _fields_ = [
        ("type", ctypes.c_int32),
        ("soundId", ctypes.c_int32),
        ("detail", ctypes.c_int32),
        ("reserved", ctypes.c_int32),
        ("time", ctypes.c_int64),
    ]


_i32, _u32, _u8 = ctypes.c_int32, ctypes.c_uint32, ctypes.c_uint8
_PROTOTYPES: Dict[str, Tuple[Any, List[Any]]] = {
    "VLW_Initialize": (EngineP, [_u32, _u8, _u8, _i32]),
    "VLW_InitializeOn": (EngineP, [_u32, _u8, _u8, _i32, ctypes.c_char_p]),
    "VLW_ListDevices": (_i32, [ctypes.c_void_p, _i32]),
    "VLW_GetDeviceState": (_i32, [EngineP]),
    "VLW_PlaySound": (_i32, [EngineP, _u32, ctypes.c_char_p]),
    "VLW_PlaySound_cs": (_i32, [EngineP, ctypes.c_char_p]),
    "VLW_SeekSound": (_i32, [EngineP, _i32, _i32, _u8]),
    "VLW_AddLoopInfo": (_i32, [EngineP, _i32, _i32, _i32, _i32]),
    "VLW_PauseSound": (_i32, [EngineP, _i32]),
    "VLW_ResumeSound": (_i32, [EngineP, _i32]),
    "VLW_SetVolume": (_i32, [EngineP, _i32, ctypes.c_float]),
    "VLW_SetFade": (_i32, [EngineP, _i32, _i32, ctypes.c_float, ctypes.c_float]),
    "VLW_Finish": (None, [EngineP]),
    "VLW_GetLastError": (ctypes.c_char_p, []),
    "VLW_StopSound": (_i32, [EngineP, _i32]),
    "VLW_GetSoundState": (_i32, [EngineP, _i32]),
    "VLW_TellSound": (_i32, [EngineP, _i32]),
    "VLW_RenderBlocks": (_i32, [EngineP, _i32]),
    "VLW_GetDeviceName": (ctypes.c_char_p, [EngineP]),
    "VLW_GetOutputPeak": (ctypes.c_float, [EngineP, _i32]),
    "VLW_GetSoundInfo": (_i32, [EngineP, _i32, ctypes.POINTER(SoundInfoStruct)]),
    "VLW_GetBlockBytes": (_i32, [EngineP]),
    "VLW_GetQueuedBlocks": (_i32, [EngineP]),
    "VLW_GetLateBlocks": (ctypes.c_int64, [EngineP]),
    "VLW_GetMixedSoundBytes": (_i32, [EngineP]),
    "VLW_GetClippedSamples": (ctypes.c_int64, [EngineP]),
    "VLW_SetQuality": (_i32, [EngineP, _i32]),
    "VLW_PlaySoundMemory": (_i32, [EngineP, ctypes.c_void_p, _u32, ctypes.c_char_p]),
    "VLW_LoadSample": (_i32, [EngineP, ctypes.c_char_p]),
    "VLW_LoadSampleMemory": (_i32, [EngineP, ctypes.c_void_p, _u32, ctypes.c_char_p]),
    "VLW_PlaySample": (_i32, [EngineP, _i32]),
    "VLW_FreeSample": (_i32, [EngineP, _i32]),
    # Pan, groups, the master volume, events, the clock and exact starts.
    "VLW_SetPan": (_i32, [EngineP, _i32, ctypes.c_float]),
    "VLW_SetSoundGroup": (_i32, [EngineP, _i32, _i32]),
    "VLW_SetGroupVolume": (_i32, [EngineP, _i32, ctypes.c_float]),
    "VLW_PauseGroup": (_i32, [EngineP, _i32]),
    "VLW_ResumeGroup": (_i32, [EngineP, _i32]),
    "VLW_StopGroup": (_i32, [EngineP, _i32]),
    "VLW_SetMasterVolume": (_i32, [EngineP, ctypes.c_float]),
    "VLW_PollEvent": (_i32, [EngineP, ctypes.POINTER(EventStruct)]),
    "VLW_GetEventFd": (_i32, [EngineP]),
    "VLW_GetTime": (ctypes.c_int64, [EngineP]),
    "VLW_PlaySoundAt": (_i32, [EngineP, _u32, ctypes.c_char_p, ctypes.c_int64]),
    # speed and chains
    "VLW_SetPitch": (_i32, [EngineP, _i32, ctypes.c_float]),
    "VLW_QueueSound": (_i32, [EngineP, _i32, _u32, ctypes.c_char_p]),
    "VLW_QueueSample": (_i32, [EngineP, _i32, _i32]),
}


class Library:
    """The loaded library with its functions declared, as attributes named
    like the C calls (``lib.VLW_PlaySound``)."""

    def __init__(self, handle: ctypes.CDLL, where: str) -> None:
        self.handle = handle
        self.where = where
        for name, (restype, argtypes) in _PROTOTYPES.items():
            setattr(self, name, self._declare(name, restype, argtypes))

    def _declare(self, name: str, restype: Any, argtypes: List[Any]) -> Callable[..., Any]:
        try:
            function = getattr(self.handle, name)
        except AttributeError:
            return self._missing(name)
        function.restype = restype
        function.argtypes = argtypes
        return function

    def _missing(self, name: str) -> Callable[..., Any]:
        where = self.where

        def call(*_: Any) -> Any:
            raise VelmoraError(f"{where} has no {name}: the library is older than this package")

        return call

    def last_error(self) -> str:
        """Why the last failed call on this thread failed; "" after a success."""
        text = self.VLW_GetLastError()
        return text.decode("utf-8", "replace") if text else ""


_loaded: Optional[Library] = None
_loading = threading.Lock()


def _candidates_next_to_package() -> List[Path]:
    here = Path(__file__).resolve().parent
    return [here / name for name in _NAMES]


def _load() -> Library:
    looked: List[str] = []
    for path in _candidates_next_to_package():
        if path.exists():
            try:
                return Library(ctypes.CDLL(str(path)), str(path))
            except OSError as error:
                raise LibraryNotFound(f"cannot load {path}: {error}") from None
    looked.append(f"next to the package ({_candidates_next_to_package()[0].parent}): none there")

    configured = os.environ.get(LIBRARY_ENV)
    if configured:
        # A library asked for by name must be the one used: falling back to
        # another copy would hide a wrong setting.
        try:
            return Library(ctypes.CDLL(configured), configured)
        except OSError as error:
            raise LibraryNotFound(f"cannot load {LIBRARY_ENV}={configured}: {error}") from None
    looked.append(f"{LIBRARY_ENV}: not set")

    reasons = []
    for name in _NAMES:
        try:
            return Library(ctypes.CDLL(name), name)
        except OSError as error:
            reasons.append(str(error))
    looked.append("the system's loader: " + "; ".join(reasons))
    raise LibraryNotFound(
        "cannot find libvelmora.so; looked " + ", ".join(looked)
        + f" (set {LIBRARY_ENV} to the library's path, e.g. build/libvelmora.so)"
    )


def library() -> Library:
    """The library, loaded on first use; raises LibraryNotFound with every
    place looked at when it cannot be found."""
    global _loaded
    with _loading:
        if _loaded is None:
            _loaded = _load()
        return _loaded
