"""Offline renders through the package against the same scenes played by the
C player: the bytes must be the same."""

from __future__ import annotations

import subprocess
from pathlib import Path
from typing import Callable, List, NamedTuple, Optional

import pytest

import velmora
from conftest import Files, run_python, wav_data

# The player's exact block output, start-up blocks included, which is what
# the offline device writes for a host; by default the player keeps only the
# span of the sounds.
KEEP_BLOCKS = ["--keep-blocks"]


class Scene(NamedTuple):
    name: str
    args: List[str]  # the player's options; {A}, {B}, {C} name the files
    format: tuple  # rate, channels, bits, block
    script: Callable[[velmora.Engine, Files], None]  # the same through the package
    cli: bool = True  # python -m velmora takes the same options


def one_wave(e: velmora.Engine, f: Files) -> None:
    e.play(f.a)
    e.render_until_silent()


def volume_fade_and_loop(e: velmora.Engine, f: Files) -> None:
    e.play(f.a).volume = 0.5
    b = e.play(f.b)
    b.loop(count=2)
    b.fade(200, 0.0, 1.0)
    e.render_until_silent()


def pan(e: velmora.Engine, f: Files) -> None:
    e.play(f.a).pan = -0.5
    e.play(f.b).pan = 1
    e.render_until_silent()


def seek_and_later_start(e: velmora.Engine, f: Files) -> None:
    e.play(f.a).seek(100)
    b = e.play(f.b)
    b.pause()
    e.render(11)  # 520 ms is reached by block 11 (550 ms)
    b.resume()
    e.render(4)  # 200 ms after its start
    b.fade(100, 1.0, 0.0)
    e.render_until_silent()


def byte_block(e: velmora.Engine, f: Files) -> None:
    e.play(f.c)
    e.render_until_silent()


def endless_loop_for_a_second(e: velmora.Engine, f: Files) -> None:
    e.play(f.a).loop()
    assert e.render_until_silent(max_blocks=20) == 20


def waits_for_the_last(e: velmora.Engine, f: Files) -> None:
    e.play(f.b)
    e.play(f.a).wait()


def high_quality(e: velmora.Engine, f: Files) -> None:
    e.quality = "high"  # before any sound: as Engine(..., quality="high")
    e.play(f.a).volume = 0.5
    e.play(f.b).loop(count=2)  # the Ogg file at 16000 Hz is rate-converted
    e.render_until_silent()


def pitched(e: velmora.Engine, f: Files) -> None:
    e.play(f.a).pitch = 1.5
    e.play(f.b).pitch = 0.5
    e.render_until_silent()


def pitched_high(e: velmora.Engine, f: Files) -> None:
    e.quality = "high"
    pitched(e, f)


def gapless(e: velmora.Engine, f: Files) -> None:
    a = e.play(f.a)
    a.queue(f.b).pitch = 2.0
    a.queue(f.c)
    e.render_until_silent()


SPEED_AND_CHAINS = [
    Scene("pitch", ["--pitch", "1.5", "{A}", "--pitch", "0.5", "{B}"], (8000, 1, 16, 50), pitched,
          cli=False),
    Scene("pitch_high", ["--quality", "high", "--pitch", "1.5", "{A}", "--pitch", "0.5", "{B}"],
          (8000, 1, 16, 50), pitched_high, cli=False),
    Scene("gapless", ["--gapless", "{A}", "--pitch", "2", "{B}", "{C}"], (8000, 1, 16, 50), gapless,
          cli=False),
]

SCENES = [
    Scene("one_wave", ["{A}"], (8000, 1, 16, 50), one_wave),
    Scene("volume_fade_and_loop",
          ["--volume", "0.5", "{A}", "--fade", "200,0,1", "--loop", "end,0,2", "{B}"],
          (8000, 1, 16, 50), volume_fade_and_loop),
    Scene("pan", ["--channels", "2", "--pan", "-0.5", "{A}", "--pan", "1", "{B}"], (8000, 2, 16, 50), pan),
    Scene("seek_and_later_start", ["--seek", "100", "{A}", "--at", "520", "--fade", "100,1,0,200", "{B}"],
          (8000, 1, 16, 50), seek_and_later_start, cli=False),
    Scene("format_and_byte_block",
          ["--rate", "11025", "--channels", "2", "--bits", "8", "--block", "-1001", "{C}"],
          (11025, 2, 8, -1001), byte_block),
    Scene("duration_ends_endless_loop", ["--duration", "1000", "--loop", "end,0,inf", "{A}"],
          (8000, 1, 16, 50), endless_loop_for_a_second),
    Scene("high_quality", ["--quality", "high", "--volume", "0.5", "{A}", "--loop", "end,0,2", "{B}"],
          (8000, 1, 16, 50), high_quality),
    Scene("wait_for_the_longer", ["{B}", "{A}"], (16000, 2, 16, 50), waits_for_the_last, cli=True),
    *SPEED_AND_CHAINS,
]


def expand(args: List[str], f: Files) -> List[str]:
    names = {"{A}": str(f.a), "{B}": str(f.b), "{C}": str(f.c)}
    return [names.get(a, a) for a in args]


def player_render(vlwplay: Path, scene: Scene, f: Files, out: Path, mode: List[str]) -> bytes:
    run = subprocess.run([str(vlwplay), "-q", *mode, "-o", str(out), *expand(scene.args, f)],
                         capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    return out.read_bytes()


@pytest.mark.parametrize("scene", SCENES, ids=lambda s: s.name)
def test_package_writes_what_the_player_writes(scene: Scene, files: Files, vlwplay: Path, tmp_path: Path) -> None:
    played = player_render(vlwplay, scene, files, tmp_path / "player.wav", KEEP_BLOCKS)
    out = tmp_path / "package.wav"
    rate, channels, bits, block = scene.format
    with velmora.Engine(rate, channels, bits, block, device=f"offline:{out}") as engine:
        scene.script(engine, files)
    rendered = out.read_bytes()
    assert len(rendered) == len(played)
    assert rendered == played
    silence = 127 if bits == 8 else 0
    assert any(b not in (silence, 128) for b in wav_data(out)), "the scene rendered silence only"


@pytest.mark.parametrize("mode", [[], KEEP_BLOCKS], ids=["sounds-only", "keep-blocks"])
@pytest.mark.parametrize("scene", [s for s in SCENES if s.cli], ids=lambda s: s.name)
def test_command_line_writes_what_the_player_writes(scene: Scene, mode: List[str], files: Files,
                                                    vlwplay: Path, tmp_path: Path) -> None:
    played = player_render(vlwplay, scene, files, tmp_path / "player.wav", mode)
    out = tmp_path / "cli.wav"
    run = run_python("-m", "velmora", *mode, "-o", str(out), *expand(scene.args, files), cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    assert run.stderr == ""
    assert out.read_bytes() == played


def test_the_offline_device_named_directly_keeps_the_blocks(files: Files, vlwplay: Path, tmp_path: Path) -> None:
    scene = SCENES[1]
    played = player_render(vlwplay, scene, files, tmp_path / "player.wav", KEEP_BLOCKS)
    out = tmp_path / "cli.wav"
    run = run_python("-m", "velmora", "--device", f"offline:{out}", *expand(scene.args, files), cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    assert out.read_bytes() == played
