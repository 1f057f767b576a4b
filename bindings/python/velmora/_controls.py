"""Groups, events and the end-of-sound callbacks: the parts of the engine
that act on many sounds at once or report what happened to them."""

from __future__ import annotations

import ctypes
import enum
import math
import os
import select
import threading
import traceback
import weakref
from collections import deque
from dataclasses import dataclass
from typing import TYPE_CHECKING, Any, Callable, Deque, Dict, Iterator, List, Optional, Tuple

from ._errors import VelmoraError
from ._library import EventStruct

if TYPE_CHECKING:
    from ._engine import Engine, Sound

GROUPS = 32  #: groups a sound may join: 0 (where every sound starts) to 31
_KEPT_EVENTS = 1024  # events kept for events() while the callback thread takes them
_KEPT_ENDS = 4096  # ends remembered for a callback set after its sound ended
_IDLE_SECONDS = 0.05  # how long the callback thread waits without a descriptor


class EventType(enum.IntEnum):
    """What an :class:`Event` reports (``VLW_EVENT_*``)."""

    SOUND_ENDED = 1  #: detail: the :class:`EndReason`
    LOOP_JUMPED = 2  #: detail: jumps left in that loop, -1 for endless
    LATE_BLOCKS = 3  #: detail: blocks the device waited for since the last
    DEVICE = 4  #: detail: 0 lost, 1 back
    OVERFLOW = 5  #: detail: events lost for want of room

    def __str__(self) -> str:
        return f"{type(self).__name__}.{self.name}"


class EndReason(enum.IntEnum):
    """Why a sound ended (``VLW_END_*``)."""

    FINISHED = 0  #: its data (and its loops) played out, or a seek past the end
    STOPPED = 1  #: stopped by the host
    ERROR = 2  #: reading or converting it failed

    def __str__(self) -> str:
        return f"{type(self).__name__}.{self.name}"


@dataclass(frozen=True)
class Event:
    """One event from the engine, in the order they happened."""

    type: EventType
    sound_id: int  #: the sound it is about, or 0
    detail: int  #: as the type says (an EndReason for SOUND_ENDED)
    time: int  #: the engine's clock (output frames) at the start of its block


def _kind(value: int, kinds: Any) -> Any:
    try:
        return kinds(value)
    except ValueError:
        return value  # a kind a newer library adds stays a plain number


def check_group(group: Any) -> int:
    if isinstance(group, bool) or not isinstance(group, int):
        raise TypeError(f"group must be an int, not {type(group).__name__}")
    if not 0 <= group < GROUPS:
        raise ValueError(f"group must be between 0 and {GROUPS - 1}, not {group}")
    return group


def check_volume(name: str, value: Any) -> float:
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise TypeError(f"{name} must be a number, not {type(value).__name__}")
    volume = float(value)
    if not volume >= 0.0 or math.isinf(volume):
        raise ValueError(f"{name} must be 0 or more and finite, not {value}")
    return volume


def check_pan(value: Any) -> float:
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise TypeError(f"pan must be a number, not {type(value).__name__}")
    pan = float(value)
    if not -1.0 <= pan <= 1.0:
        raise ValueError(f"pan must be between -1 and 1, not {value}")
    return pan


class Group:
    """One of the engine's 32 groups, made by :meth:`Engine.group`. A sound
    joins one with :attr:`Sound.group`; every sound starts in group 0."""

    def __init__(self, engine: "Engine", number: int) -> None:
        self.engine = engine
        self.number = check_group(number)

    def __repr__(self) -> str:
        return f"<velmora.Group {self.number}>"

    @property
    def volume(self) -> float:
        """Multiplies the volume of every sound in the group (1.0, the
        default, changes nothing); 0 or more. Reading gives the value last
        set: the library has no call that reads it back."""
        return self.engine._group_volumes[self.number]

    @volume.setter
    def volume(self, value: float) -> None:
        volume = check_volume("volume", value)
        with self.engine._lock:
            self.engine._checked(self.engine._lib.VLW_SetGroupVolume, self.number, volume)
            self.engine._group_volumes[self.number] = volume

    def pause(self) -> None:
        """Pauses every sound in the group now."""
        self.engine._checked(self.engine._lib.VLW_PauseGroup, self.number)

    def resume(self) -> None:
        """Resumes every paused sound in the group."""
        with self.engine._lock:
            self.engine._checked(self.engine._lib.VLW_ResumeGroup, self.number)
            self.engine._silent_since = None

    def stop(self) -> None:
        """Ends every sound in the group at the next block (their end
        events say STOPPED)."""
        self.engine._checked(self.engine._lib.VLW_StopGroup, self.number)


EndCallback = Callable[["Sound", EndReason], Any]


