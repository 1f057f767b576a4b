"""python -m velmora: plays files together, or renders them into a WAV file.

A small twin of the vlwplay player built on the package:

    python -m velmora [options] [file options] FILE...

File options apply to the file that follows them: --volume V (or dB), --pan P,
--pitch RATIO, --fade SPAN,FIRST,FINAL[,AT], --loop END,START,COUNT (END may
be 'end', COUNT 'inf'), --seek MS, --at MS. Global options: --rate HZ,
--channels N, --bits N (by default the first file's format), --block MS (a
negative number is bytes), --device SPEC, --quality exact|high,
-o/--output FILE.wav, --keep-blocks, --duration MS, --gapless, -q,
-V/--version.
Exit status: 0 done, 1 a file or the device failed, 2 bad options, 130 Ctrl-C.
"""

from __future__ import annotations

import math
import os
import signal
import stat
import struct
import sys
import tempfile
import time
from dataclasses import dataclass, field
from typing import Callable, List, Optional, Sequence, Tuple

from . import __version__
from ._engine import LOOP_FOREVER, LOOP_TO_END, Engine, Sound, SoundState
from ._errors import VelmoraError
from ._fileformat import file_format

EXIT_OK, EXIT_FAILURE, EXIT_USAGE, EXIT_INTERRUPTED = 0, 1, 2, 130
_POLL_SECONDS = 0.01
USAGE = "usage: python -m velmora [options] [file options] FILE..."
HELP = """\
Plays WAVE (.wav), Ogg Vorbis and Opus (.ogg, .oga, .opus), FLAC (.flac) and
MP3 (.mp3) files together and exits when all have ended.

File options, for the file that follows them:
  --volume V                 linear gain (1 leaves the file as it is), or
                             decibels: -6dB
  --pan P                    -1 (left) to 1 (right); 0 leaves the file as it is
  --pitch RATIO              play faster or slower, 0.25 to 4 times the file's
                             own rate; the pitch follows
  --fade SPAN,FIRST,FINAL[,AT]
                             move the volume from FIRST to FINAL over SPAN ms,
                             AT ms after the file starts (default 0)
  --loop END,START,COUNT     at END ms (or 'end') jump back to START ms, COUNT
                             times (or 'inf'); the last one given is in force
  --seek MS                  start MS milliseconds into the file
  --at MS                    start MS milliseconds after the playback starts;
                             it starts with the file that starts first

Global options:
  --rate HZ, --channels N, --bits N
                             output format; by default that of the first file
  --block MS                 block length in milliseconds (default 50), or a
                             negative number of bytes
  --device SPEC              default, alsa:NAME, null or offline:PATH
  --quality exact|high       the mixing mode (default exact): high ramps volume
                             changes per sample, loops at the exact sample and
                             converts rates band-limited
  -o, --output FILE.wav      render into a WAV file as fast as possible, from
                             the first sample of the first file to the last of
                             the last one (or --duration)
  --keep-blocks              with -o: keep the device's whole blocks, the
                             silent start-up blocks included
  --duration MS              stop after MS milliseconds (ends endless loops)
  --gapless                  play the files one after another, each from the
                             frame after the last of the one before (no --at)
  -q, --quiet                no summary line at the end
  -h, --help                 this text
  -V, --version              the version

Exit status: 0 done, 1 a file or the device failed, 2 bad options, 130 Ctrl-C.
"""


class UsageError(Exception):
    """A command line that cannot be played."""


@dataclass
class FileOptions:
    path: str
    volume: Optional[float] = None
    pan: Optional[float] = None
    pitch: Optional[float] = None
    fades: List[Tuple[int, float, float, int]] = field(default_factory=list)  # span, first, final, at
    loops: List[Tuple[int, int, int]] = field(default_factory=list)
    seek: Optional[int] = None
    at: int = 0  # ms after the playback starts (the earliest file's start)


@dataclass
class Options:
    files: List[FileOptions] = field(default_factory=list)
    rate: Optional[int] = None
    channels: Optional[int] = None
    bits: Optional[int] = None
    block: int = 50
    device: Optional[str] = None
    quality: Optional[str] = None
    output: Optional[str] = None
    duration: Optional[int] = None
    keep_blocks: bool = False
    gapless: bool = False
    quiet: bool = False
    help: bool = False
    version: bool = False


