"""Every failure of the library arrives as its exception, with its message."""

from __future__ import annotations

import os
from pathlib import Path
from typing import Callable

import pytest

import velmora
from conftest import Files, copy_package, run_python


@pytest.fixture
def ended(make_engine: Callable[..., velmora.Engine], files: Files) -> velmora.Sound:
    engine = make_engine(8000, 1, 16, 50)
    sound = engine.play(files.a)
    sound.stop()
    engine.render(1)
    assert sound.ended
    return sound


@pytest.mark.parametrize("command", [
    lambda s: s.pause(),
    lambda s: s.resume(),
    lambda s: s.stop(),
    lambda s: setattr(s, "volume", 0.5),
    lambda s: s.loop(),
    lambda s: s.fade(100, 0.0, 1.0),
    lambda s: s.seek(0),
    lambda s: s.position,
    lambda s: s.info,
], ids=["pause", "resume", "stop", "volume", "loop", "fade", "seek", "position", "info"])
def test_an_ended_sound_is_not_found(ended: velmora.Sound, command: Callable[[velmora.Sound], object]) -> None:
    with pytest.raises(velmora.SoundNotFound) as caught:
        command(ended)
    assert caught.value.message == "Invalid Sound-Id"
    assert isinstance(caught.value, velmora.VelmoraError)


def test_an_ended_sound_still_tells_its_state(ended: velmora.Sound) -> None:
    assert ended.state is velmora.SoundState.NONE
    assert not ended.playing


def test_a_missing_file_is_file_not_found(make_engine: Callable[..., velmora.Engine], tmp_path: Path) -> None:
    engine = make_engine()
    missing = tmp_path / "missing.wav"
    with pytest.raises(FileNotFoundError) as caught:
        engine.play(missing)
    error = caught.value
    assert isinstance(error, velmora.SoundFileNotFound)
    assert error.filename == str(missing)
    assert str(error).startswith("Cannot open or create file")  # the library's text, kept


@pytest.mark.parametrize("name, content, expected", [
    ("noise.wav", b"RIFF\x10\x00\x00\x00WAVEjunkjunkjunk", "Invalid Wave File"),
    ("noise.ogg", b"OggS" + bytes(200), ""),
    ("folder.wav", None, ""),
    ("song.mp3", b"ID3", ""),
])
def test_a_file_that_cannot_play_raises_the_library_message(
        make_engine: Callable[..., velmora.Engine], tmp_path: Path, name: str, content: bytes,
        expected: str) -> None:
    path = tmp_path / name
    if content is None:
        path.mkdir()
    else:
        path.write_bytes(content)
    engine = make_engine()
    with pytest.raises(velmora.VelmoraError) as caught:
        engine.play(path)
    assert not isinstance(caught.value, (velmora.SoundNotFound, FileNotFoundError))
    assert caught.value.message.strip()
    assert expected in caught.value.message
    # The library's text without the blank some of its messages begin with.
    assert str(caught.value) == caught.value.message == caught.value.message.strip()
    engine.render(1)  # the engine goes on


@pytest.mark.parametrize("args, message", [
    ((44100, 3, 16, 50), "Unsupported output format: channels must be 1 or 2"),
    ((44100, 2, 24, 50), "Unsupported output format: bits per sample must be 8 or 16"),
    ((0, 2, 16, 50), "Unsupported output format: sample rate must be above 0"),
    ((44100, 2, 16, 0), "The block size comes out empty"),
    ((44100, 2, 16, -(2**31)), "The block size is above 64 MiB"),
])
def test_a_refused_engine_raises_the_library_message(make_engine: Callable[..., velmora.Engine],
                                                     args: tuple, message: str) -> None:
    with pytest.raises(velmora.VelmoraError) as caught:
        make_engine(*args)
    assert caught.value.message.startswith(message)


def test_a_second_engine_is_refused(make_engine: Callable[..., velmora.Engine], tmp_path: Path) -> None:
    make_engine()
    with pytest.raises(velmora.VelmoraError, match="An engine is already running"):
        make_engine(device=f"offline:{tmp_path / 'second.wav'}")


@pytest.mark.parametrize("device", ["bogus", "offline:/nonexistent-folder/out.wav", "alsa:no-such-pcm"])
def test_a_device_that_cannot_open_raises(make_engine: Callable[..., velmora.Engine], device: str) -> None:
    with pytest.raises(velmora.VelmoraError) as caught:
        make_engine(device=device)
    assert caught.value.message
    assert "VELMORA_DEVICE" not in os.environ  # the engine's setting is not left behind


@pytest.mark.parametrize("make, error", [
    (lambda e, f: velmora.Engine(channels=258), ValueError),  # would wrap to 2 in a C byte
    (lambda e, f: velmora.Engine(rate=-1), ValueError),
    (lambda e, f: velmora.Engine(block_ms=2**31), ValueError),
    (lambda e, f: velmora.Engine(bits=16.0), TypeError),
    (lambda e, f: e.play(f.a).seek(2**31), ValueError),
    (lambda e, f: e.play(f.a).loop(count=2**40), ValueError),
    (lambda e, f: setattr(e.play(f.a), "volume", "loud"), TypeError),
    (lambda e, f: e.play(str(f.a) + "\0.wav"), ValueError),
    (lambda e, f: e.render(-1), ValueError),
], ids=["channels", "rate", "block", "bits-float", "seek", "loop-count", "volume-text",
        "nul-in-path", "negative-render"])
