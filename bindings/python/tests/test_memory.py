"""Sounds from memory, samples and NumPy arrays, through the package: each
renders the same bytes as the sound from its file."""

from __future__ import annotations

import math
import struct
from pathlib import Path
from typing import Callable

import pytest

import velmora
from conftest import Files, run_python, wav_data


def render(make_engine: Callable[..., velmora.Engine], tmp_path: Path, start: Callable, name: str) -> bytes:
    """The output of one scene: two sounds, a loop and a seek, to the end."""
    out = tmp_path / name
    engine = make_engine(44100, 2, 16, 50, device=f"offline:{out}")
    first = start(engine)
    engine.render(2)
    second = start(engine)
    second.volume = 0.5
    first.loop(end=150, start=20, count=2)
    second.seek(100)
    engine.render_until_silent(max_blocks=200)
    engine.close()
    return wav_data(out)


@pytest.mark.parametrize("which", ["a", "b", "c"])
def test_images_and_samples_render_as_their_files(files: Files, make_engine: Callable[..., velmora.Engine],
                                                  tmp_path: Path, which: str) -> None:
    path: Path = getattr(files, which)
    image = path.read_bytes()
    holder = {}

    def from_sample(engine: velmora.Engine) -> velmora.Sound:
        if "sample" not in holder:
            holder["sample"] = engine.load_sample(path)
        return holder["sample"].play()

    expected = render(make_engine, tmp_path, lambda e: e.play(path), "file.wav")
    starts = {
        "bytes": lambda e: e.play(image),
        "typed bytearray": lambda e: e.play(bytearray(image), type=path.suffix),
        "memoryview": lambda e: e.play(memoryview(image)),
        "sample": from_sample,
    }
    for label, start in starts.items():
        holder.clear()
        assert render(make_engine, tmp_path, start, f"{label}.wav") == expected, label
    holder.clear()
    sample_from_image = lambda e: holder.setdefault("s", e.load_sample(image)).play()  # noqa: E731
    assert render(make_engine, tmp_path, sample_from_image, "image-sample.wav") == expected


def test_samples_free_and_refuse(files: Files, make_engine: Callable[..., velmora.Engine], tmp_path: Path) -> None:
    engine = make_engine(8000, 1, 16, 50)
    with engine.load_sample(files.a) as sample:
        sound = sample.play()
        assert sound.info == velmora.SoundInfo(8000, 1, 16, 400)
    assert sound.playing  # a freed sample's sounds play on
    with pytest.raises(velmora.VelmoraError, match="The sample is freed"):
        sample.play()
    sample.free()  # again: nothing
    with pytest.raises(velmora.SoundFileNotFound):
        engine.load_sample(tmp_path / "missing.wav")
    with pytest.raises(velmora.VelmoraError, match=r"No reader for '\.mp3' files"):
        engine.load_sample(tmp_path / "x.mp3")
    with pytest.raises(velmora.VelmoraError, match="No reader recognises the data"):
        engine.play(b"\0not a sound file")
    with pytest.raises(velmora.VelmoraError, match=r"No reader for '\.flac' files"):
        engine.play(files.a.read_bytes(), type=".flac")
    with pytest.raises(TypeError):
        engine.play(files.a, rate=8000)
    engine.close()
    sample.free()  # after the engine's end: nothing


def test_bytes_without_a_nul_are_still_a_path(files: Files, make_engine: Callable[..., velmora.Engine]) -> None:
    engine = make_engine(8000, 1, 16, 50)
    sound = engine.play(bytes(files.a))
    assert sound.path == str(files.a)


@pytest.mark.parametrize("channels", [1, 2])
def test_numpy_arrays_play_as_16_bit_wave(make_engine: Callable[..., velmora.Engine], tmp_path: Path,
                                          channels: int) -> None:
    numpy = pytest.importorskip("numpy")
    frames = 1200
    t = numpy.arange(frames) / 8000.0
    wave = (0.5 * numpy.sin(2 * math.pi * 440 * t)).astype(numpy.float32)
    floats = numpy.stack([wave, -wave], axis=1)[:, :channels]
    floats[0, 0], floats[1, 0], floats[2, 0] = 1.5, -1.5, 0.5 / 32767 * 3  # saturated, saturated, tie
    ints = numpy.clip(numpy.rint(floats * 32767), -32767, 32767).astype(numpy.int16)
    assert list(ints[:3, 0]) == [32767, -32767, 2]

    starts = [lambda e: e.play(floats, rate=8000),
              lambda e: e.load_sample(ints if channels == 2 else ints[:, 0], rate=8000).play()]
    for n, start in enumerate(starts):
        out = tmp_path / f"array{channels}-{n}.wav"
        engine = make_engine(8000, channels, 16, 50, device=f"offline:{out}")
        start(engine)
        engine.render_until_silent()
        engine.close()
        data = wav_data(out)
        skip = engine.queued_blocks * engine.block_bytes
        got = struct.unpack(f"<{frames * channels}h", data[skip:skip + frames * channels * 2])
        assert list(got) == ints.reshape(-1).tolist()

    engine = make_engine(8000, 1, 16, 50, device=f"offline:{tmp_path / 'refused.wav'}")
    for bad, error in [(numpy.zeros((10, 3), numpy.int16), ValueError),
                       (numpy.zeros(10, numpy.float64), TypeError)]:
        with pytest.raises(error):
            engine.play(bad, rate=8000)
    with pytest.raises(TypeError, match="needs its rate"):
        engine.play(numpy.zeros(10, numpy.int16))


def test_the_package_works_without_numpy(files: Files, tmp_path: Path) -> None:
    script = ("import sys\nsys.modules['numpy'] = None\nimport velmora\n"
              "e = velmora.Engine(8000, 1, 16, 50, device='offline:out.wav')\n"
              "s = e.load_sample(sys.argv[1])\ns.play()\ne.play(open(sys.argv[1], 'rb').read())\n"
              "e.render_until_silent()\ne.close()\n")
    run = run_python("-c", script, str(files.a), cwd=tmp_path)
    assert run.returncode == 0, run.stderr