class EventPump:
    """Takes the engine's events for :meth:`Engine.events` and the
    :attr:`Sound.on_end` callbacks. The callbacks run on one thread of the
    package's, started with the first callback and stopped at close; the
    events that thread takes wait here for :meth:`Engine.events` (the
    oldest dropped past 1024)."""

    def __init__(self, engine: "Engine") -> None:
        self._engine = weakref.ref(engine)
        self._lib = engine._lib
        self._lock = engine._lock  # the engine's: every poll is one engine call
        self._waiting: Deque[Event] = deque(maxlen=_KEPT_EVENTS)
        self._callbacks: Dict[int, Tuple[EndCallback, "Sound"]] = {}
        self._ends: Dict[int, Any] = {}  # ids seen ended and why, newest last
        self._due: List[Tuple[EndCallback, "Sound", Any]] = []
        self._thread: Optional[threading.Thread] = None
        self._stopping = threading.Event()
        self._wake: Optional[Tuple[int, int]] = None  # a pipe that wakes the thread to stop
        self._close_on_exit = False  # stop() was called from the thread itself

    # -- taking events -----------------------------------------------------

    def _poll(self, engine: "Engine") -> None:
        """Moves every event the engine holds here; with the engine's lock held."""
        out = EventStruct()
        while engine._handle is not None and self._lib.VLW_PollEvent(engine._handle, ctypes.byref(out)) == 1:
            kind = _kind(out.type, EventType)
            detail = _kind(out.detail, EndReason) if kind == EventType.SOUND_ENDED else out.detail
            self._waiting.append(Event(kind, out.soundId, detail, out.time))
            if kind == EventType.SOUND_ENDED:
                self._ended(out.soundId, detail)

    def _ended(self, sound_id: int, reason: Any) -> None:
        self._ends[sound_id] = reason
        if len(self._ends) > _KEPT_ENDS:
            del self._ends[next(iter(self._ends))]
        callback = self._callbacks.pop(sound_id, None)
        if callback is not None:
            self._due.append((callback[0], callback[1], reason))

    def events(self) -> Iterator[Event]:
        """The events waiting, oldest first, until none waits."""
        while True:
            with self._lock:
                engine = self._engine()
                if not self._waiting and engine is not None:
                    self._poll(engine)
                if not self._waiting:
                    return
                event = self._waiting.popleft()
            yield event

    # -- callbacks ---------------------------------------------------------

    def set_callback(self, sound: "Sound", callback: Optional[EndCallback]) -> None:
        with self._lock:
            if callback is None:
                self._callbacks.pop(sound.id, None)
                return
            engine = self._engine()
            if engine is None or engine._handle is None:
                raise VelmoraError("The engine is finished")
            self._poll(engine)
            self._start(engine)
            if sound.id in self._ends:
                # It ended before the callback was set: called all the same.
                self._due.append((callback, sound, self._ends[sound.id]))
                self._nudge()
            else:
                self._callbacks[sound.id] = (callback, sound)

    def callback(self, sound_id: int) -> Optional[EndCallback]:
        entry = self._callbacks.get(sound_id)
        return entry[0] if entry else None

    def _start(self, engine: "Engine") -> None:
        if self._thread is not None or self._stopping.is_set():
            return
        descriptor = self._lib.VLW_GetEventFd(engine._handle) if os.name == "posix" else -1
        if descriptor >= 0:
            self._wake = os.pipe()
            os.set_blocking(self._wake[0], False)
        self._thread = threading.Thread(target=self._run, args=(descriptor,),
                                        name="velmora-events", daemon=True)
        self._thread.start()

    def _run(self, descriptor: int) -> None:
        while not self._stopping.is_set():
            self._wait(descriptor)
            self._take_and_call()
        self._take_and_call()  # what ended before the engine closes
        if self._close_on_exit:
            self._close_wake()

    def _wait(self, descriptor: int) -> None:
        """Until events wait (the descriptor polls readable) or stop() wakes it."""
        if self._wake is None:
            self._stopping.wait(_IDLE_SECONDS)
            return
        try:
            readable, _, _ = select.select([descriptor, self._wake[0]], [], [])
            if self._wake[0] in readable:
                os.read(self._wake[0], 4096)
        except (OSError, ValueError):
            self._stopping.wait(_IDLE_SECONDS)

    def _nudge(self) -> None:
        """Wakes the thread for callbacks already due."""
        if self._wake is not None:
            os.write(self._wake[1], b"x")

    def _take_and_call(self) -> None:
        with self._lock:
            engine = self._engine()
            if engine is not None:
                self._poll(engine)
            due, self._due = self._due, []
        del engine
        for callback, sound, reason in due:
            try:
                callback(sound, reason)
            except Exception:  # noqa: BLE001 - a host's callback must not end the thread
                traceback.print_exc()

    def stop(self) -> None:
        """Stops the callback thread after a last round of events; called
        before the engine finishes, never with the engine's lock held."""
        self._stopping.set()
        thread, self._thread = self._thread, None
        if thread is None:
            return
        if thread is threading.current_thread():
            self._close_on_exit = True  # a callback closed the engine: the thread ends after it
            return
        self._nudge()
        thread.join()
        self._close_wake()

    def _close_wake(self) -> None:
        if self._wake is not None:
            for end in self._wake:
                os.close(end)
            self._wake = None