def test_arguments_outside_the_c_types_are_refused_before_the_call(
        make_engine: Callable[..., velmora.Engine], files: Files, make: Callable, error: type) -> None:
    engine = make_engine(8000, 1, 16, 50)
    with pytest.raises(error):
        make(engine, files)


def test_rendering_needs_the_offline_device(make_engine: Callable[..., velmora.Engine], files: Files) -> None:
    engine = make_engine(8000, 1, 16, 50, device="null")
    engine.play(files.a)
    for render in (lambda: engine.render(1), engine.render_until_silent):
        with pytest.raises(velmora.VelmoraError, match="Rendering needs the offline device"):
            render()


@pytest.mark.parametrize("call", [
    lambda e, s: e.play("x.wav"),
    lambda e, s: e.render(1),
    lambda e, s: e.peak(0),
    lambda e, s: e.late_blocks,
    lambda e, s: s.pause(),
    lambda e, s: s.state,
    lambda e, s: s.position,
    lambda e, s: s.wait(),
], ids=["play", "render", "peak", "late_blocks", "pause", "state", "position", "wait"])
def test_a_finished_engine_refuses_every_call(make_engine: Callable[..., velmora.Engine], files: Files,
                                              call: Callable) -> None:
    engine = make_engine(8000, 1, 16, 50)
    sound = engine.play(files.a)
    engine.close()
    with pytest.raises(velmora.VelmoraError, match="The engine is finished"):
        call(engine, sound)


@pytest.mark.parametrize("setup", [
    lambda s: s.loop(),
    lambda s: s.pause(),
], ids=["endless-loop", "paused"])
def test_waits_that_would_never_end_raise(make_engine: Callable[..., velmora.Engine], files: Files,
                                          setup: Callable) -> None:
    engine = make_engine(8000, 1, 16, 50)
    sound = engine.play(files.a)
    setup(sound)
    with pytest.raises(velmora.VelmoraError, match="never end"):
        sound.wait()
    if sound.playing:
        with pytest.raises(velmora.VelmoraError, match="loops forever"):
            engine.render_until_silent()


def test_a_library_not_found_says_where_it_looked(tmp_path: Path) -> None:
    script = "import velmora\ntry:\n    velmora.Engine()\nexcept velmora.LibraryNotFound as e:\n    print(e)\n"
    missing = tmp_path / "nowhere" / "libvelmora.so"
    run = run_python("-c", script, cwd=tmp_path, env={"VELMORA_LIBRARY": str(missing)})
    assert run.returncode == 0, run.stderr
    assert str(missing) in run.stdout

    run = run_python("-c", script, cwd=tmp_path, env={"VELMORA_LIBRARY": "", "LD_LIBRARY_PATH": ""})
    assert run.returncode == 0, run.stderr
    for place in ("next to the package", "VELMORA_LIBRARY: not set", "the system's loader"):
        assert place in run.stdout


def test_a_library_next_to_the_package_comes_first(tmp_path: Path) -> None:
    copy_package(tmp_path)
    (tmp_path / "velmora" / "libvelmora.so").symlink_to(os.environ["VELMORA_LIBRARY"])
    script = ("import velmora\nwith velmora.Engine(device='offline:out.wav') as e:\n"
              "    print(e.device_name)\n")
    run = run_python("-c", script, cwd=tmp_path,
                     env={"PYTHONPATH": str(tmp_path), "VELMORA_LIBRARY": str(tmp_path / "none.so")})
    assert run.returncode == 0, run.stderr
    assert run.stdout.strip() == "offline:out.wav"


# Without a sound card (ALSA's default PCM opened through a configuration that
# has none) the engine's own default raises with ALSA's reason, like vlwplay;
# the null and offline devices asked for by name still start.
@pytest.mark.parametrize("device, env_device, starts", [
    (None, None, False),
    ("default", None, False),
    (None, "default", False),
    (None, "null", True),
    ("null", None, True),
    ("offline:out.wav", None, True),
], ids=["unset", "default-argument", "default-variable", "null-variable", "null", "offline"])
def test_no_sound_card_raises_with_the_reason(tmp_path: Path, device: str, env_device: str,
                                              starts: bool) -> None:
    conf = tmp_path / "asound.conf"
    conf.write_text("")
    script = ("import sys, velmora\n"
              "try:\n"
              f"    with velmora.Engine(8000, 1, 16, 50, device={device!r}) as e:\n"
              "        print('started', e.device_name)\n"
              "except velmora.VelmoraError as e:\n"
              "    print(e)\n")
    env = {"ALSA_CONFIG_PATH": str(conf)}
    if env_device is not None:
        env["VELMORA_DEVICE"] = env_device
    run = run_python("-c", script, cwd=tmp_path, env=env)
    assert run.returncode == 0, run.stderr
    if starts:
        assert run.stdout.startswith("started "), run.stdout
    else:
        assert run.stdout.startswith("No sound device could be opened: Cannot open ALSA device"), run.stdout
        assert "device='null'" in run.stdout
