"""Builds the package with the engine's library inside it.

The installed package loads libvelmora.so from its own folder, so the build
copies the library that CMake built (VELMORA_BUILD_DIR, else the repository's
build/ folder) into the package. The wheel is then tagged for this platform,
since it holds native code.
"""

import os
import shutil
from pathlib import Path

from setuptools import setup
from setuptools.command.build_py import build_py
from setuptools.dist import Distribution

HERE = Path(__file__).resolve().parent
LIBRARY = "libvelmora.so"


def built_library() -> Path:
    folder = Path(os.environ.get("VELMORA_BUILD_DIR") or HERE.parents[1] / "build")
    path = folder / LIBRARY
    if not path.is_file():
        raise SystemExit(
            f"{path} is not built: build the library first (bash scripts/build.sh build), "
            "or set VELMORA_BUILD_DIR to the CMake build folder that holds it")
    return path.resolve()


class BuildWithLibrary(build_py):
    """Adds the built library to the package's files."""

    def run(self) -> None:
        super().run()
        target = Path(self.build_lib) / "velmora" / LIBRARY
        self.copy_file(str(built_library()), str(target))


class NativeDistribution(Distribution):
    def has_ext_modules(self) -> bool:
        return True  # a native library inside: not a pure-Python wheel


setup(cmdclass={"build_py": BuildWithLibrary}, distclass=NativeDistribution)
