"""python -m velmora as a user runs it: exit status, messages, and the output
file left alone when a render does not happen."""

from __future__ import annotations

import os
import signal
import subprocess
import time
import wave
from pathlib import Path

import pytest

from conftest import PACKAGE_ROOT, PYTHON, Files, run_python, wav_data


def test_renders_in_the_first_file_format(files: Files, tmp_path: Path) -> None:
    run = run_python("-m", "velmora", "-o", "out.wav", str(files.b), str(files.a), cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    with wave.open(str(tmp_path / "out.wav")) as w:
        assert (w.getframerate(), w.getnchannels(), w.getsampwidth()) == (16000, 2, 2)


@pytest.mark.parametrize("args, status, message", [
    (["{missing}"], 1, "Cannot open or create file"),
    (["{A}", "{notes}"], 1, "notes.txt"),
    (["{fifo}"], 1, "fifo.wav: a FIFO"),
    (["-o", "{folder}", "{A}"], 2, "is a directory"),
    (["--rate", "0", "{A}"], 1, "cannot start the engine: Unsupported output format"),
    (["--bogus", "{A}"], 2, "unknown option '--bogus'"),
    (["--volume", "x", "{A}"], 2, "--volume: not a number"),
    (["--quality", "best", "{A}"], 2, "--quality must be exact or high"),
    (["--loop", "end,0", "{A}"], 2, "--loop takes 3"),
    (["{A}", "--volume", "2"], 2, "file options must come before a file"),
    ([], 2, "no file to play"),
    (["--loop", "end,0,inf", "{A}"], 2, "an endless loop needs --duration"),
    (["-o", "out.mp3", "{A}"], 2, "WAV files only"),
    (["--keep-blocks", "--device", "offline:out.wav", "{A}"], 2, "--keep-blocks needs -o"),
    (["--device", "offline:{A}", "{A}"], 2, "is also an input"),
], ids=["missing", "not-a-sound", "bad-format", "fifo", "output-folder", "unknown-option", "bad-number", "bad-quality", "bad-loop",
        "trailing-file-option", "no-file", "endless-render", "not-wav",
        "keep-blocks-without-output", "offline-device-over-input"])
def test_failures_exit_with_a_message_and_keep_the_output(files: Files, tmp_path: Path, args: list,
                                                          status: int, message: str) -> None:
    existing = tmp_path / "out.wav"
    existing.write_bytes(b"the user's own file")
    (tmp_path / "notes.txt").write_text("not a sound")
    os.mkfifo(tmp_path / "fifo.wav")
    (tmp_path / "folder.wav").mkdir()
    names = {"{A}": str(files.a), "{missing}": str(tmp_path / "missing.wav"),
             "{notes}": str(tmp_path / "notes.txt"), "{fifo}": str(tmp_path / "fifo.wav"),
             "{folder}": str(tmp_path / "folder.wav")}
    full = [] if "-o" in args or "--device" in args else ["-o", str(existing)]
    full += [a.replace("{A}", str(files.a)) if a.startswith("offline:") else names.get(a, a) for a in args]
    run = run_python("-m", "velmora", *full, cwd=tmp_path)
    assert run.returncode == status
    assert message in run.stderr
    assert run.stderr.startswith("velmora: ")
    assert existing.read_bytes() == b"the user's own file"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["fifo.wav", "folder.wav", "notes.txt", "out.wav"]


def test_an_output_that_is_an_input_is_refused(files: Files, tmp_path: Path) -> None:
    link = tmp_path / "same.wav"
    link.symlink_to(files.a)
    before = files.a.read_bytes()
    run = run_python("-m", "velmora", "-o", str(link), str(files.a), cwd=tmp_path)
    assert run.returncode == 2
    assert "is also an input" in run.stderr
    assert files.a.read_bytes() == before


def test_a_render_replaces_an_old_output_with_usual_permissions(files: Files, tmp_path: Path) -> None:
    out = tmp_path / "out.wav"
    out.write_bytes(b"old")
    run = run_python("-m", "velmora", "-o", str(out), str(files.a), cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    assert len(wav_data(out)) > 0
    assert out.stat().st_mode & 0o777 == 0o644  # the umask of the test run, not a temporary's 0600
    assert [p.name for p in tmp_path.iterdir()] == ["out.wav"]


def test_help(tmp_path: Path) -> None:
    run = run_python("-m", "velmora", "--help", cwd=tmp_path)
    assert run.returncode == 0
    assert run.stdout.startswith("usage: python -m velmora")


def _wait_until_playing(player: "subprocess.Popen[str]") -> None:
    """Waits until the player's engine runs (its audio and device threads
    exist), so a signal finds the player in its loop, not still importing."""
    deadline = time.monotonic() + 60
    while len(os.listdir(f"/proc/{player.pid}/task")) < 3:
        assert player.poll() is None, player.communicate()[1]
        assert time.monotonic() < deadline, "the engine never started"
        time.sleep(0.01)


@pytest.mark.parametrize("inherited", [signal.SIG_DFL, signal.SIG_IGN], ids=["default", "ignored"])
def test_plays_in_real_time_and_ctrl_c_finishes(files: Files, tmp_path: Path, inherited: object) -> None:
    run = run_python("-m", "velmora", "--device", "null", str(files.c), cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    assert run.stderr == ""

    # A shell without job control starts a background job with SIGINT
    # ignored, and a child inherits that across exec.
    env = dict(os.environ, PYTHONPATH=str(PACKAGE_ROOT))
    previous = signal.signal(signal.SIGINT, inherited)
    try:
        player = subprocess.Popen([PYTHON, "-m", "velmora", "--device", "null", "--loop", "end,0,inf",
                                   str(files.a)], cwd=tmp_path, env=env, stderr=subprocess.PIPE, text=True)
    finally:
        signal.signal(signal.SIGINT, previous)
    try:
        _wait_until_playing(player)
        player.send_signal(signal.SIGINT)
        _, err = player.communicate(timeout=60)
        assert player.returncode == 130, err
        assert err == ""
    finally:
        if player.poll() is None:
            player.kill()
            player.communicate()


@pytest.mark.parametrize("args, frames", [([], None), (["--duration", "130"], 1040)],
                         ids=["whole", "duration"])
def test_a_render_holds_the_sound_from_first_sample_to_last(files: Files, tmp_path: Path, args: list,
                                                             frames: int) -> None:
    # In its own format at volume 1 the mix is the file's own samples.
    run = run_python("-m", "velmora", *args, "-o", "out.wav", str(files.a), cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    expected = wav_data(files.a)
    if frames is not None:
        expected = expected[:frames * 2]
    assert wav_data(tmp_path / "out.wav") == expected


def test_without_a_sound_card_it_says_why(files: Files, tmp_path: Path) -> None:
    # ALSA's default PCM opened through a configuration that has none.
    conf = tmp_path / "asound.conf"
    conf.write_text("")
    run = run_python("-m", "velmora", str(files.c), cwd=tmp_path, env={"ALSA_CONFIG_PATH": str(conf)})
    assert run.returncode == 1
    assert run.stderr.startswith("velmora: no sound device could be opened: ")
    assert "--device null" in run.stderr


def test_a_render_through_a_link_writes_where_it_points(files: Files, tmp_path: Path) -> None:
    (tmp_path / "real").mkdir()
    link = tmp_path / "link.wav"
    link.symlink_to(tmp_path / "real" / "out.wav")
    run = run_python("-m", "velmora", "-o", str(link), str(files.c), cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    assert link.is_symlink()
    assert wav_data(tmp_path / "real" / "out.wav") == wav_data(files.c)
