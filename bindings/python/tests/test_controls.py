"""Pan, groups, the master volume, events, on_end, the clock and exact
starts, through the package on the offline device."""

from __future__ import annotations

import array
import struct
import threading
import time
import wave
from pathlib import Path
from typing import Callable, Dict, List, Tuple

import pytest

import velmora
from conftest import Files, wav_data

RATE = 8000  # files.a's rate: no conversion


def render(make_engine: Callable[..., velmora.Engine], tmp_path: Path, name: str,
           setup: Callable[[velmora.Engine, velmora.Sound], None], source: Path) -> array.array:
    """The stereo output of one sound set up by setup, as 16-bit samples."""
    out = tmp_path / name
    engine = make_engine(RATE, 2, 16, 50, device=f"offline:{out}")
    sound = engine.play(source)
    setup(engine, sound)
    engine.render_until_silent()
    engine.close()
    samples = array.array("h")
    samples.frombytes(wav_data(out))
    return samples


def truncated(s: int, gain: float) -> int:
    """The exact mode's scaled sample: the product truncated toward zero."""
    return max(-32767, min(32767, int(s * gain)))


def test_pan_groups_and_master_scale_each_channel(make_engine: Callable[..., velmora.Engine],
                                                  files: Files, tmp_path: Path) -> None:
    plain = render(make_engine, tmp_path, "plain.wav", lambda e, s: None, files.a)
    assert any(plain)

    def hard_left(engine: velmora.Engine, sound: velmora.Sound) -> None:
        sound.pan = -1
    left = render(make_engine, tmp_path, "left.wav", hard_left, files.a)
    assert left[0::2] == plain[0::2] and not any(left[1::2])

    def neutral(engine: velmora.Engine, sound: velmora.Sound) -> None:
        sound.pan, sound.group = 0.0, 0
        engine.group(0).volume, engine.master_volume = 1.0, 1.0
    assert render(make_engine, tmp_path, "neutral.wav", neutral, files.a) == plain

    def halved(engine: velmora.Engine, sound: velmora.Sound) -> None:
        sound.group = 4
        engine.group(4).volume = 0.5
        engine.master_volume = 0.5
        assert (sound.group, engine.group(4).volume, engine.master_volume) == (4, 0.5, 0.5)
    quarter = render(make_engine, tmp_path, "quarter.wav", halved, files.a)
    assert list(quarter) == [truncated(s, 0.25) for s in plain]


def test_a_group_pauses_resumes_and_stops_its_sounds_only(make_engine: Callable[..., velmora.Engine],
                                                          files: Files) -> None:
    engine = make_engine(RATE, 1, 16, 50)
    grouped, other = engine.play(files.a), engine.play(files.a)
    grouped.group = 9
    engine.group(9).pause()
    assert (grouped.state, other.state) == (velmora.SoundState.PAUSED, velmora.SoundState.PLAYING)
    engine.group(9).resume()
    assert grouped.playing
    engine.group(9).stop()
    engine.render(1)
    assert grouped.ended and other.playing
    ended = [e for e in engine.events() if e.type == velmora.EventType.SOUND_ENDED]
    assert [(e.sound_id, e.detail) for e in ended] == [(grouped.id, velmora.EndReason.STOPPED)]


def wait_for(condition: Callable[[], bool], seconds: float = 10.0) -> bool:
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.01)
    return True


