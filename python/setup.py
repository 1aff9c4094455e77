"""The wheel's build: libtarnpoll is built by CMake from the checkout this
folder belongs to (its parent, or TARNPOLL_SOURCE_DIR) while the wheel is
built, and goes into the package beside its modules, where the module
loads it before the system's. The wheel is then for one platform and any
Python 3 (the module reaches the library through ctypes, not the C API).
An sdist carries the checkout's files (those git tracks) in
tarnpoll-source/, so that a wheel builds from it alone. Everything else is
in pyproject.toml."""

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import setup
from setuptools.command.build_py import build_py
from setuptools.command.sdist import sdist
from setuptools.dist import Distribution
from wheel.bdist_wheel import bdist_wheel

HERE = Path(__file__).resolve().parent
LIBRARY = "tarnpoll.dll" if sys.platform == "win32" else "libtarnpoll.so.1"
# Where an sdist keeps the checkout's files.
SOURCE_COPY = "tarnpoll-source"


def is_checkout(folder: Path) -> bool:
    return (folder / "src" / "lib" / "libtarnpoll.map").is_file()


def checkout() -> Path:
    named = os.environ.get("TARNPOLL_SOURCE_DIR")
    for source in [Path(named)] if named else [HERE / SOURCE_COPY, HERE.parent]:
        if is_checkout(source):
            return source.resolve()
    sys.exit("setup.py: no tarnpoll checkout around %s; build from the checkout's python folder "
             "(python3 -m build --no-isolation python) or set TARNPOLL_SOURCE_DIR" % (named or HERE))


def version(source: Path) -> str:
    """The release as PEP 440 spells it: the letter after the number (the
    banner's 0.1.1c) becomes a fourth number, its place in the alphabet
    (0.1.1.3), which sorts as Debian's version does."""
    text = (source / "CMakeLists.txt").read_text()
    number = re.search(r"project\(tarnpoll VERSION ([0-9.]+)", text)
    letter = re.search(r'set\(TARNPOLL_VERSION_TEXT "\$\{PROJECT_VERSION\}([a-z]?)"\)', text)
    if number is None or letter is None:
        sys.exit("setup.py: no version in %s" % (source / "CMakeLists.txt"))
    suffix = ".%d" % (ord(letter.group(1)) - ord("a") + 1) if letter.group(1) else ""
    return number.group(1) + suffix


class BuildWithLibrary(build_py):
    """The modules, then the library built beside them."""

    def run(self) -> None:
        super().run()
        source = checkout()
        build = Path(self.get_finalized_command("build").build_temp).resolve() / "libtarnpoll"
        generator = ["-G", "Ninja"] if shutil.which("ninja") else []
        for command in (
            # The library alone: the project's programs (and tarnpoll-watch's
            # dependencies) are not needed for it.
            ["cmake", "-S", str(source), "-B", str(build), *generator,
             "-DCMAKE_BUILD_TYPE=Release", "-DTARNPOLL_LIBRARY_ONLY=ON",
             "-DTARNPOLL_BUILD_TESTS=OFF",
             # Stripped, as a package's library is.
             "-DCMAKE_SHARED_LINKER_FLAGS_RELEASE=-s"],
            ["cmake", "--build", str(build), "--target", "tarnpoll_shared"],
        ):  # fmt: skip
            print(" ".join(command), flush=True)
            subprocess.run(command, check=True)
        package = Path(self.build_lib) / "tarnpoll"
        # The file itself, not the link the build makes to it.
        shutil.copyfile(build / "src" / LIBRARY, package / LIBRARY)
        shutil.copyfile(source / "LICENSE", package / "LICENSE")


def checkout_files(source: Path, making: Path) -> list[str]:
    """The checkout's own files: those git tracks, or, without git, every
    file but what builds leave and the sdist being made."""
    try:
        listed = subprocess.run(["git", "-C", str(source), "ls-files", "-z"], capture_output=True,
                                check=True).stdout.decode()  # fmt: skip
        return [name for name in listed.split("\0") if name and (source / name).is_file()]
    except (OSError, subprocess.CalledProcessError):
        pass
    left_out = {".git", "build", "dist", "node_modules", "__pycache__"}
    found = []
    for folder, folders, files in os.walk(source):
        folders[:] = [f for f in folders if f not in left_out and not f.endswith(".egg-info")
                      and Path(folder, f).resolve() != making]  # fmt: skip
        found += [os.path.relpath(os.path.join(folder, name), source) for name in files]
    return found


class SourceWithCheckout(sdist):
    """The module's files and, in tarnpoll-source/, the checkout's."""

    def make_release_tree(self, base_dir: str, files: list[str]) -> None:
        super().make_release_tree(base_dir, files)
        source = checkout()
        for name in checkout_files(source, Path(base_dir).resolve()):
            target = Path(base_dir) / SOURCE_COPY / name
            target.parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(source / name, target)


class PlatformDistribution(Distribution):
    """A wheel for one platform: it carries a compiled library."""

    def has_ext_modules(self) -> bool:
        return True


class PlatformWheel(bdist_wheel):
    def finalize_options(self) -> None:
        super().finalize_options()
        self.root_is_pure = False

    def get_tag(self) -> tuple[str, str, str]:
        return ("py3", "none", super().get_tag()[2])


setup(
    version=version(checkout()),
    distclass=PlatformDistribution,
    cmdclass={"build_py": BuildWithLibrary, "bdist_wheel": PlatformWheel, "sdist": SourceWithCheckout},
)
