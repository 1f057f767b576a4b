"""The engine's life cycle and what a sound tells, through the package."""

from __future__ import annotations

import gc
import os
import signal
import struct
import threading
import warnings
from pathlib import Path
from typing import Callable, List

import pytest

import velmora
from conftest import Files, run_python, wav_data


def wav_sizes(path: Path) -> tuple:
    """(RIFF size, data size, file size) of a WAV file the device wrote."""
    head = path.read_bytes()[:44]
    return struct.unpack_from("<I", head, 4)[0], struct.unpack_from("<I", head, 40)[0], path.stat().st_size


def assert_complete_wav(path: Path) -> None:
    riff, data, size = wav_sizes(path)
    assert data == size - 44 and riff == data + 36


def test_the_context_manager_finishes_when_the_block_raises(files: Files, tmp_path: Path) -> None:
    out = tmp_path / "out.wav"
    with pytest.raises(RuntimeError):
        with velmora.Engine(8000, 1, 16, 50, device=f"offline:{out}") as engine:
            engine.play(files.a)
            engine.render(3)
            raise RuntimeError("the script failed")
    assert engine.closed
    assert_complete_wav(out)
    assert wav_sizes(out)[1] == 3 * 800
    # The library runs one engine at a time: a new one starts only when the
    # old one was finished.
    with velmora.Engine(device=f"offline:{tmp_path / 'next.wav'}"):
        pass


def test_garbage_collection_finishes_a_forgotten_engine(files: Files, tmp_path: Path) -> None:
    engine = velmora.Engine(8000, 1, 16, 50, device=f"offline:{tmp_path / 'out.wav'}")
    sound = engine.play(files.a)
    engine.render(2)
    del engine, sound
    gc.collect()
    with velmora.Engine(device=f"offline:{tmp_path / 'next.wav'}"):
        pass
    assert_complete_wav(tmp_path / "out.wav")


def test_exit_finishes_an_engine_still_open(files: Files, tmp_path: Path) -> None:
    script = ("import velmora, sys\ne = velmora.Engine(8000, 1, 16, 50, device='offline:out.wav')\n"
              "e.play(sys.argv[1])\ne.render(3)\n")
    run = run_python("-c", script, str(files.a), cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    assert_complete_wav(tmp_path / "out.wav")
    assert wav_sizes(tmp_path / "out.wav")[1] == 3 * 800


def test_ctrl_c_as_the_engine_starts_still_finishes_it(files: Files, tmp_path: Path,
                                                      monkeypatch: pytest.MonkeyPatch) -> None:
    # SIGINT arrives while VLW_InitializeOn runs: Python raises KeyboardInterrupt
    # at its return. The engine it started must not be left running.
    lib = velmora._engine.library()
    started = []

    def initialize(*args: object) -> object:
        handle = real(*args)
        started.append(handle)
        signal.pthread_kill(threading.main_thread().ident, signal.SIGINT)
        return handle

    real = lib.VLW_InitializeOn
    monkeypatch.setattr(lib, "VLW_InitializeOn", initialize)
    out = tmp_path / "out.wav"
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)  # even if the run ignores it
    try:
        with pytest.raises(KeyboardInterrupt):
            velmora.Engine(8000, 1, 16, 50, device=f"offline:{out}")
        monkeypatch.undo()
        gc.collect()
        assert_complete_wav(out)  # finished: the file's header has its sizes
        with velmora.Engine(device=f"offline:{tmp_path / 'next.wav'}"):
            pass
    finally:
        signal.signal(signal.SIGINT, previous)
        lib.VLW_Finish(started[0])  # a leaked engine would break every later test; refused once finished


def test_the_engine_threads_leave_signals_to_the_host(make_engine: Callable[..., velmora.Engine]) -> None:
    host = threading.get_native_id()
    make_engine(8000, 1, 16, 50, device="null")
    engine_threads = [t for t in os.listdir("/proc/self/task") if int(t) != host]
    assert engine_threads
    for thread in engine_threads:
        with open(f"/proc/self/task/{thread}/status") as status:
            blocked = next(int(line.split()[1], 16) for line in status if line.startswith("SigBlk:"))
        assert blocked & (1 << (signal.SIGINT - 1)), f"thread {thread} takes SIGINT"


def test_close_twice_is_harmless(make_engine: Callable[..., velmora.Engine]) -> None:
    engine = make_engine()
    engine.close()
    engine.close()
    assert engine.closed


def test_the_engine_tells_its_output(make_engine: Callable[..., velmora.Engine], tmp_path: Path) -> None:
    engine = make_engine(8000, 2, 16, -1001)
    assert engine.device_name == f"offline:{tmp_path / 'out.wav'}"
    assert engine.offline
    assert engine.block_bytes == 1000  # rounded down to whole frames
    assert engine.queued_blocks == 2
    assert engine.late_blocks == 0


