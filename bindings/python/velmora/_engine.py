"""Engine and Sound: the engine's C interface as Python objects."""

from __future__ import annotations

import contextlib
import ctypes
import enum
import os
import signal
import threading
import time
import warnings
import weakref
from dataclasses import dataclass
from typing import Any, Callable, Dict, Iterator, List, Optional, Set, Union

from ._errors import INVALID_SOUND_ID, SoundNotFound, VelmoraError, error_for
from ._library import EngineP, Library, SoundInfoStruct, library
from . import _controls, _memory

PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

LOOP_TO_END = 0x7FFFFFFF  #: loop end: jump back when the data is exhausted
LOOP_FOREVER = 0x7FFFFFFF  #: loop count: endless

_DEVICE_ENV = "VELMORA_DEVICE"
_DEFAULT_DEVICE_FAILURE = "Cannot open ALSA device"  # the library's message when it cannot
_QUALITIES = {"exact": 0, "high": 1}  # VLW_QUALITY_EXACT, VLW_QUALITY_HIGH
_POLL_SECONDS = 0.01
_PRUNE_AT = 64
_INT32 = (-(2**31), 2**31 - 1)


class SoundState(enum.IntEnum):
    """What the engine says of a sound id."""

    NONE = 0  #: no such sound: ended, stopped, or never played
    PLAYING = 1
    PAUSED = 2

    def __str__(self) -> str:
        # An IntEnum prints as its number from Python 3.11 on; a state reads better by name.
        return f"{type(self).__name__}.{self.name}"


@dataclass(frozen=True)
class Device:
    """An output device an engine can be started on."""

    name: str  #: as ``Engine(device=...)`` and ``VELMORA_DEVICE`` take it
    description: str


def devices() -> List[Device]:
    """The devices an engine can be started on: ``default`` and ``null``
    first, then the sound server's sinks (``pulse``, ``pulse:SINK``) when a
    server answers and ALSA's PCMs (``alsa:NAME``)."""
    lib = library()
    size = lib.VLW_ListDevices(None, 0)
    while True:
        if size <= 0:
            raise error_for(lib.last_error() or "Cannot list the devices")
        buffer = ctypes.create_string_buffer(size)
        needed = lib.VLW_ListDevices(buffer, size)
        if needed == size:
            break
        size = needed  # the list changed in between: a device came or went
    listed = []
    for line in buffer.value.decode("utf-8", "replace").splitlines():
        name, _, description = line.partition("\t")
        listed.append(Device(name, description))
    return listed


def _default_device() -> str:
    """The sound server's default sink when a server answers, else ALSA's default."""
    return "pulse" if any(d.name == "pulse" for d in devices()) else "alsa:default"


@dataclass(frozen=True)
class SoundInfo:
    """A sound's own format and length, as read from its file."""

    rate: int
    channels: int
    bits: int
    duration_ms: int


def _whole(name: str, value: Any, low: int, high: int) -> int:
    """value as an int that fits the C argument, else ValueError/TypeError:
    ctypes would otherwise wrap it silently (channels=258 would become 2)."""
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"{name} must be an int, not {type(value).__name__}")
    if not low <= value <= high:
        raise ValueError(f"{name} must be between {low} and {high}, not {value}")
    return value


def _int32(name: str, value: Any) -> int:
    return _whole(name, value, *_INT32)


def _gain(name: str, value: Any) -> float:
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise TypeError(f"{name} must be a number, not {type(value).__name__}")
    return float(value)


def _stored(gain: float) -> float:
    """The volume the engine keeps for gain: a negative or NaN one is 0."""
    return gain if gain >= 0.0 else 0.0  # NaN compares false


_QUALITY_ENV = "VELMORA_QUALITY"


def _file_name(path: Any) -> "tuple[bytes, str]":
    """A path as the C calls take it, and as messages show it."""
    name = os.fsencode(os.fspath(path))
    if b"\0" in name:
        raise ValueError("path must not contain a NUL character")
    return name, os.fsdecode(name)


