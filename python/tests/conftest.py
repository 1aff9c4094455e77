"""Fixtures of the Python module's tests: the package of this tree, the
library of a build, tarnpoll-master started on a free port and stopped,
and a fake master that answers with bytes of the test's choosing.

CTest names the build's files (TARNPOLL_LIBRARY, TARNPOLL_MASTER,
TARNPOLL_PROGRAM); run by hand, the release build's are used. With
TARNPOLL_TEST_INSTALLED=1 the tests run on the module as installed (a
wheel in a virtual environment, with its own library), not on this tree.
"""

from __future__ import annotations

import os
import select
import socket
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path
from typing import Callable, Iterator, Optional

import pytest

ROOT = Path(__file__).resolve().parents[2]
BUILD = ROOT / "build" / "release"
SAMPLE = ROOT / "examples" / "servers.txt"
START_LIMIT = 60  # seconds for a master to build its replies and print its port

INSTALLED = os.environ.get("TARNPOLL_TEST_INSTALLED") == "1"
if not INSTALLED:
    sys.path.insert(0, str(ROOT / "python"))
    os.environ.setdefault("TARNPOLL_LIBRARY", str(BUILD / "src" / "libtarnpoll.so.1"))

import tarnpoll  # noqa: E402 (after the path is set)
from tarnpoll import _native  # noqa: E402

#: The package the tests run on, and the library it loads.
PACKAGE = Path(tarnpoll.__file__).resolve().parent
if INSTALLED:
    if PACKAGE.is_relative_to(ROOT):
        raise RuntimeError("TARNPOLL_TEST_INSTALLED=1, but tarnpoll comes from %s" % PACKAGE)
    LIBRARY = str(PACKAGE / _native.LIBRARY_NAME)
else:
    LIBRARY = os.environ["TARNPOLL_LIBRARY"]
MASTER = os.environ.get("TARNPOLL_MASTER", str(BUILD / "tarnpoll-master" / "tarnpoll-master"))
PROGRAM = os.environ.get("TARNPOLL_PROGRAM", str(BUILD / "tarnpoll"))


class Master:
    """tarnpoll-master on 127.0.0.1 and a port of its choosing."""

    def __init__(self, *args: str) -> None:
        self.log = tempfile.TemporaryFile()
        self.process = subprocess.Popen(
            [MASTER, "--port", "0", *args], stdout=subprocess.PIPE, stderr=self.log
        )
        ready, _, _ = select.select([self.process.stdout], [], [], START_LIMIT)
        line = self.process.stdout.readline() if ready else b""
        if not line.strip().isdigit():
            self.stop()
            raise RuntimeError("tarnpoll-master %s did not start: %s" % (args, self.errors()))
        self.port = int(line)
        self.address = "127.0.0.1:%d" % self.port

    def errors(self) -> str:
        self.log.seek(0)
        return self.log.read().decode("latin-1")

    def stop(self) -> None:
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(timeout=10)
        self.process.stdout.close()


@pytest.fixture(scope="session")
def master() -> Iterator[Master]:
    """One master serving the sample list, for the tests that only read."""
    started = Master("--servers", str(SAMPLE))
    yield started
    started.stop()


@pytest.fixture
def start_master() -> Iterator[Callable[..., Master]]:
    """Starts masters with the options given; they stop with the test."""
    started: list[Master] = []

    def start(*args: str) -> Master:
        started.append(Master(*args))
        return started[-1]

    yield start
    for one in started:
        one.stop()


def _receive_frame(connection: socket.socket) -> Optional[bytes]:
    """One request frame, or None when the peer closed first."""
    data = b""
    while len(data) < 8 or len(data) < 8 + int.from_bytes(data[4:8], "little"):
        piece = connection.recv(65536)
        if not piece:
            return None
        data += piece
    return data