def _number(text: str, what: str, kind: type = int) -> float:
    try:
        value = kind(text)
    except ValueError:
        raise UsageError(f"{what}: not a number: {text!r}") from None
    if kind is float and not math.isfinite(value):
        raise UsageError(f"{what}: not a finite number: {text!r}")
    return value


def _fields(text: str, what: str, count: int, optional: int = 0) -> List[str]:
    parts = text.split(",")
    if not count <= len(parts) <= count + optional:
        raise UsageError(f"{what} takes {count} comma-separated values, not {text!r}")
    return parts


def _volume(text: str) -> float:
    """A linear gain, or decibels with a "dB" suffix ("-6dB")."""
    if len(text) > 2 and text[-2:].lower() == "db":
        gain = 10.0 ** (_number(text[:-2], "--volume", float) / 20.0)
        if not math.isfinite(gain):
            raise UsageError(f"--volume: too loud: {text!r}")
        return gain
    return _number(text, "--volume", float)


def _pan(text: str) -> float:
    pan = _number(text, "--pan", float)
    if not -1.0 <= pan <= 1.0:
        raise UsageError(f"--pan {text}: from -1 (left) to 1 (right)")
    return pan


def _natural(text: str, what: str) -> int:
    value = int(_number(text, what))
    if value < 0:
        raise UsageError(f"{what} must not be negative")
    return value


# Output formats the engine never takes are option errors, found before it
# starts; limits that depend on the whole format are the engine's to say.
_FORMAT_VALUES = {"rate": (lambda v: v >= 1, "1 Hz or more"), "channels": (lambda v: v in (1, 2), "1 or 2"),
                  "bits": (lambda v: v in (8, 16), "8 or 16"), "block": (lambda v: v != 0, "a length")}


def _check_format(options: Options) -> None:
    for name, (valid, allowed) in _FORMAT_VALUES.items():
        value = getattr(options, name)
        if value is not None and not valid(value):
            raise UsageError(f"--{name} {value}: the output takes {allowed}")


def parse(argv: Sequence[str]) -> Options:
    """The options of a command line (without the program name)."""
    options = Options()
    pending = FileOptions("")
    args = list(argv)
    i = 0

    def value() -> str:
        nonlocal i
        if i + 1 >= len(args):
            raise UsageError(f"{args[i]} needs a value")
        i += 1
        return args[i]

    only_files = False
    while i < len(args):
        arg = args[i]
        if only_files or not arg.startswith("-") or arg == "-":
            pending.path = arg
            options.files.append(pending)
            pending = FileOptions("")
        elif arg == "--":
            only_files = True
        elif arg in ("-h", "--help"):
            options.help = True
        elif arg in ("-V", "--version"):
            options.version = True
        elif arg in ("-q", "--quiet"):
            options.quiet = True
        elif arg == "--volume":
            pending.volume = _volume(value())
        elif arg == "--pan":
            pending.pan = _pan(value())
        elif arg == "--pitch":
            pending.pitch = _number(value(), "--pitch", float)  # the engine says which ratios it takes
        elif arg == "--fade":
            span, first, final, *at = _fields(value(), "--fade", 3, optional=1)
            pending.fades.append((_number(span, "--fade"), _number(first, "--fade", float),
                                  _number(final, "--fade", float), _natural(at[0], "--fade AT") if at else 0))
        elif arg == "--at":
            pending.at = _natural(value(), "--at")
        elif arg == "--loop":
            end, start, count = _fields(value(), "--loop", 3)
            pending.loops.append((LOOP_TO_END if end == "end" else _number(end, "--loop"),
                                  _number(start, "--loop"),
                                  LOOP_FOREVER if count == "inf" else _number(count, "--loop")))
        elif arg == "--seek":
            pending.seek = _number(value(), "--seek")
        elif arg in ("--rate", "--channels", "--bits", "--block", "--duration"):
            setattr(options, arg[2:], _number(value(), arg))
        elif arg == "--device":
            options.device = value()
        elif arg == "--quality":
            options.quality = value()
            if options.quality not in ("exact", "high"):
                raise UsageError("--quality must be exact or high")
        elif arg in ("-o", "--output"):
            options.output = value()
        elif arg == "--keep-blocks":
            options.keep_blocks = True
        elif arg == "--gapless":
            options.gapless = True
        else:
            raise UsageError(f"unknown option {arg!r}")
        i += 1
    if pending != FileOptions(""):
        raise UsageError("file options must come before a file")
    if options.help or options.version:
        return options
    if not options.files:
        raise UsageError("no file to play")
    _check_format(options)
    if options.gapless:
        _check_gapless(options)
    # The playback (and a render) starts with the file that starts first.
    earliest = min(f.at for f in options.files)
    for f in options.files:
        f.at -= earliest
    if options.output is not None and not options.output.lower().endswith(".wav"):
        raise UsageError("-o writes WAV files only: give a name ending in .wav")
    if options.duration is not None and options.duration < 0:
        raise UsageError("--duration must not be negative")
    return options


