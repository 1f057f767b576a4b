"""Sounds from memory: file images, NumPy arrays, and samples decoded once.

NumPy is imported only when an array is given, so the package works
without it for everything else.
"""

from __future__ import annotations

import ctypes
import os
import struct
from typing import TYPE_CHECKING, Any, Optional, Tuple, Union

from ._errors import VelmoraError

if TYPE_CHECKING:  # pragma: no cover
    from ._engine import Engine, Sound

ImageLike = Union[bytes, bytearray, memoryview]

_UINT32_MAX = 2**32 - 1
_NO_READER = "(WAVE and Ogg Vorbis are played)"


def is_image(source: Any) -> bool:
    """True for what is played as a file image rather than opened by name: a
    bytearray or memoryview, or bytes holding a NUL byte (every sound file's
    header has one; a path never does, so bytes paths keep working)."""
    if isinstance(source, (bytearray, memoryview)):
        return True
    return isinstance(source, bytes) and b"\0" in source


def is_array(source: Any) -> bool:
    """True for a NumPy array, recognised without importing NumPy."""
    return type(source).__module__ == "numpy" and hasattr(source, "dtype")


def wav_image(samples: Any, rate: Any) -> bytes:
    """A 16-bit PCM WAVE file image of an int16 or float32 array of shape
    (frames,) or (frames, channels) with 1 or 2 channels. float32 samples
    (-1.0 to 1.0) are scaled by 32767, rounded to the nearest (ties to even)
    and saturated at +-32767."""
    import numpy as np

    if isinstance(rate, bool) or not isinstance(rate, int):
        raise TypeError(f"rate must be an int, not {type(rate).__name__}")
    if not 1 <= rate <= _UINT32_MAX:
        raise ValueError(f"rate must be between 1 and {_UINT32_MAX}, not {rate}")
    if samples.ndim == 1:
        samples = samples.reshape(-1, 1)
    if samples.ndim != 2 or samples.shape[1] not in (1, 2):
        raise ValueError(f"the array must be frames x 1 or 2 channels, not shape {samples.shape}")
    if samples.dtype == np.float32:
        samples = np.clip(np.rint(samples * np.float32(32767)), -32767, 32767)
    elif samples.dtype != np.int16:
        raise TypeError(f"the array must be int16 or float32, not {samples.dtype}")
    data = np.ascontiguousarray(samples, dtype="<i2").tobytes()
    channels = samples.shape[1]
    if len(data) > _UINT32_MAX - 44:
        raise ValueError("the array is too long for one sound")
    header = b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVE"
    header += b"fmt " + struct.pack("<IHHIIHH", 16, 1, channels, rate, rate * channels * 2,
                                    channels * 2, 16)
    return header + b"data" + struct.pack("<I", len(data)) + data


def _type_arg(kind: Optional[str]) -> Optional[bytes]:
    if kind is None:
        return None
    if not isinstance(kind, str):
        raise TypeError(f"type must be a str, not {type(kind).__name__}")
    if "\0" in kind:
        raise ValueError("type must not contain a NUL character")
    return kind.encode("utf-8")


def image_args(source: Any, kind: Optional[str], rate: Any) -> Tuple[Any, int, Optional[bytes], Any]:
    """(address, size, type, keep-alive) for a memory call, from an image or
    an array; the keep-alive object must outlive the call."""
    if is_array(source):
        if rate is None:
            raise TypeError("playing an array needs its rate: rate=44100")
        source, kind = wav_image(source, rate), ".wav"
    elif rate is not None:
        raise TypeError("rate is given for arrays only")
    if isinstance(source, bytes):  # passed in place: ctypes points at its bytes
        if len(source) > _UINT32_MAX:
            raise ValueError("the image is larger than 4 GiB")
        return source, len(source), _type_arg(kind), source
    view = memoryview(source).cast("B")
    if view.nbytes > _UINT32_MAX:
        raise ValueError("the image is larger than 4 GiB")
    if view.readonly:
        data = bytes(view)
        return data, len(data), _type_arg(kind), data
    buffer = (ctypes.c_char * view.nbytes).from_buffer(view)
    return ctypes.addressof(buffer), view.nbytes, _type_arg(kind), buffer


class Sample:
    """A sound decoded once, whole, into the engine's memory, made by
    :meth:`Engine.load_sample`. :meth:`play` starts a sound from it with no
    file access and no decoding, as often as wanted; each renders exactly as
    the sound from its file. :meth:`free` (or leaving a ``with`` block) lets
    it go: sounds already playing it play on to their end. The engine's end
    frees every sample."""

    def __init__(self, engine: "Engine", sample_id: int, name: str) -> None:
        self.engine = engine
        self.id = sample_id
        self.name = name
        self._freed = False

    def __repr__(self) -> str:
        state = " freed" if self._freed else ""
        return f"<velmora.Sample {self.id} {self.name!r}{state}>"

    def play(self) -> "Sound":
        """Starts a new sound from the sample; it is mixed from the next block on."""
        from ._engine import Sound

        engine = self.engine
        with engine._lock:
            if self._freed:
                raise VelmoraError("The sample is freed")
            sound_id = engine._checked(engine._lib.VLW_PlaySample, self.id)
            engine._track(sound_id)
        return Sound(engine, sound_id, self.name)

    def _queue_after(self, sound_id: int) -> int:
        """A new sound of the sample queued after sound_id's chain; its id.
        The engine's lock is held."""
        engine = self.engine
        if self._freed:
            raise VelmoraError("The sample is freed")
        queued = engine._checked(engine._lib.VLW_QueueSample, sound_id, self.id)
        engine._track(queued)
        return queued

    def free(self) -> None:
        """Frees the sample once no sound plays it. Calling it again, or
        after the engine has finished, does nothing."""
        engine = self.engine
        with engine._lock:
            if self._freed or engine.closed:
                self._freed = True
                return
            engine._checked(engine._lib.VLW_FreeSample, self.id)
            self._freed = True

    def __enter__(self) -> "Sample":
        return self

    def __exit__(self, *_: Any) -> None:
        self.free()


def load_sample(engine: "Engine", source: Any, kind: Optional[str], rate: Any) -> Sample:
    """The work of :meth:`Engine.load_sample`."""
    lib = engine._lib
    with engine._lock:
        if is_image(source) or is_array(source):
            address, size, type_arg, keep = image_args(source, kind, rate)
            sample_id = engine._checked(lib.VLW_LoadSampleMemory, address, size, type_arg)
            del keep
            name = "memory image"
        else:
            if rate is not None or kind is not None:
                raise TypeError("type and rate are given for images and arrays only")
            encoded = os.fsencode(os.fspath(source))
            if b"\0" in encoded:
                raise ValueError("path must not contain a NUL character")
            name = os.fsdecode(encoded)
            sample_id = engine._checked(lib.VLW_LoadSample, encoded, path=name)
        if sample_id == 0:
            raise VelmoraError(lib.last_error() or f"No reader for {name!r} {_NO_READER}")
    return Sample(engine, sample_id, name)


def play_image(engine: "Engine", source: Any, kind: Optional[str], rate: Any) -> "Sound":
    """The work of :meth:`Engine.play` for an image or an array."""
    from ._engine import Sound

    lib = engine._lib
    with engine._lock:
        address, size, type_arg, keep = image_args(source, kind, rate)
        sound_id = engine._checked(lib.VLW_PlaySoundMemory, address, size, type_arg)
        del keep
        if sound_id == 0:
            raise VelmoraError(lib.last_error() or f"No reader for the data {_NO_READER}")
        engine._track(sound_id)
    return Sound(engine, sound_id, "memory image")