def test_on_end_is_called_once_per_sound_from_the_packages_thread(
        make_engine: Callable[..., velmora.Engine], files: Files) -> None:
    engine = make_engine(RATE, 1, 16, 50)
    calls: List[Tuple[int, velmora.EndReason]] = []
    threads: List[threading.Thread] = []

    def note(sound: velmora.Sound, reason: velmora.EndReason) -> None:
        calls.append((sound.id, reason))
        threads.append(threading.current_thread())

    stopped, finished = engine.play(files.a), engine.play(files.c)
    for sound in (stopped, finished):
        sound.on_end = note
    assert finished.on_end is note
    stopped.stop()
    engine.render_until_silent()
    assert wait_for(lambda: len(calls) == 2)
    assert sorted(calls) == sorted([(stopped.id, velmora.EndReason.STOPPED),
                                    (finished.id, velmora.EndReason.FINISHED)])
    assert all(t is not threading.main_thread() for t in threads)

    # Set after the sound ended: called all the same; the events stay readable.
    finished.on_end = note
    assert wait_for(lambda: len(calls) == 3)
    assert calls[2] == (finished.id, velmora.EndReason.FINISHED)
    ended = [e.sound_id for e in engine.events() if e.type == velmora.EventType.SOUND_ENDED]
    assert sorted(ended) == sorted([stopped.id, finished.id])

    # A sound that ends just before close is called back before close returns.
    last = engine.play(files.c)
    last.on_end = note
    engine.render_until_silent()
    engine.close()
    assert calls[3:] == [(last.id, velmora.EndReason.FINISHED)]
    time.sleep(0.05)
    assert len(calls) == 4


def test_a_callback_may_close_the_engine(make_engine: Callable[..., velmora.Engine], files: Files) -> None:
    engine = make_engine(RATE, 1, 16, 50)
    closed = threading.Event()

    def close(sound: velmora.Sound, reason: velmora.EndReason) -> None:
        sound.engine.close()
        closed.set()

    sound = engine.play(files.c)
    sound.on_end = close
    engine.render_until_silent()
    assert closed.wait(10)
    assert engine.closed


def test_a_sound_starts_at_its_frame_of_the_clock(make_engine: Callable[..., velmora.Engine],
                                                  tmp_path: Path) -> None:
    tone = tmp_path / "dc.wav"
    with wave.open(str(tone), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(struct.pack("<h", 1000) * 500)
    out = tmp_path / "at.wav"
    engine = make_engine(RATE, 1, 16, 50, device=f"offline:{out}")
    start = engine.time
    assert start == engine.queued_blocks * engine.block_bytes // 2
    engine.play(tone, at=start + 123)
    engine.render_until_silent()
    assert engine.time > start
    engine.close()
    samples = array.array("h")
    samples.frombytes(wav_data(out))
    first = next(i for i, s in enumerate(samples) if s)
    assert first == start + 123
    assert samples[first:first + 500] == array.array("h", [1000] * 500)


@pytest.mark.parametrize("apply, error", [
    (lambda e, s: setattr(s, "pan", 1.5), ValueError),
    (lambda e, s: setattr(s, "pan", float("nan")), ValueError),
    (lambda e, s: setattr(s, "pan", "left"), TypeError),
    (lambda e, s: setattr(s, "group", 32), ValueError),
    (lambda e, s: setattr(s, "group", 1.0), TypeError),
    (lambda e, s: e.group(-1), ValueError),
    (lambda e, s: setattr(e.group(2), "volume", -0.5), ValueError),
    (lambda e, s: setattr(e, "master_volume", float("inf")), ValueError),
    (lambda e, s: setattr(s, "on_end", 3), TypeError),
    (lambda e, s: e.play(b"RIFF\0", at=5), TypeError),
])
def test_values_a_control_cannot_take_are_refused(make_engine: Callable[..., velmora.Engine], files: Files,
                                                  apply: Callable[..., None], error: type) -> None:
    engine = make_engine(RATE, 1, 16, 50)
    sound = engine.play(files.a)
    with pytest.raises(error):
        apply(engine, sound)
    assert (sound.pan, sound.group, engine.master_volume) == (0.0, 0, 1.0)


def test_controls_of_an_ended_sound_raise_sound_not_found(make_engine: Callable[..., velmora.Engine],
                                                          files: Files) -> None:
    engine = make_engine(RATE, 1, 16, 50)
    sound = engine.play(files.c)
    engine.render_until_silent()
    for name, value in (("pan", 0.5), ("group", 3)):
        with pytest.raises(velmora.SoundNotFound):
            setattr(sound, name, value)