def _quality_code(quality: Any) -> int:
    if not isinstance(quality, str):
        raise TypeError(f"quality must be a str, not {type(quality).__name__}")
    if quality not in _QUALITIES:
        raise ValueError(f"quality must be 'exact' or 'high', not {quality!r}")
    return _QUALITIES[quality]


def _finish(lib: Library, handle: Any) -> None:
    lib.VLW_Finish(handle)


# Signals a fault raises in the thread that caused it: never held back.
_FAULTS = {getattr(signal, name) for name in ("SIGSEGV", "SIGBUS", "SIGFPE", "SIGILL", "SIGTRAP",
                                               "SIGSYS", "SIGABRT") if hasattr(signal, name)}


@contextlib.contextmanager
def _signals_held() -> Iterator[None]:
    """Holds the host's signals back from the calling thread while the
    engine starts. A KeyboardInterrupt raised between VLW_Initialize's return
    and the handle's keeping would leave the engine running with nobody to
    finish it; held, the signal arrives once the finalizer is in place. The
    engine's threads start inside and keep the mask, so the host's signals
    go to the host's threads, never to a real-time audio thread."""
    if not hasattr(signal, "pthread_sigmask"):
        yield
        return
    previous = signal.pthread_sigmask(signal.SIG_BLOCK, set(signal.valid_signals()) - _FAULTS)
    try:
        yield
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, previous)