class _WatchedEnvironment(dict):  # type: ignore[type-arg]
    """os.environ's stand-in that records every change."""

    def __init__(self, *args: object) -> None:
        super().__init__(*args)
        self.changed: List[str] = []

    def __setitem__(self, key: str, value: str) -> None:
        self.changed.append(key)
        super().__setitem__(key, value)

    def __delitem__(self, key: str) -> None:
        self.changed.append(key)
        super().__delitem__(key)

    def pop(self, key: str, *default: object) -> object:  # type: ignore[override]
        self.changed.append(key)
        return super().pop(key, *default)


def test_the_device_goes_in_the_call_and_the_environment_is_left_alone(
        make_engine: Callable[..., velmora.Engine], tmp_path: Path,
        monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.setenv("VELMORA_DEVICE", "bogus")  # where the library reads it
    watched = _WatchedEnvironment(os.environ)
    monkeypatch.setattr(os, "environ", watched)
    for device, name in [("null", "null"), (f"offline:{tmp_path / 'o.wav'}", f"offline:{tmp_path / 'o.wav'}")]:
        engine = make_engine(8000, 1, 16, 20, device=device)
        assert engine.device_name == name
        assert engine.device_playing
        engine.close()
    assert watched.changed == []
    # Without a device named, the environment's (here a bad one) is what counts.
    with pytest.raises(velmora.VelmoraError, match="Unknown VELMORA_DEVICE value 'bogus'"):
        velmora.Engine(8000, 1, 16, 20)


def test_devices_list_default_and_null_first() -> None:
    listed = velmora.devices()
    assert [d.name for d in listed[:2]] == ["default", "null"]
    assert all(d.name and "\t" not in d.name and "\n" not in d.description for d in listed)
    assert listed[1].description == "No output: blocks are consumed in real time"


@pytest.mark.parametrize("name, info", [
    ("a", velmora.SoundInfo(8000, 1, 16, 400)),
    ("b", velmora.SoundInfo(16000, 2, 16, 300)),
    ("c", velmora.SoundInfo(11025, 1, 8, 200)),
])
def test_info_tells_the_file_format_and_length(make_engine: Callable[..., velmora.Engine], files: Files,
                                               name: str, info: velmora.SoundInfo) -> None:
    engine = make_engine()
    assert engine.play(getattr(files, name)).info == info


def test_pause_resume_seek_and_position(make_engine: Callable[..., velmora.Engine], files: Files) -> None:
    engine = make_engine(8000, 1, 16, 50)
    sound = engine.play(files.a)
    assert sound.state is velmora.SoundState.PLAYING and sound.playing
    engine.render(2)  # the start-up blocks; two blocks of the sound are mixed by now
    assert sound.position == 100
    sound.pause()
    engine.render(3)
    assert sound.state is velmora.SoundState.PAUSED and not sound.playing and not sound.ended
    assert sound.position == 100
    sound.resume()
    sound.seek(300)
    assert sound.position == 300
    sound.seek(-50, from_start=False)
    assert sound.position == 250
    engine.render(3)
    assert sound.ended


def test_render_until_silent_writes_the_tail_once(make_engine: Callable[..., velmora.Engine], files: Files,
                                                  tmp_path: Path) -> None:
    engine = make_engine(8000, 1, 16, 50)
    engine.play(files.a)
    # two start-up blocks, eight of the sound, then the two it left queued
    assert engine.render_until_silent() == 2 + 8
    assert engine.render_until_silent() == 0
    engine.play(files.a).volume = 0.25
    assert engine.render_until_silent() == 8 + 2


def test_a_paused_sound_counts_as_silent(make_engine: Callable[..., velmora.Engine], files: Files) -> None:
    engine = make_engine(8000, 1, 16, 50)
    sound = engine.play(files.a)
    sound.pause()
    assert engine.render_until_silent() == 2
    sound.resume()
    assert engine.render_until_silent() == 8 + 2


def test_wait_with_a_timeout_stops_an_endless_loop(make_engine: Callable[..., velmora.Engine],
                                                   files: Files) -> None:
    engine = make_engine(8000, 1, 16, 50)
    sound = engine.play(files.a)
    sound.loop()
    assert sound.wait(timeout_ms=1000) is False
    assert sound.playing
    assert wav_sizes(Path(engine.device_name[len("offline:"):]))[1] == 20 * 800
    sound.loop(count=1)  # the loop in force is no longer endless
    assert sound.wait() is True


def test_peak_follows_the_mix(make_engine: Callable[..., velmora.Engine], files: Files) -> None:
    engine = make_engine(8000, 1, 16, 50)
    engine.play(files.a).volume = 0.5
    engine.render(2)
    assert 0.35 < engine.peak(0) < 0.45  # a 0.8 tone at half volume
    for channel in (1, 7, -1):  # the output is mono
        with pytest.raises(ValueError):
            engine.peak(channel)


def test_the_null_device_plays_in_real_time(make_engine: Callable[..., velmora.Engine], files: Files) -> None:
    os.environ["VELMORA_DEVICE"] = "offline:/nonexistent/must-not-be-used.wav"
    try:
        engine = make_engine(8000, 1, 16, 50, device="null")
        assert os.environ["VELMORA_DEVICE"] == "offline:/nonexistent/must-not-be-used.wav"
    finally:
        del os.environ["VELMORA_DEVICE"]
    assert engine.device_name == "null" and not engine.offline
    sound = engine.play(files.c)
    assert sound.wait() is True
    assert sound.ended
    looping = engine.play(files.c)
    looping.loop()
    assert looping.wait(timeout_ms=100) is False
    assert looping.playing


def test_many_short_sounds_are_forgotten_once_ended(make_engine: Callable[..., velmora.Engine],
                                                    files: Files) -> None:
    engine = make_engine(8000, 1, 16, 50)
    for _ in range(300):
        engine.play(files.c).stop()
        engine.render(1)
    assert len(engine._active) < 70


def test_quality_is_chosen_switched_and_checked(files: Files, make_engine: Callable[..., velmora.Engine],
                                                tmp_path: Path) -> None:
    with pytest.raises(ValueError, match="'exact' or 'high'"):
        make_engine(quality="best")
    with pytest.raises(TypeError):
        make_engine(quality=1)
    renders = {}
    for quality in ("exact", "high"):
        out = tmp_path / f"{quality}.wav"
        engine = make_engine(8000, 2, 16, 50, device=f"offline:{out}", quality=quality)
        assert engine.quality == quality
        engine.play(files.b)  # 16000 Hz: rate-converted
        engine.render_until_silent()
        engine.close()
        renders[quality] = wav_data(out)
    assert renders["exact"] != renders["high"]
    assert len(renders["exact"]) == len(renders["high"])

    engine = make_engine(8000, 1, 16, 50)
    assert engine.quality == "exact"
    sound = engine.play(files.a)
    engine.render(2)
    engine.quality = "high"  # while the sound plays
    engine.render(2)
    assert engine.quality == "high" and sound.playing
    with pytest.raises(ValueError):
        engine.quality = "loud"
    assert engine.quality == "high"



@pytest.mark.parametrize("call", [
    lambda s: s.wait(timeout_ms=250),
    lambda s: s.wait(250),
    lambda s: s.wait(timeout=0.25),  # the older spelling, in seconds
], ids=["timeout_ms", "positional", "seconds"])
def test_wait_timeouts_are_milliseconds(make_engine: Callable[..., velmora.Engine], files: Files,
                                        call: Callable[[velmora.Sound], bool]) -> None:
    engine = make_engine(8000, 1, 16, 50)
    sound = engine.play(files.a)
    sound.loop()
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        assert call(sound) is False
    assert all(w.category is DeprecationWarning for w in caught)
    # 250 ms of output: five 50-ms blocks, the two start-up blocks first
    assert wav_sizes(Path(engine.device_name[len("offline:"):]))[1] == 5 * 800


@pytest.mark.parametrize("set_to, reads", [
    (0.5, 0.5), (3.0, 3.0), (-1.0, 0.0), (float("nan"), 0.0), (-0.0, 0.0),
])
def test_volume_reads_back_what_the_engine_keeps(make_engine: Callable[..., velmora.Engine], files: Files,
                                                 set_to: float, reads: float) -> None:
    sound = make_engine(8000, 1, 16, 50).play(files.a)
    sound.volume = set_to
    assert sound.volume == reads
    sound.fade(100, 1.0, set_to)
    assert sound.volume == reads


def test_states_print_by_name_and_the_engine_documents_its_arguments(
        make_engine: Callable[..., velmora.Engine], files: Files) -> None:
    sound = make_engine(8000, 1, 16, 50).play(files.a)
    assert str(sound.state) == "SoundState.PLAYING"
    assert f"{velmora.SoundState.NONE}" == "SoundState.NONE"
    assert sound.state == 1  # still the C interface's number
    doc = velmora.Engine.__init__.__doc__ or ""
    for word in ("rate", "channels", "bits", "block_ms", "device", "quality"):
        assert word in doc
