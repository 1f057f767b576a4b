"""pip installs the package into a virtual environment with nothing but
Debian's setuptools and no network, and it plays from there."""

from __future__ import annotations

import os
import shutil
import subprocess
from pathlib import Path

from conftest import PACKAGE_ROOT, PYTHON, Files, copy_package


def test_pip_installs_into_a_venv_and_the_package_plays(files: Files, tmp_path: Path) -> None:
    # Built from a copy, so the build leaves nothing in the source tree.
    source = tmp_path / "source"
    copy_package(source)
    shutil.copy(PACKAGE_ROOT / "pyproject.toml", source)
    venv = tmp_path / "venv"
    subprocess.run([PYTHON, "-m", "venv", "--system-site-packages", str(venv)], check=True)
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    env["PIP_NO_INDEX"] = "1"
    install = subprocess.run(
        [str(venv / "bin" / "python"), "-m", "pip", "install", "--no-build-isolation", "--no-index",
         "--disable-pip-version-check", "-q", str(source)],
        env=env, capture_output=True, text=True, timeout=300)
    assert install.returncode == 0, install.stdout + install.stderr
    script = ("import sys, velmora\n"
              "assert '/venv/' in velmora.__file__, velmora.__file__\n"
              "with velmora.Engine(8000, 1, 16, 50, device='offline:out.wav') as e:\n"
              "    e.play(sys.argv[1]).wait()\n")
    run = subprocess.run([str(venv / "bin" / "python"), "-c", script, str(files.a)], cwd=tmp_path,
                         env=env, capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    assert (tmp_path / "out.wav").stat().st_size == 44 + 10 * 800
    assert (venv / "lib").exists() and list(venv.glob("lib/python3*/site-packages/velmora/py.typed"))