def _check_gapless(options: Options) -> None:
    """A gapless list starts each file when the one before ends: no file has
    a start time of its own."""
    if any(f.at != 0 for f in options.files):
        raise UsageError("--at cannot be used with --gapless")


def _endless(options: Options) -> bool:
    return any(f.loops and f.loops[-1][2] == LOOP_FOREVER for f in options.files)


def _fail(what: str, error: VelmoraError) -> int:
    message = error.message.strip()
    print(f"velmora: {what}: {message}" if message else f"velmora: {what}", file=sys.stderr)
    return EXIT_FAILURE


def _start(engine: Engine, options: Options) -> List[Sound]:
    """Opens every file with its options. In real time each sound waits
    paused until all are ready, so they start together; offline nothing
    plays before the first render, so only sounds that start later wait."""
    sounds = []
    for file in options.files:
        try:
            if options.gapless and sounds:
                # Queued after the file before, to start on the frame after its last.
                sound = engine.queue(sounds[-1], file.path)
            else:
                sound = engine.play(file.path)
            if file.pitch is not None:
                sound.pitch = file.pitch
        except VelmoraError as error:
            raise VelmoraError(f"{file.path}: {error.message}") from None
        if not engine.offline or file.at > 0:
            sound.pause()
        if file.volume is not None:
            sound.volume = file.volume
        if file.pan is not None:
            sound.pan = file.pan
        for end, start, count in file.loops:
            sound.loop(end, start, count)
        if file.seek is not None:
            sound.seek(file.seek)
        elif not engine.offline and sound.position > 0:
            sound.seek(0)  # a block may have been mixed before the pause
        sounds.append(sound)
    return sounds


class _Timeline:
    """Starts each sound at its --at and fires its fades at their times;
    ``reached(ms)`` says whether the playback has got that far."""

    def __init__(self, sounds: List[Sound], options: Options) -> None:
        self._events: List[Tuple[int, int, Sound, Optional[Tuple[int, float, float, int]]]] = []
        for order, (sound, file) in enumerate(zip(sounds, options.files)):
            self._events.append((file.at, order, sound, None))
            self._events += [(file.at + fade[3], order, sound, fade) for fade in file.fades]
        self._events.sort(key=lambda event: event[:2])

    def fire(self, reached: Callable[[int], bool]) -> None:
        while self._events and reached(self._events[0][0]):
            _, _, sound, fade = self._events.pop(0)
            if sound.ended:
                continue
            if fade is None:
                if sound.state == SoundState.PAUSED:
                    sound.resume()
            else:
                sound.fade(*fade[:3])


@dataclass
class Range:
    """The part of a render's WAV data that is kept: ``keep`` bytes (all when
    None) from ``skip`` on."""

    skip: int = 0
    keep: Optional[int] = None

    def limit(self, keep: int) -> None:
        self.keep = keep if self.keep is None else min(self.keep, keep)


def _render(engine: Engine, sounds: List[Sound], options: Options, kept: Range) -> None:
    """Renders until every sound has ended and its last block is written, or
    for --duration. Unless --keep-blocks, kept becomes the sound's span: from
    the first sample after the start-up blocks to the last sample mixed."""
    block = engine.block_bytes
    frame = engine.channels * engine.bits // 8
    whole = options.keep_blocks
    kept.skip = 0 if whole else engine.queued_blocks * block
    duration_bytes = None
    if options.duration is not None:
        duration_bytes = options.duration * engine.rate // 1000 * frame
    rendered = 0
    flush_at = None
    timeline = _Timeline(sounds, options)
    per_second = engine.rate * frame
    try:
        while True:
            # Offline, a time is reached by the first block that starts at or after it.
            timeline.fire(lambda ms: ms * per_second <= rendered * block * 1000)
            if duration_bytes is not None:
                if whole:
                    # A time is reached by the first block that starts at or after it.
                    if options.duration * engine.rate * frame <= rendered * block * 1000:
                        break
                elif rendered * block >= kept.skip + duration_bytes:
                    break
            if flush_at is None and all(s.ended for s in sounds):
                if not whole:
                    # The block just mixed is written after the blocks rendered so far.
                    last = max(engine.mixed_sound_bytes, 0)
                    kept.limit((rendered - 1) * block + last if rendered > 0 else 0)
                flush_at = rendered + engine.queued_blocks
            if flush_at is not None and rendered >= flush_at:
                break
            engine.render(1)
            rendered += 1
    finally:
        if duration_bytes is not None and not whole:
            kept.limit(duration_bytes)


