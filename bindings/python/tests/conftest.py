"""Fixtures of the package's tests: the built library and player, small
sound files written by the tests, and engines that are always finished."""

from __future__ import annotations

import math
import os
import shutil
import struct
import subprocess
import sys
import wave
from pathlib import Path
from typing import Callable, Iterator, List

import pytest

PACKAGE_ROOT = Path(__file__).resolve().parents[1]
REPO_ROOT = PACKAGE_ROOT.parents[1]
BUILD_DIR = Path(os.environ.get("VELMORA_BUILD_DIR", REPO_ROOT / "build")).resolve()

os.environ.setdefault("VELMORA_LIBRARY", str(BUILD_DIR / "libvelmora.so"))
os.environ.pop("VELMORA_DEVICE", None)
# No sound server of the machine's becomes the default device, as in the C suite.
os.environ["PULSE_SERVER"] = f"unix:{BUILD_DIR / 'no-sound-server-here'}"
sys.path.insert(0, str(PACKAGE_ROOT))

import velmora  # noqa: E402

PYTHON = "/usr/bin/python3"


def write_tone_wav(path: Path, rate: int, channels: int, bits: int, seconds: float, hz: float) -> Path:
    frames = int(seconds * rate)
    data = bytearray()
    for i in range(frames):
        v = 0.8 * math.sin(2 * math.pi * hz * i / rate)
        for c in range(channels):
            s = v if c == 0 else -v
            if bits == 8:
                data.append(int(round(128 + 127 * s)))
            else:
                data += struct.pack("<h", int(round(32767 * s)))
    with wave.open(str(path), "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(bits // 8)
        w.setframerate(rate)
        w.writeframes(bytes(data))
    return path


def write_tone_ogg(path: Path, rate: int, channels: int, seconds: float, hz: float) -> Path:
    source = write_tone_wav(path.with_suffix(".src.wav"), rate, channels, 16, seconds, hz)
    subprocess.run(["oggenc", "-Q", "-o", str(path), str(source)], check=True)
    source.unlink()
    return path


class Files:
    """The sounds every test may play: a 16-bit mono WAVE at 8000 Hz (0.4 s),
    a stereo Ogg at 16000 Hz (0.3 s), an 8-bit mono WAVE at 11025 Hz (0.2 s)."""

    def __init__(self, folder: Path) -> None:
        self.a = write_tone_wav(folder / "a.wav", 8000, 1, 16, 0.4, 440)
        self.b = write_tone_ogg(folder / "b.ogg", 16000, 2, 0.3, 660)
        self.c = write_tone_wav(folder / "c.wav", 11025, 1, 8, 0.2, 550)


@pytest.fixture(scope="session")
def files(tmp_path_factory: pytest.TempPathFactory) -> Files:
    return Files(tmp_path_factory.mktemp("sounds"))


@pytest.fixture
def make_engine(tmp_path: Path) -> Iterator[Callable[..., velmora.Engine]]:
    """Makes engines (offline into tmp_path/out.wav unless a device is given)
    and finishes every one after the test, so a failed test leaves none running."""
    made: List[velmora.Engine] = []

    def make(*args: object, **kwargs: object) -> velmora.Engine:
        kwargs.setdefault("device", f"offline:{tmp_path / 'out.wav'}")
        engine = velmora.Engine(*args, **kwargs)  # type: ignore[arg-type]
        made.append(engine)
        return engine

    yield make
    for engine in made:
        engine.close()


@pytest.fixture(scope="session")
def vlwplay() -> Path:
    player = BUILD_DIR / "tools" / "vlwplay"
    if not player.exists():
        pytest.fail(f"{player} is not built")
    return player


def wav_data(path: Path) -> bytes:
    with wave.open(str(path), "rb") as w:
        return w.readframes(w.getnframes())


def run_python(*args: str, cwd: Path, env: dict = None) -> subprocess.CompletedProcess:
    """Runs Debian's Python with the package importable, as a script would."""
    full = dict(os.environ)
    full["PYTHONPATH"] = str(PACKAGE_ROOT)
    full.update(env or {})
    return subprocess.run([PYTHON, *args], cwd=cwd, env=full, capture_output=True, text=True, timeout=120)


def copy_package(to: Path) -> Path:
    shutil.copytree(PACKAGE_ROOT / "velmora", to / "velmora",
                    ignore=shutil.ignore_patterns("__pycache__"))
    return to
