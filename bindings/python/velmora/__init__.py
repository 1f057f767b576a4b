"""Play and render sounds with the Velmora engine.

    import velmora

    with velmora.Engine(device="offline:out.wav") as engine:
        pad = engine.play("pad.ogg")
        pad.fade(2000, 0.0, 1.0)
        pad.loop(count=3)
        engine.render_until_silent()

The package drives libvelmora.so through ctypes; it is found next to the
package, at the path in VELMORA_LIBRARY, or by the system's loader.
"""

from ._engine import LOOP_FOREVER, LOOP_TO_END, Device, Engine, Sound, SoundInfo, SoundState, devices
from ._controls import GROUPS, EndReason, Event, EventType, Group
from ._errors import LibraryNotFound, SoundFileNotFound, SoundNotFound, VelmoraError
from ._memory import Sample

__all__ = [
    "Engine",
    "Device",
    "devices",
    "Sound",
    "Sample",
    "SoundInfo",
    "SoundState",
    "LOOP_TO_END",
    "LOOP_FOREVER",
    "Group",
    "GROUPS",
    "Event",
    "EventType",
    "EndReason",
    "VelmoraError",
    "SoundNotFound",
    "SoundFileNotFound",
    "LibraryNotFound",
]
__version__ = "0.1.0"

# Shown as velmora.X in tracebacks and reprs, where scripts import them from.
for _name in __all__:
    _item = globals()[_name]
    if isinstance(_item, type):
        _item.__module__ = __name__
del _name, _item