class Engine:
    """The sound engine: one output format, one device, any number of sounds.

    ``rate``, ``channels`` (1 or 2) and ``bits`` (8 or 16) are the output
    format; ``block_ms`` the length of one mixed block in milliseconds (a
    negative number is the negated block size in bytes). ``device`` picks
    the output for this engine: ``"offline:out.wav"`` renders into a WAV file,
    block by block through :meth:`render`; ``"null"`` plays nothing in real
    time; ``"pulse"`` plays on the sound server's default sink (and follows
    it), ``"pulse:SINK"`` on that sink, ``"alsa:NAME"`` on that ALSA device
    (:func:`devices` lists them). Without it the ``VELMORA_DEVICE``
    environment variable decides (it is read, never changed); when neither
    names a device (or names ``"default"``), the engine plays on the sound
    server's default sink when a server answers, else on ALSA's default
    device, and raises VelmoraError with ALSA's reason when there is none,
    rather than playing silently into the null device as the C library's
    own default does.
    ``quality`` is the mixing mode: ``"exact"`` mixes as the engine always
    has, byte for byte; ``"high"`` ramps volume changes per sample, loops
    at the exact sample, converts rates band-limited, folds stereo to mono
    as the mean and saturates the mix once. Without it ``VELMORA_QUALITY``
    decides (``exact`` when unset); :attr:`quality` changes it while
    sounds play.

    One engine runs per process at a time. Use it as a context manager, or
    call :meth:`close`; an engine that is garbage-collected or still open at
    exit is finished then.

    Every time the package takes or gives is in milliseconds (``block_ms``,
    fades, seeks, loops, ``wait(timeout_ms=)``, positions and durations);
    the one value in seconds says so in its name (:attr:`block_seconds`).
    """

    def __init__(
        self,
        rate: int = 44100,
        channels: int = 2,
        bits: int = 16,
        block_ms: int = 50,
        device: Optional[str] = None,
        quality: Optional[str] = None,
    ) -> None:
        """Starts the engine and its audio thread on the device.

        rate: output sample rate in Hz; channels: 1 or 2; bits: 8 or 16.
        block_ms: one mixed block in milliseconds, or the negated size in bytes.
        device: a ``VELMORA_DEVICE`` value for this engine only (``"null"``,
        ``"offline:PATH"``, ``"alsa:NAME"``); None or ``"default"``: ALSA's
        default device, and VelmoraError with ALSA's reason when it cannot
        be opened. quality: ``"exact"`` or ``"high"`` (None: ``VELMORA_QUALITY``).
        Raises VelmoraError with the library's message when the engine
        cannot start, ValueError or TypeError for arguments the C call
        cannot take.
        """
        self._lib = library()
        self._lock = threading.RLock()
        self._handle: Any = None
        self.rate = _whole("rate", rate, 0, 2**32 - 1)
        self.channels = _whole("channels", channels, 0, 255)
        self.bits = _whole("bits", bits, 0, 255)
        self.block_ms = _int32("block_ms", block_ms)
        if device is not None and not isinstance(device, str):
            raise TypeError(f"device must be a str, not {type(device).__name__}")
        if device is not None and "\0" in device:
            raise ValueError("device must not contain a NUL character")
        if quality is not None:
            _quality_code(quality)
        with _signals_held():
            handle = self._initialize(device)
            self._handle = handle
            self._finalizer = weakref.finalize(self, _finish, self._lib, handle)
        self._quality = os.environ.get(_QUALITY_ENV) or "exact"
        if quality is not None:
            self.quality = quality
        self.device_name: str = self._call(self._lib.VLW_GetDeviceName).decode("utf-8", "replace")
        """The device in use: "pulse", "pulse:SINK", "alsa:default", "alsa:NAME",
        "null" or "offline:PATH"."""
        self.block_bytes: int = self._call(self._lib.VLW_GetBlockBytes)
        """Bytes of one mixed block (whole frames)."""
        self.queued_blocks: int = self._call(self._lib.VLW_GetQueuedBlocks)
        """Blocks kept queued on the device: the output starts with that many
        blocks of silence, and a change is heard that many blocks later at most."""
        self._rendered = 0  # blocks rendered through this object
        self._active: Set[int] = set()  # ids not yet seen ended
        self._ended_at: Dict[int, int] = {}  # id -> blocks rendered when seen ended, while its tail may be queued
        self._endless: Set[int] = set()  # ids whose loop in force is endless
        self._silent_since: Optional[int] = None
        self._prune_at = _PRUNE_AT  # tracked sounds at which ended ones are dropped
        # Groups, the master volume and events.
        self._group_volumes = [1.0] * _controls.GROUPS
        self._master_volume = 1.0
        self._pump = _controls.EventPump(self)

    def _initialize(self, device: Optional[str]) -> Any:
        # The device goes in the call: another thread may be reading the
        # environment meanwhile, so it is never changed. The library's own
        # default falls back to null without a sound card; a Python user would
        # hear nothing and learn nothing, so the default is asked for by name.
        chosen = device if device is not None else os.environ.get(_DEVICE_ENV)
        default = chosen in (None, "", "default")
        if default:
            chosen = _default_device()
        named = chosen.encode("utf-8") if chosen is not None else None
        handle = self._lib.VLW_InitializeOn(self.rate, self.channels, self.bits, self.block_ms, named)
        message = self._lib.last_error()
        if not handle:
            if default and message.strip().startswith(_DEFAULT_DEVICE_FAILURE):
                raise VelmoraError(
                    f"No sound device could be opened: {message.strip()} (device='null' plays "
                    "without sound, device='offline:FILE.wav' renders into a file)")
            raise error_for(message or "Cannot start the engine")
        return handle

    # -- life cycle -------------------------------------------------------

    def close(self) -> None:
        """Stops the audio thread, closes the device (an offline file is then
        complete) and releases every sound. Calling it again does nothing.
        The :attr:`Sound.on_end` callbacks of sounds that ended before are
        called first."""
        self._pump.stop()  # without the lock: its thread takes it for a last round
        with self._lock:
            if self._handle is not None:
                self._handle = None
                self._finalizer()

    @property
    def closed(self) -> bool:
        """True once the engine is finished."""
        return self._handle is None

    def __enter__(self) -> "Engine":
        return self

    def __exit__(self, *_: Any) -> None:
        self.close()

    def __repr__(self) -> str:
        state = "closed" if self.closed else self.device_name
        return f"<velmora.Engine {self.rate} Hz, {self.channels} ch, {self.bits} bits, {state}>"

    @property
    def quality(self) -> str:
        """The mixing mode, "exact" or "high"; set it to switch from the next
        block on, while sounds keep playing."""
        return self._quality

    @quality.setter
    def quality(self, value: str) -> None:
        code = _quality_code(value)
        self._checked(self._lib.VLW_SetQuality, code)
        self._quality = value

    # -- calls into the library ------------------------------------------

    def _call(self, function: Callable[..., Any], *args: Any) -> Any:
        """Runs one C call on the live handle (the library must never see a
        finished one)."""
        with self._lock:
            if self._handle is None:
                raise VelmoraError("The engine is finished")
            return function(self._handle, *args)

    def _checked(self, function: Callable[..., Any], *args: Any, path: Optional[str] = None) -> int:
        """Runs a call whose negative result is a failure and raises it with
        the library's message."""
        with self._lock:
            result = self._call(function, *args)
            if result < 0:
                raise error_for(self._lib.last_error() or "Call failed", path)
            return result

    # -- sounds -----------------------------------------------------------

    def play(self, path: Any, type: Optional[str] = None, rate: Optional[int] = None, *,
             at: Optional[int] = None) -> "Sound":
        """Starts playing a WAVE (.wav) or Ogg Vorbis (.ogg) file; it is
        mixed from the next block on. Raises SoundFileNotFound for a missing
        file and VelmoraError with the library's message for any other file
        that cannot be played.

        ``path`` may also be a file image in memory (a bytearray, a
        memoryview, or bytes holding a NUL byte, as every sound file's bytes
        do), played as its file would be; ``type`` names its format (".ogg"),
        else its first bytes tell. The engine keeps its own copy. Or a NumPy
        array of int16 or float32 samples, shape (frames,) or (frames,
        channels), played at ``rate`` Hz (float32 from -1.0 to 1.0 is scaled
        by 32767, rounded and saturated at +-32767).

        ``at`` (files only) starts the sound at that frame of :attr:`time`,
        exactly, inside its block; a frame already mixed starts with the
        next block."""
        if _memory.is_image(path) or _memory.is_array(path):
            if at is not None:
                raise TypeError("at is given for files only")
            return _memory.play_image(self, path, type, rate)
        if type is not None or rate is not None:
            raise TypeError("type and rate are given for images and arrays only")
        name, shown = _file_name(path)
        with self._lock:
            if at is None:
                sound_id = self._checked(self._lib.VLW_PlaySound, len(name), name, path=shown)
            else:
                frame = _whole("at", at, -(2**63), 2**63 - 1)
                sound_id = self._checked(self._lib.VLW_PlaySoundAt, len(name), name, frame, path=shown)
            self._require_reader(sound_id, shown)
            # A host that never waits still forgets the sounds that ended.
            self._track(sound_id)
        return Sound(self, sound_id, shown)

    def _require_reader(self, sound_id: int, shown: str) -> None:
        if sound_id == 0:
            message = self._lib.last_error()
            raise VelmoraError(message or f"No reader for {shown!r} (WAVE and Ogg Vorbis are played)")

    def queue(self, after: "Sound", source: Any) -> "Sound":
        """Queues a file (a path) or a :class:`Sample` to play gaplessly
        after ``after`` and the sounds already queued after it: it starts on
        the frame after the last one's last. The file is opened now. The new
        sound inherits nothing (volume, pitch and loops are its own); stopping
        a sound of the chain starts the next at once, and a queued sound
        stopped before its turn leaves the chain."""
        if not isinstance(after, Sound) or after.engine is not self:
            raise TypeError("after must be a Sound of this engine")
        if isinstance(source, _memory.Sample):
            with self._lock:
                sound_id = source._queue_after(after.id)
            return Sound(self, sound_id, source.name)
        name, shown = _file_name(source)
        with self._lock:
            sound_id = self._checked(self._lib.VLW_QueueSound, after.id, len(name), name, path=shown)
            self._require_reader(sound_id, shown)
            self._track(sound_id)
        return Sound(self, sound_id, shown)

    def load_sample(self, source: Any, type: Optional[str] = None,
                    rate: Optional[int] = None) -> "_memory.Sample":
        """Decodes a sound whole, once, into the engine's memory and returns
        it as a :class:`Sample`, whose :meth:`~Sample.play` starts sounds
        with no file access and no decoding. ``source`` is a path, a file
        image or a NumPy array, as for :meth:`play`. A sample may take at
        most 128 MiB; VelmoraError says why one is refused."""
        return _memory.load_sample(self, source, type, rate)

    def _track(self, sound_id: int) -> None:
        """Notes a sound started by a memory or sample call, as play does."""
        self._active.add(sound_id)
        self._silent_since = None
        if len(self._active) >= self._prune_at:
            self._observe()
            self._prune_at = max(_PRUNE_AT, 2 * len(self._active))

    def _observe(self) -> bool:
        """Notes which sounds have ended; True when none is playing."""
        silent = True
        for sound_id in list(self._active):
            state = self._call(self._lib.VLW_GetSoundState, sound_id)
            if state == SoundState.NONE:
                self._active.discard(sound_id)
                self._endless.discard(sound_id)
                self._ended_at[sound_id] = self._rendered
            elif state == SoundState.PLAYING:
                silent = False
        # Only an end whose tail may still be queued needs remembering.
        for sound_id, at in list(self._ended_at.items()):
            if at + self.queued_blocks <= self._rendered:
                del self._ended_at[sound_id]
        return silent

    # -- offline rendering ------------------------------------------------

    def render(self, blocks: int = 1) -> int:
        """Writes ``blocks`` blocks into the offline device's file and mixes
        their refills; returns ``blocks``. VelmoraError with any other device,
        or when the file cannot take them."""
        blocks = _whole("blocks", blocks, 0, _INT32[1])
        with self._lock:
            done = self._checked(self._lib.VLW_RenderBlocks, blocks)
            self._rendered += done
            if done != blocks:
                message = self._lib.last_error()
                raise VelmoraError(message or f"Rendered {done} of {blocks} blocks: the output file takes no more")
            return done

    def _require_offline(self) -> None:
        self._checked(self._lib.VLW_RenderBlocks, 0)

    def render_until_silent(self, max_blocks: Optional[int] = None) -> int:
        """Renders until no sound is playing (ended or paused), then the
        blocks still queued on the device, so every sound's tail is in the
        file; returns the number of blocks rendered. ``max_blocks`` stops it
        earlier; without it a playing sound with an endless loop raises
        VelmoraError instead of rendering forever."""
        if max_blocks is not None:
            max_blocks = _whole("max_blocks", max_blocks, 0, _INT32[1])
        with self._lock:
            self._require_offline()
            start = self._rendered
            while max_blocks is None or self._rendered - start < max_blocks:
                if self._observe():
                    if self._silent_since is None:
                        self._silent_since = self._rendered
                    if self._rendered >= self._silent_since + self.queued_blocks:
                        break
                else:
                    self._silent_since = None
                    if max_blocks is None and self._playing_endless():
                        raise VelmoraError("A playing sound loops forever: give max_blocks, or render(blocks)")
                self.render(1)
            return self._rendered - start

    def _playing_endless(self) -> bool:
        return any(
            self._call(self._lib.VLW_GetSoundState, i) == SoundState.PLAYING for i in self._endless
        )

    # -- the output -------------------------------------------------------

    @property
    def offline(self) -> bool:
        """True for the offline device, whose blocks play only through render."""
        return self.device_name.startswith("offline:")

    @property
    def block_seconds(self) -> float:
        """The duration of one block."""
        return self.block_bytes * 8 / (self.rate * self.channels * self.bits)

    @property
    def late_blocks(self) -> int:
        """Times the device had to wait for a block (0 offline)."""
        return self._checked(self._lib.VLW_GetLateBlocks)

    @property
    def device_playing(self) -> bool:
        """False while the device is lost (unplugged, its server gone): the
        engine then goes on in real time without output and opens it again
        by itself, soon at first and then every two seconds at most."""
        return self._checked(self._lib.VLW_GetDeviceState) == 1

    @property
    def mixed_sound_bytes(self) -> int:
        """Bytes at the start of the last mixed block that a sound was added
        to: the whole block while sounds play on, fewer in the block where
        the last of them ends, 0 when none played. Offline, the block last
        mixed is written ``queued_blocks`` blocks later."""
        return self._checked(self._lib.VLW_GetMixedSoundBytes)

    @property
    def clipped_samples(self) -> int:
        """Output samples mixed at full scale since the engine started: where
        the mix saturated because the sounds together were too loud."""
        return self._checked(self._lib.VLW_GetClippedSamples)

    def peak(self, channel: int = 0) -> float:
        """Peak of the last mixed block on one channel (0 is left or mono),
        0.0 to 1.0; ValueError for a channel the output does not have."""
        channel = _whole("channel", channel, 0, self.channels - 1)
        return float(self._call(self._lib.VLW_GetOutputPeak, channel))


    # -- groups, the master volume, events and the clock ------------------

    def group(self, number: int) -> "_controls.Group":
        """Group ``number`` (0 to 31): its volume, and pause, resume and stop
        of every sound in it."""
        return _controls.Group(self, number)

    @property
    def master_volume(self) -> float:
        """Multiplies every sound's volume (1.0, the default, changes
        nothing); 0 or more. Reading gives the value last set."""
        return self._master_volume

    @master_volume.setter
    def master_volume(self, value: float) -> None:
        volume = _controls.check_volume("master_volume", value)
        with self._lock:
            self._checked(self._lib.VLW_SetMasterVolume, volume)
            self._master_volume = volume

    @property
    def time(self) -> int:
        """The engine's clock: output frames mixed since it started, the
        blocks queued at the start included (offline: output sample n of
        the file is frame n)."""
        return self._checked(self._lib.VLW_GetTime)

    def events(self) -> Iterator["_controls.Event"]:
        """The engine's events since they were last taken, oldest first,
        until none waits: a sound ended (and why), a loop jumped, blocks
        were late, the device was lost or came back (DEVICE, detail 0 or
        1, once each per loss), the queue overflowed. The engine keeps 256."""
        return self._pump.events()