def _play(engine: Engine, sounds: List[Sound], options: Options) -> float:
    """Plays in real time until every sound has ended and left the device, or
    for --duration; returns the seconds played."""
    duration = options.duration
    timeline = _Timeline(sounds, options)
    started = time.monotonic()

    def elapsed() -> float:
        return time.monotonic() - started

    while True:
        timeline.fire(lambda ms: ms <= elapsed() * 1000)
        if all(s.ended for s in sounds):
            break
        if duration is not None and elapsed() >= duration / 1000:
            return elapsed()
        time.sleep(_POLL_SECONDS)
    tail = engine.queued_blocks * engine.block_seconds
    if duration is not None:
        tail = min(tail, max(0.0, duration / 1000 - elapsed()))
    time.sleep(tail)
    return elapsed()


def _kind(path: str) -> Optional[str]:
    """What a name that exists but is no regular file is, else None: a FIFO
    or a device would block the engine or never end."""
    try:
        mode = os.stat(path).st_mode
    except OSError:
        return None  # a missing file: the library says why it cannot open it
    if stat.S_ISREG(mode):
        return None
    if stat.S_ISFIFO(mode):
        return "a FIFO"
    if stat.S_ISCHR(mode) or stat.S_ISBLK(mode):
        return "a device"
    return "a directory" if stat.S_ISDIR(mode) else "not a regular file"


def _output_target(options: Options) -> Tuple[str, str]:
    """A new file beside the output to render into, so that the output is
    replaced only by a finished render; refuses an output that is an input."""
    target = options.output
    assert target is not None
    kind = _kind(target)
    if kind is not None:
        raise UsageError(f"the output {target} is {kind}")
    for file in options.files:
        try:
            if os.path.samefile(file.path, target):
                raise UsageError(f"the output {target} is also an input")
        except OSError:
            pass
    target = os.path.realpath(target)  # a link to the output stays a link
    directory = os.path.dirname(target)
    fd, temporary = tempfile.mkstemp(prefix=".velmora-", suffix=".wav", dir=directory)
    os.close(fd)
    mask = os.umask(0)
    os.umask(mask)
    os.chmod(temporary, 0o666 & ~mask)
    return target, temporary


def _summary(options: Options, seconds: float, wrote: Optional[str]) -> None:
    """The end line on a terminal, as the player prints it."""
    if options.quiet or not sys.stderr.isatty():
        return
    centis = int(max(0.0, seconds) * 100)
    played = f"played {centis // 6000}:{centis // 100 % 60:02d}.{centis % 100:02d}"
    print(f"velmora: wrote {wrote}: {played}" if wrote else f"velmora: {played}", file=sys.stderr)


