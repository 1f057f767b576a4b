"""The README's install steps, run as written in a fresh folder: they give a
package that finds its own library and plays, with Debian's Python and no
network."""

from __future__ import annotations

import os
import re
import shutil
import subprocess
from pathlib import Path

from conftest import BUILD_DIR, PACKAGE_ROOT, REPO_ROOT, Files, copy_package

MARKER = "<!-- the install steps scripts/test.sh runs as written -->"


def readme_install_steps() -> str:
    readme = (REPO_ROOT / "README.md").read_text()
    found = re.search(re.escape(MARKER) + r"\s*```sh\n(.*?)```", readme, re.S)
    assert found, "the README's install steps are not marked"
    return found.group(1)


def test_the_readme_install_steps_give_a_package_that_plays(files: Files, tmp_path: Path) -> None:
    # The repository's layout in a fresh folder: the package's sources and the built library.
    tree = tmp_path / "tree"
    package = copy_package(tree / "bindings" / "python")
    for name in ("pyproject.toml", "setup.py"):
        shutil.copy(PACKAGE_ROOT / name, package)
    (tree / "build").mkdir()
    shutil.copy(BUILD_DIR / "libvelmora.so", tree / "build")
    # Nothing may lead the package to a library but its own folder.
    env = {k: v for k, v in os.environ.items()
           if k not in ("PYTHONPATH", "VELMORA_LIBRARY", "VELMORA_BUILD_DIR", "LD_LIBRARY_PATH")}
    steps = subprocess.run(["bash", "-euo", "pipefail", "-c", readme_install_steps()], cwd=tree,
                           env=env, capture_output=True, text=True, timeout=300)
    assert steps.returncode == 0, steps.stdout + steps.stderr

    (tree / "build" / "libvelmora.so").unlink()  # the installed package has its own copy
    script = ("import sys, velmora\n"
              "from velmora._library import library\n"
              "assert '/venv/' in library().where, library().where\n"
              "with velmora.Engine(8000, 1, 16, 50, device='offline:out.wav') as e:\n"
              "    e.play(sys.argv[1]).wait()\n")
    run = subprocess.run([str(tree / "venv" / "bin" / "python"), "-c", script, str(files.a)], cwd=tmp_path,
                         env=env, capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    assert (tmp_path / "out.wav").stat().st_size == 44 + 10 * 800