class Sound:
    """One playing sound, made by :meth:`Engine.play`. Once it has ended
    (or was stopped), its commands raise SoundNotFound."""

    def __init__(self, engine: Engine, sound_id: int, path: str) -> None:
        self.engine = engine
        self.id = sound_id
        self.path = path
        self._volume = 1.0
        self._pan = 0.0
        self._group = 0
        self._pitch = 1.0

    def __repr__(self) -> str:
        return f"<velmora.Sound {self.id} {self.path!r}>"

    def _command(self, function: Callable[..., Any], *args: Any) -> None:
        self.engine._checked(function, self.id, *args)

    def _require(self) -> None:
        # Seeks and fades of an ended sound are no-ops in the library; here
        # they fail as every other command does.
        if self.state == SoundState.NONE:
            raise SoundNotFound(INVALID_SOUND_ID)

    def pause(self) -> None:
        """Holds the sound where it is; it is silent until resumed."""
        self._command(self.engine._lib.VLW_PauseSound)

    def resume(self) -> None:
        """Plays a paused sound on from where it was."""
        with self.engine._lock:
            self._command(self.engine._lib.VLW_ResumeSound)
            self.engine._silent_since = None

    def stop(self) -> None:
        """Ends the sound at the next block."""
        self._command(self.engine._lib.VLW_StopSound)

    @property
    def volume(self) -> float:
        """Linear gain, 1.0 leaves the sound as it is; no upper bound (the mix
        saturates), a negative or NaN volume is silence. Reading gives the
        volume the engine keeps for the value last set here, or for the
        final volume of the last fade (0.0 for a negative or NaN one): the
        library has no call that reads the volume back."""
        return self._volume

    @volume.setter
    def volume(self, value: float) -> None:
        gain = _gain("volume", value)
        self._command(self.engine._lib.VLW_SetVolume, gain)
        self._volume = _stored(gain)

    # -- pan, group and the end callback -----------------------------------

    @property
    def pan(self) -> float:
        """-1 (left) to +1 (right); 0, the default, leaves the sound as it is.
        On a stereo output a stereo sound's far channel is scaled by 1 -
        abs(pan); a mono sound's by sqrt(2) * sin((1 - abs(pan)) * pi / 4),
        the near channel untouched. Nothing on a mono output. Reading gives
        the value last set."""
        return self._pan

    @pan.setter
    def pan(self, value: float) -> None:
        pan = _controls.check_pan(value)
        self._command(self.engine._lib.VLW_SetPan, pan)
        self._pan = pan

    @property
    def group(self) -> int:
        """The group (0 to 31) whose volume, pause, resume and stop act on
        the sound; 0 when it starts. Reading gives the value last set."""
        return self._group

    @group.setter
    def group(self, value: int) -> None:
        group = _controls.check_group(value)
        self._command(self.engine._lib.VLW_SetSoundGroup, group)
        self._group = group

    @property
    def on_end(self) -> Optional[Callable[["Sound", "_controls.EndReason"], Any]]:
        """Called once as ``on_end(sound, reason)`` when the sound ends, on a
        thread of the package's (started with the first callback, stopped by
        :meth:`Engine.close`, which first calls those of sounds that ended);
        set after the sound ended, it is called all the same. None removes it."""
        return self.engine._pump.callback(self.id)

    @on_end.setter
    def on_end(self, callback: Optional[Callable[["Sound", "_controls.EndReason"], Any]]) -> None:
        if callback is not None and not callable(callback):
            raise TypeError(f"on_end must be callable, not {type(callback).__name__}")
        self.engine._pump.set_callback(self, callback)
    @property
    def pitch(self) -> float:
        """Playback speed as a ratio of the sound's own rate, 0.25 to 4.0
        (pitch follows speed); 1.0 plays it as it is. Its position, loops and
        seeks stay in the sound's own time. Reading gives the ratio last set
        here."""
        return self._pitch

    @pitch.setter
    def pitch(self, value: float) -> None:
        ratio = _gain("pitch", value)
        self._command(self.engine._lib.VLW_SetPitch, ratio)
        self._pitch = ratio

    def queue(self, source: Any) -> "Sound":
        """Queues a file or a :class:`Sample` to play gaplessly after this
        sound's chain; see :meth:`Engine.queue`."""
        return self.engine.queue(self, source)

    def fade(self, ms: int, first: float, final: float) -> None:
        """Moves the volume in a straight line from ``first`` to ``final``
        over ``ms`` milliseconds, one step per block; 0 or less sets
        ``final`` at the next block."""
        args = (_int32("ms", ms), _gain("first", first), _gain("final", final))
        with self.engine._lock:
            self._require()
            self._command(self.engine._lib.VLW_SetFade, *args)
            self._volume = _stored(args[2])

    def seek(self, ms: int, from_start: bool = True) -> None:
        """Moves the play position to ``ms`` milliseconds from the first
        sample, or from the current position when ``from_start`` is false
        (Ogg sounds always count from the start). Before the start lands on
        the first sample; past the end ends the sound at the next block."""
        position = _int32("ms", ms)
        with self.engine._lock:
            self._require()
            self._command(self.engine._lib.VLW_SeekSound, position, 1 if from_start else 0)

    def loop(self, end: Optional[int] = None, start: int = 0, count: Optional[int] = None) -> None:
        """At ``end`` ms (None: the end of the data) jumps back to ``start``
        ms, ``count`` times (None: forever; 0 and 1 both once). Loop points
        are checked once per block; the last loop set is in force."""
        loop_end = LOOP_TO_END if end is None else _int32("end", end)
        loop_count = LOOP_FOREVER if count is None else _int32("count", count)
        with self.engine._lock:
            self._command(self.engine._lib.VLW_AddLoopInfo, loop_end, _int32("start", start), loop_count)
            if loop_count == LOOP_FOREVER:
                self.engine._endless.add(self.id)
            else:
                self.engine._endless.discard(self.id)

    @property
    def position(self) -> int:
        """The play position in milliseconds from the first sample."""
        with self.engine._lock:
            position = self.engine._call(self.engine._lib.VLW_TellSound, self.id)
            if position < 0:
                raise SoundNotFound(self.engine._lib.last_error() or INVALID_SOUND_ID)
            return position

    @property
    def state(self) -> SoundState:
        """NONE once ended or stopped, else PLAYING or PAUSED."""
        return SoundState(self.engine._call(self.engine._lib.VLW_GetSoundState, self.id))

    @property
    def playing(self) -> bool:
        """True while the sound plays (not paused, not ended)."""
        return self.state == SoundState.PLAYING

    @property
    def ended(self) -> bool:
        """True once the sound has ended or was stopped."""
        return self.state == SoundState.NONE

    @property
    def info(self) -> SoundInfo:
        """The sound's own rate, channels, bits and duration."""
        found = SoundInfoStruct()
        self.engine._checked(self.engine._lib.VLW_GetSoundInfo, self.id, ctypes.byref(found))
        return SoundInfo(found.sampleRate, found.channels, found.bitsPerSample, found.durationMs)

    def wait(self, timeout_ms: Optional[int] = None, *, timeout: Optional[float] = None) -> bool:
        """Returns once the sound has ended and its last block has left the
        device: True, or False when ``timeout_ms`` milliseconds passed first.
        With the offline device it renders the blocks itself, and
        ``timeout_ms`` counts milliseconds of output. A sound that is paused
        or loops forever raises VelmoraError rather than waiting without end,
        unless a timeout is given. ``timeout`` (seconds) is the older
        spelling, kept for scripts that use it."""
        if timeout is not None:
            if timeout_ms is not None:
                raise TypeError("give timeout_ms or timeout (seconds), not both")
            warnings.warn("wait(timeout=seconds) is wait(timeout_ms=milliseconds) now",
                          DeprecationWarning, stacklevel=2)
            seconds: Optional[float] = _gain("timeout", timeout)
        else:
            seconds = None if timeout_ms is None else _gain("timeout_ms", timeout_ms) / 1000
        engine = self.engine
        if engine.offline:
            return self._render_to_end(seconds)
        deadline = None if seconds is None else time.monotonic() + seconds
        while True:
            with engine._lock:
                state = self.state
                if state == SoundState.NONE:
                    break
                if seconds is None:
                    self._refuse_endless_wait(state)
            if deadline is not None and time.monotonic() >= deadline:
                return False
            time.sleep(_POLL_SECONDS)
        time.sleep(engine.queued_blocks * engine.block_seconds)
        return True

    def _refuse_endless_wait(self, state: SoundState) -> None:
        if state == SoundState.PAUSED:
            raise VelmoraError("The sound is paused: it would never end")
        if self.id in self.engine._endless:
            raise VelmoraError("The sound loops forever: it would never end")

    def _render_to_end(self, timeout: Optional[float]) -> bool:
        engine = self.engine
        limit = None if timeout is None else max(0, int(timeout / engine.block_seconds))
        with engine._lock:
            engine._require_offline()
            start = engine._rendered
            while True:
                engine._observe()
                if self.id not in engine._active:
                    break
                if limit is None:
                    self._refuse_endless_wait(self.state)
                elif engine._rendered - start >= limit:
                    return False
                engine.render(1)
            # An end seen long ago has its tail written already.
            tail = engine._ended_at.get(self.id, engine._rendered - engine.queued_blocks) + engine.queued_blocks
            while engine._rendered < tail:
                if limit is not None and engine._rendered - start >= limit:
                    return False
                engine.render(1)
            return True