def run(options: Options) -> int:
    if options.help:
        print(f"{USAGE}\n\n{HELP}", end="")
        return EXIT_OK
    if options.version:
        print(f"velmora {__version__}")
        return EXIT_OK
    if (options.output or (options.device or "").startswith("offline:")) and _endless(options) \
            and options.duration is None:
        raise UsageError("an endless loop needs --duration when rendering to a file")
    if options.keep_blocks and options.output is None:
        raise UsageError("--keep-blocks needs -o FILE.wav")
    device = options.device if options.device is not None else os.environ.get("VELMORA_DEVICE")
    if options.output is None and device is not None and device.startswith("offline:"):
        # The offline device named directly renders as -o does, beside its
        # file and never over an input, but keeps the device's whole blocks.
        options.output, options.keep_blocks = device[len("offline:"):], True
    for file in options.files:
        kind = _kind(file.path)
        if kind is not None:
            print(f"velmora: {file.path}: {kind}", file=sys.stderr)
            return EXIT_FAILURE
    rate, channels, bits = file_format(options.files[0].path)
    rate = options.rate if options.rate is not None else rate
    channels = options.channels if options.channels is not None else channels
    bits = options.bits if options.bits is not None else bits
    target = temporary = None
    sound_card = device in (None, "", "default")
    if sound_card:
        # ALSA's default, not the engine's quiet fall-back to the null device:
        # without a sound card the user learns why and what to do instead.
        device = "alsa:default"
    if options.output is not None:
        target, temporary = _output_target(options)
        device, sound_card = "offline:" + temporary, False
    status = EXIT_FAILURE
    kept = Range()
    played = 0.0
    try:
        try:
            engine = Engine(rate, channels, bits, options.block, device, options.quality)
        except VelmoraError as error:
            if sound_card:
                print(f"velmora: no sound device could be opened: {error.message}\n"
                      "velmora: use -o FILE.wav to render into a file, or --device null to play "
                      "without sound", file=sys.stderr)
                return EXIT_FAILURE
            return _fail("cannot start the engine", error)
        with engine:
            try:
                sounds = _start(engine, options)
                if engine.offline:
                    _render(engine, sounds, options, kept)
                else:
                    played = _play(engine, sounds, options)
                status = EXIT_OK
            except KeyboardInterrupt:
                status = EXIT_INTERRUPTED
            except VelmoraError as error:
                print(f"velmora: {error.message.strip()}", file=sys.stderr)
                return EXIT_FAILURE
    finally:
        # An interrupted render is still a valid WAV file, so it is kept.
        if temporary is not None:
            if status in (EXIT_OK, EXIT_INTERRUPTED):
                try:
                    data = _trim_wav(temporary, kept)
                    os.replace(temporary, target)
                    played = data / (rate * channels * bits // 8)
                except OSError as error:
                    os.unlink(temporary)
                    print(f"velmora: cannot write {target}: {error}", file=sys.stderr)
                    status = EXIT_FAILURE
            else:
                os.unlink(temporary)
    if status == EXIT_OK:
        _summary(options, played, options.output)
    return status


_HEADER_BYTES = 44  # the header the offline device writes
_COPY_BYTES = 1 << 16


def _trim_wav(path: str, kept: Range) -> int:
    """Keeps the range of a rendered WAV file's data: moves it to the front
    of the data, patches the sizes and cuts the file after it; returns the
    bytes of data kept."""
    with open(path, "r+b") as f:
        header = bytearray(f.read(_HEADER_BYTES))
        if len(header) < _HEADER_BYTES or header[:4] != b"RIFF" or header[36:40] != b"data":
            raise OSError("the rendered file has no WAV header")
        data = struct.unpack_from("<I", header, 40)[0]
        start = min(kept.skip, data)
        keep = min(data - start if kept.keep is None else kept.keep, data - start)
        done = 0
        while start > 0 and done < keep:
            f.seek(_HEADER_BYTES + start + done)
            chunk = f.read(min(_COPY_BYTES, keep - done))
            f.seek(_HEADER_BYTES + done)
            f.write(chunk)
            done += len(chunk)
        struct.pack_into("<I", header, 4, keep + _HEADER_BYTES - 8)
        struct.pack_into("<I", header, 40, keep)
        f.seek(0)
        f.write(header)
        f.truncate(_HEADER_BYTES + keep)
    return keep


def _answer_ctrl_c() -> None:
    """Ctrl-C (SIGINT) ends playback with status 130 however the player was
    started. Python raises KeyboardInterrupt only when SIGINT came in with
    its default action; a shell without job control starts a background job
    (`cmd &` in a script) with SIGINT ignored, and an endless loop would
    then play on through every SIGINT. vlwplay installs its handler in any
    case; so does its twin."""
    signal.signal(signal.SIGINT, signal.default_int_handler)


def main(argv: Optional[Sequence[str]] = None) -> int:
    try:
        return run(parse(sys.argv[1:] if argv is None else argv))
    except UsageError as error:
        print(f"velmora: {error}\n{USAGE}\ntry 'python -m velmora --help' for more", file=sys.stderr)
        return EXIT_USAGE
    except KeyboardInterrupt:
        return EXIT_INTERRUPTED


if __name__ == "__main__":
    _answer_ctrl_c()  # the program's own choice, not made for a host that imports main()
    sys.exit(main())
