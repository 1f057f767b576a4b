"""python -m velmora as a user runs it: exit status, messages, and the output
file left alone when a render does not happen."""

from __future__ import annotations

import os
import shlex
import shutil
import signal
import subprocess
import time
import wave
from pathlib import Path

import pytest

import velmora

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
    (["--rate", "0", "{A}"], 2, "--rate 0: the output takes 1 Hz or more"),
    (["--bits", "24", "{A}"], 2, "--bits 24: the output takes 8 or 16"),
    (["--channels", "3", "{A}"], 2, "--channels 3: the output takes 1 or 2"),
    (["--block", "0", "{A}"], 2, "--block 0: the output takes a length"),
    (["--block", "10001", "{A}"], 1, "cannot start the engine: The block is longer than 10 seconds"),
    (["--bogus", "{A}"], 2, "unknown option '--bogus'"),
    (["--volume", "x", "{A}"], 2, "--volume: not a number"),
    (["--quality", "best", "{A}"], 2, "--quality must be exact or high"),
    (["--pan", "2", "{A}"], 2, "--pan 2: from -1 (left) to 1 (right)"),
    (["--loop", "end,0", "{A}"], 2, "--loop takes 3"),
    (["{A}", "--volume", "2"], 2, "file options must come before a file"),
    ([], 2, "no file to play"),
    (["--loop", "end,0,inf", "{A}"], 2, "an endless loop needs --duration"),
    (["-o", "out.mp3", "{A}"], 2, "WAV files only"),
    (["--keep-blocks", "--device", "offline:out.wav", "{A}"], 2, "--keep-blocks needs -o"),
    (["--device", "offline:{A}", "{A}"], 2, "is also an input"),
    (["--gapless", "{A}", "--at", "100", "{A}"], 2, "--at cannot be used with --gapless"),
    (["--pitch", "5", "{A}"], 1, "Invalid pitch ratio: 0.25 to 4.0"),
], ids=["missing", "not-a-sound", "fifo", "output-folder", "rate-0", "bits-24", "channels-3", "block-0",
        "block-too-long", "unknown-option", "bad-number", "bad-quality", "bad-pan", "bad-loop",
        "trailing-file-option", "no-file", "endless-render", "not-wav",
        "keep-blocks-without-output", "offline-device-over-input", "gapless-at", "pitch-out-of-range"])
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


def test_help_and_version(tmp_path: Path) -> None:
    run = run_python("-m", "velmora", "--help", cwd=tmp_path)
    assert run.returncode == 0
    assert run.stdout.startswith("usage: python -m velmora")
    for part in (".ogg, .oga", "-6dB", "--at MS", "-q, --quiet", "-V, --version", "[,AT]"):
        assert part in run.stdout, part
    for flag in ("-V", "--version"):
        run = run_python("-m", "velmora", flag, cwd=tmp_path)
        assert (run.returncode, run.stdout) == (0, f"velmora {velmora.__version__}\n")


# The twin renders what the player renders, option for option.
@pytest.mark.parametrize("scene", [
    ["--volume", "-6dB", "{A}"],
    ["--at", "300", "{A}"],
    ["{A}", "--at", "120", "--fade", "100,1,0,50", "{C}"],
    ["--at", "200", "{A}", "--at", "90", "--volume", "0.5", "{C}"],
    ["--pitch", "1.5", "{A}", "--at", "50", "--pitch", "0.75", "{B}"],
    ["--gapless", "{A}", "--pitch", "0.8", "{B}", "--volume", "0.5", "{C}", "{A}"],
    ["--quality", "high", "--gapless", "--pitch", "1.25", "{B}", "{C}"],
], ids=["decibels", "at-on-the-only-file", "at-and-fade-at", "earliest-start", "pitch", "gapless",
        "gapless-high"])
def test_renders_what_vlwplay_renders(files: Files, tmp_path: Path, vlwplay: Path, scene: list) -> None:
    args = [{"{A}": str(files.a), "{B}": str(files.b), "{C}": str(files.c)}.get(a, a) for a in scene]
    run = run_python("-m", "velmora", "-o", "twin.wav", *args, cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    player = subprocess.run([str(vlwplay), "-q", "-o", "player.wav", *args], cwd=tmp_path,
                            capture_output=True, text=True, timeout=60)
    assert player.returncode == 0, player.stderr
    assert (tmp_path / "twin.wav").read_bytes() == (tmp_path / "player.wav").read_bytes()


@pytest.mark.skipif(shutil.which("script") is None, reason="no script(1) for a pseudo-terminal")
@pytest.mark.parametrize("quiet", [False, True], ids=["summary", "quiet"])
def test_on_a_terminal_the_end_line_says_what_was_played(files: Files, tmp_path: Path, quiet: bool) -> None:
    command = shlex.join([PYTHON, "-m", "velmora", *(["-q"] if quiet else []), "-o", "out.wav", str(files.a)])
    run = subprocess.run(["script", "-qefc", command, "/dev/null"], cwd=tmp_path, capture_output=True,
                         text=True, timeout=60, env=dict(os.environ, PYTHONPATH=str(PACKAGE_ROOT)))
    assert run.returncode == 0, run.stdout + run.stderr
    assert ("velmora: wrote out.wav: played 0:00.40" in run.stdout) != quiet, run.stdout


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
