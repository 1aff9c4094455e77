"""Where the module finds the library (each case in a fresh interpreter,
on a copy of the package under test), and the documentation that help()
shows."""

from __future__ import annotations

import os
import pydoc
import shutil
import subprocess
import sys
from pathlib import Path

import pytest
from conftest import LIBRARY, PACKAGE

import tarnpoll
import tarnpoll.aio
from tarnpoll import _native

REPORT = "import tarnpoll; tarnpoll.version(); print(tarnpoll.library_path())"


def run_python(code: str, package_root: Path, **environment: str) -> subprocess.CompletedProcess:
    env = {k: v for k, v in os.environ.items()
           if k not in ("TARNPOLL_LIBRARY", "LD_LIBRARY_PATH", "LD_PRELOAD")}
    env.update(environment, PYTHONPATH=str(package_root))
    # In the package root: python -c looks in the working directory first.
    return subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, cwd=package_root,
                          text=True, timeout=60)


def package_copy(root: Path, with_library: bool) -> Path:
    """The package under test in root/tarnpoll, with the library beside it
    or without any."""
    beside = root / "tarnpoll"
    shutil.copytree(PACKAGE, beside, ignore=shutil.ignore_patterns("__pycache__", "*.so*", "*.dll"))
    if with_library:
        shutil.copy(LIBRARY, beside / _native.LIBRARY_NAME)
    return beside


def test_this_package_loads_its_library():
    tarnpoll.version()
    assert os.path.realpath(tarnpoll.library_path()) == os.path.realpath(LIBRARY)


def test_the_environment_variable_first(tmp_path):
    package_copy(tmp_path, with_library=True)
    named = tmp_path / "named.so"
    shutil.copy(LIBRARY, named)
    done = run_python(REPORT, tmp_path, TARNPOLL_LIBRARY=str(named))
    assert done.stdout.strip() == str(named), done.stderr


def test_a_named_file_that_is_missing_is_an_error(tmp_path):
    package_copy(tmp_path, with_library=True)
    missing = str(tmp_path / "missing.so")
    code = ("import tarnpoll\ntry:\n    tarnpoll.version()\n"
            "except tarnpoll.LibraryNotFoundError as e:\n    print(e.tried)")
    done = run_python(code, tmp_path, TARNPOLL_LIBRARY=missing)
    assert done.stdout.strip() == str([(missing, "no such file")]), done.stderr


def test_beside_the_package_before_the_systems(tmp_path):
    # As a wheel installs it; the system's loader would find the other copy.
    beside = package_copy(tmp_path, with_library=True)
    system = tmp_path / "system"
    system.mkdir()
    shutil.copy(LIBRARY, system / _native.LIBRARY_NAME)
    done = run_python(REPORT, tmp_path, LD_LIBRARY_PATH=str(system))
    assert done.stdout.strip() == str(beside / _native.LIBRARY_NAME), done.stderr


def test_then_the_systems_loader(tmp_path):
    package_copy(tmp_path, with_library=False)
    system = tmp_path / "system"
    system.mkdir()
    shutil.copy(LIBRARY, system / _native.LIBRARY_NAME)
    done = run_python(REPORT, tmp_path, LD_LIBRARY_PATH=str(system))
    assert done.stdout.strip() == _native.LIBRARY_NAME, done.stderr


def test_an_explicit_file_wins(tmp_path):
    package_copy(tmp_path, with_library=True)
    code = "import sys, tarnpoll; tarnpoll.load_library(sys.argv[1]); print(tarnpoll.library_path())"
    done = run_python(code.replace("sys.argv[1]", repr(LIBRARY)), tmp_path,
                      TARNPOLL_LIBRARY=str(tmp_path / "missing.so"))
    assert done.stdout.strip() == LIBRARY, done.stderr


def test_nothing_found(tmp_path):
    package_copy(tmp_path, with_library=False)
    installed = run_python("import ctypes; ctypes.CDLL('libtarnpoll.so.1')", tmp_path)
    if installed.returncode == 0:
        pytest.skip("libtarnpoll.so.1 is installed on this system")
    code = ("import tarnpoll\ntry:\n    tarnpoll.games()\n"
            "except ImportError as e:\n    print(len(e.tried), 'TARNPOLL_LIBRARY' in str(e))")
    done = run_python(code, tmp_path)
    assert done.stdout.split() == ["2", "True"], done.stderr


def test_help_shows_the_documentation():
    shown = pydoc.render_doc(tarnpoll, renderer=pydoc.plaintext)
    for text in ("with tarnpoll.Session(\"localhost:12451\") as s:", "class Session",
                 "query(self, game", "check_filter(text",
                 "hostname_bytes", "class ConnectError", "read_timeout=None",
                 "- ``timeout``: seconds a whole query", "class DeadlineError"):
        assert text in shown, text
    shown = pydoc.render_doc(tarnpoll.aio, renderer=pydoc.plaintext)
    assert "asyncio" in shown and "- ``threads``: how many threads" in shown