class FakeMaster:
    """Accepts connections on ``host`` (127.0.0.1, or ::1); each request
    frame gets the next of ``replies`` (bytes sent as they are; None sends
    nothing and keeps the connection open), and the connection closes after
    the last. ``peer_closed`` is set when a client closes a connection
    first."""

    def __init__(self, replies: list[Optional[bytes]], host: str = "127.0.0.1") -> None:
        self.replies = replies
        ipv6 = ":" in host
        try:
            self.listener = socket.create_server(
                (host, 0), family=socket.AF_INET6 if ipv6 else socket.AF_INET)
        except OSError as error:
            pytest.skip("no listening on %s here: %s" % (host, error))
        self.listener.settimeout(30)
        port = self.listener.getsockname()[1]
        self.address = ("[%s]:%d" if ipv6 else "%s:%d") % (host, port)
        self.peer_closed = threading.Event()
        self.requests: list[bytes] = []
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self) -> None:
        try:
            connection, _ = self.listener.accept()
        except OSError:
            return
        with connection:
            connection.settimeout(30)
            try:
                for reply in self.replies:
                    request = _receive_frame(connection)
                    if request is None:
                        self.peer_closed.set()
                        return
                    self.requests.append(request)
                    if reply is None:
                        if connection.recv(1) == b"":
                            self.peer_closed.set()
                        return
                    connection.sendall(reply)
            except TimeoutError:
                return
            except OSError:
                self.peer_closed.set()

    def close(self) -> None:
        self.listener.close()
        self.thread.join(timeout=30)


@pytest.fixture
def fake_master() -> Iterator[Callable[..., FakeMaster]]:
    made: list[FakeMaster] = []

    def make(replies: list[Optional[bytes]], host: str = "127.0.0.1") -> FakeMaster:
        made.append(FakeMaster(replies, host))
        return made[-1]

    yield make
    for one in made:
        one.close()


class TrickleMaster:
    """Answers every request with a frame header that announces a large
    payload, then sends one byte of it every 50 ms, so that no read wait
    ever passes; it gives up after ``limit`` seconds. ``peer_closed`` is
    set when a client closes its connection first."""

    def __init__(self, limit: float = 20) -> None:
        self.limit = limit
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.listener.settimeout(0.2)
        self.address = "127.0.0.1:%d" % self.listener.getsockname()[1]
        self.peer_closed = threading.Event()
        self.answering = threading.Event()  # a reply is under way
        self.stop = threading.Event()
        self.threads = [threading.Thread(target=self._accept, daemon=True)]
        self.threads[0].start()

    def _accept(self) -> None:
        while not self.stop.is_set():
            try:
                connection, _ = self.listener.accept()
            except TimeoutError:
                continue
            except OSError:
                return
            thread = threading.Thread(target=self._trickle, args=(connection,), daemon=True)
            self.threads.append(thread)
            thread.start()

    def _trickle(self, connection: socket.socket) -> None:
        with connection:
            connection.settimeout(self.limit)
            try:
                if _receive_frame(connection) is None:
                    return
                connection.sendall(b"\xce\xce\0\0" + (1 << 30).to_bytes(4, "little"))
                self.answering.set()
                ends = time.monotonic() + self.limit
                while time.monotonic() < ends and not self.stop.is_set():
                    if select.select([connection], [], [], 0.05)[0] and connection.recv(1) == b"":
                        self.peer_closed.set()
                        return
                    connection.sendall(b"\0")
            except OSError:
                self.peer_closed.set()

    def close(self) -> None:
        self.stop.set()
        self.listener.close()
        for thread in self.threads:
            thread.join(timeout=30)


@pytest.fixture
def trickle_master() -> Iterator[TrickleMaster]:
    made = TrickleMaster()
    yield made
    made.close()


@pytest.fixture
def refused_address() -> str:
    """A loopback port with nothing listening on it."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return "127.0.0.1:%d" % probe.getsockname()[1]


@pytest.fixture
def full_listener() -> Iterator[str]:
    """A listener whose accept queue is full: connection attempts get no
    answer until they time out."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(0)
    address = listener.getsockname()
    fillers = []
    for _ in range(4):
        filler = socket.socket()
        filler.setblocking(False)
        filler.connect_ex(address)
        fillers.append(filler)
    yield "127.0.0.1:%d" % address[1]
    for filler in fillers:
        filler.close()
    listener.close()
