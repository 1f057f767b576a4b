"""A sound's speed and gapless chains through the package."""

from __future__ import annotations

from pathlib import Path
from typing import Callable

import pytest

import velmora
from conftest import Files, wav_data


def test_pitch_reads_back_and_bad_ratios_raise(make_engine: Callable[..., velmora.Engine],
                                               files: Files) -> None:
    sound = make_engine(8000, 1, 16, 50).play(files.a)
    assert sound.pitch == 1.0
    sound.pitch = 2
    assert sound.pitch == 2.0
    for bad in (4.5, 0.1, float("nan")):
        with pytest.raises(velmora.VelmoraError, match="Invalid pitch ratio: 0.25 to 4.0"):
            sound.pitch = bad
    assert sound.pitch == 2.0
    with pytest.raises(TypeError):
        sound.pitch = "fast"  # type: ignore[assignment]


def test_a_file_and_a_sample_queued_after_it_play_without_a_gap(
        make_engine: Callable[..., velmora.Engine], files: Files, tmp_path: Path) -> None:
    engine = make_engine(8000, 1, 16, 50)
    first = engine.play(files.a)
    second = first.queue(files.a)
    third = engine.queue(first, engine.load_sample(files.a))
    assert second.state == third.state == velmora.SoundState.PLAYING
    engine.render_until_silent()
    engine.close()
    own = wav_data(files.a)
    start = 2 * 400 * 2  # the two start-up blocks of 400 16-bit frames
    rendered = wav_data(tmp_path / "out.wav")
    assert rendered[start:start + 3 * len(own)] == own * 3
    assert not any(rendered[start + 3 * len(own):])


def test_queue_takes_a_sound_of_this_engine(make_engine: Callable[..., velmora.Engine], files: Files) -> None:
    engine = make_engine(8000, 1, 16, 50)
    with pytest.raises(TypeError):
        engine.queue(1, files.a)  # type: ignore[arg-type]
    sound = engine.play(files.a)
    sound.stop()
    engine.render(2)
    with pytest.raises(velmora.SoundNotFound):
        sound.queue(files.a)
