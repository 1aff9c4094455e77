"""Sessions: one master server, its connection and options, and the
blocking query.

The library's calls wait with the interpreter lock released (ctypes does
that for every call), so other Python threads run while a query waits for
the master.
"""

from __future__ import annotations

import ctypes
import math
import threading
from typing import Optional, Union

from . import _native
from ._errors import ArgumentError, Code, MisuseError, error_for
from ._servers import ServerList, list_from_handle

__all__ = ["Session", "DEFAULT_PORT"]

#: The port of a master given without one.
DEFAULT_PORT = 12451

Text = Union[str, bytes]


def encode_text(value: Optional[Text], what: str) -> Optional[bytes]:
    """A text for the library: ``str`` as Latin-1, ``bytes`` as they are;
    None stays None. A zero byte can't be passed through a C string."""
    if value is None:
        return None
    if isinstance(value, str):
        try:
            data = value.encode("latin-1")
        except UnicodeEncodeError:
            raise ArgumentError(
                Code.ARGUMENT, "%s: %r has a character beyond Latin-1" % (what, value)
            ) from None
    elif isinstance(value, (bytes, bytearray, memoryview)):
        data = bytes(value)
    else:
        raise TypeError("%s must be str or bytes, not %s" % (what, type(value).__name__))
    if b"\0" in data:
        raise ArgumentError(Code.ARGUMENT, "%s: %r holds a zero byte" % (what, value))
    return data


def _milliseconds(seconds: float, name: str) -> int:
    if isinstance(seconds, bool) or not isinstance(seconds, (int, float)):
        raise TypeError("%s must be a number of seconds" % name)
    if not seconds > 0 or math.isinf(seconds):
        raise ArgumentError(Code.ARGUMENT, "%s must be above 0 seconds, not %r" % (name, seconds))
    # Rounded up: a short wait must not become no wait.
    return max(1, math.ceil(seconds * 1000))


def option_values(
    connect_timeout: Optional[float] = None,
    read_timeout: Optional[float] = None,
    send_timeout: Optional[float] = None,
    scramble_mode: Optional[int] = None,
    seed: Optional[int] = None,
    reconnect: Optional[bool] = None,
    threads: Optional[int] = None,
) -> list[tuple[int, int]]:
    """The library's (option, value) pairs for the options given."""
    values = []
    if connect_timeout is not None:
        values.append(
            (_native.OPT_CONNECT_TIMEOUT_MS, _milliseconds(connect_timeout, "connect_timeout"))
        )
    if read_timeout is not None:
        values.append((_native.OPT_READ_TIMEOUT_MS, _milliseconds(read_timeout, "read_timeout")))
    if send_timeout is not None:
        values.append((_native.OPT_SEND_TIMEOUT_MS, _milliseconds(send_timeout, "send_timeout")))
    if scramble_mode is not None:
        values.append((_native.OPT_SCRAMBLE_MODE, int(scramble_mode)))
    if seed is not None:
        # The library takes a long long; a larger seed keeps its low bits.
        seed = int(seed) & 0xFFFFFFFFFFFFFFFF
        values.append((_native.OPT_RANDOM_SEED, seed - (1 << 64) if seed >= 1 << 63 else seed))
    if reconnect is not None:
        values.append((_native.OPT_RECONNECT, 1 if reconnect else 0))
    if threads is not None:
        values.append((_native.OPT_THREADS, int(threads)))
    return values


class SessionHandle:
    """A library session and the lock that keeps it to one thread at a
    time. Shared by :class:`Session` and the asyncio form."""

    def __init__(self, master: Optional[Text]) -> None:
        self.lib = _native.library()
        self.master = "localhost:%d" % DEFAULT_PORT if master is None else master
        if isinstance(self.master, bytes):
            self.master = self.master.decode("latin-1")
        handle = self.lib.tarnpoll_open(encode_text(self.master, "master"))
        if not handle:
            raise error_for(Code.MEMORY)
        self.handle: Optional[int] = handle
        self.lock = threading.Lock()

    def live(self) -> int:
        """The handle; MisuseError once closed."""
        if self.handle is None:
            raise MisuseError(Code.MISUSE, "the session is closed")
        return self.handle

    def fail(self, code: int) -> Exception:
        """The exception for a failed call on the session."""
        message = self.lib.tarnpoll_errmsg(self.handle)
        return error_for(
            code,
            message.decode("latin-1") if message else None,
            self.lib.tarnpoll_syserr(self.handle),
        )

    def check(self, code: int) -> None:
        if code != _native.OK:
            raise self.fail(code)

    def configure(self, values: list[tuple[int, int]]) -> None:
        handle = self.live()
        for option, value in values:
            self.check(self.lib.tarnpoll_setopt(handle, option, value))

    def close(self) -> None:
        if self.handle is not None:
            self.lib.tarnpoll_close(self.handle)
            self.handle = None


class Session:
    """A session with one master server: ``host``, ``host:port`` (default
    port 12451) or None for localhost:12451.

    Nothing is resolved or connected until the first query. Several queries
    share one TCP connection, as the tarnpoll program does; a connection the
    master has closed is opened again by the next query. Use it as a context
    manager, or call :meth:`close`::

        with tarnpoll.Session("localhost:12451", read_timeout=5) as s:
            for server in s.query("UT2004", filter="players>0"):
                print(server.ip, server.port, server.hostname)

    Options (keyword arguments here, or later with :meth:`configure`):

    - ``connect_timeout``: seconds a connection attempt may take (21).
    - ``read_timeout``: seconds every read of a reply waits for its next
      bytes (10).
    - ``send_timeout``: seconds a send may make no progress (10).
    - ``scramble_mode``: how requests are scrambled, 0 (plain), 1 or 2 (2, as
      the tarnpoll program sends).
    - ``seed``: seeds the session's generator of the scrambling's random
      byte (by default seeded from the time and the session).
    - ``reconnect``: True (default): a connection the master closed while
      idle is noticed and opened again before a query; False: the query
      fails instead, as the tarnpoll program's does.
    - ``threads``: how many threads a large compressed list is decompressed
      with, block by block (by default the processors, at most 8; 1: the
      calling thread only).

    A session may be used from any thread, by one at a time: a call waits
    for the call of another thread on the same session to end. Failures
    raise a :class:`tarnpoll.Error` subclass.
    """

    def __init__(
        self,
        master: Optional[Text] = None,
        *,
        connect_timeout: Optional[float] = None,
        read_timeout: Optional[float] = None,
        send_timeout: Optional[float] = None,
        scramble_mode: Optional[int] = None,
        seed: Optional[int] = None,
        reconnect: Optional[bool] = None,
        threads: Optional[int] = None,
    ) -> None:
        self._session = SessionHandle(master)
        try:
            self._session.configure(
                option_values(
                    connect_timeout, read_timeout, send_timeout, scramble_mode, seed, reconnect, threads
                )
            )
        except BaseException:
            self._session.close()
            raise

    @property
    def master(self) -> str:
        """The master as given ("host:port")."""
        return self._session.master

    @property
    def closed(self) -> bool:
        """True after :meth:`close`."""
        return self._session.handle is None

    def configure(
        self,
        *,
        connect_timeout: Optional[float] = None,
        read_timeout: Optional[float] = None,
        send_timeout: Optional[float] = None,
        scramble_mode: Optional[int] = None,
        seed: Optional[int] = None,
        reconnect: Optional[bool] = None,
        threads: Optional[int] = None,
    ) -> None:
        """Sets options (those of the constructor); they take effect from the
        next query. ArgumentError for a value out of its range."""
        values = option_values(
            connect_timeout, read_timeout, send_timeout, scramble_mode, seed, reconnect, threads
        )
        with self._session.lock:
            self._session.configure(values)

    def query(self, game: Text, filter: Optional[Text] = None) -> ServerList:
        """The servers of ``game`` (any name, listed in :func:`tarnpoll.games`
        or not) that pass ``filter``, an expression in the language of
        ``tarnpoll -f`` ("players>0,country=IT"; None or "" for none; see
        :func:`tarnpoll.check_filter` for what the master will make of it).

        Blocks until the reply is whole or a time limit passes, with the
        interpreter lock released (a KeyboardInterrupt comes when the call
        returns; :mod:`tarnpoll.aio` can be cancelled at any time). Raises a
        :class:`tarnpoll.Error` subclass: ConnectError, ConnectTimeoutError,
        TimeoutError, ClosedError, Bzip2Error, ...
        """
        game_bytes = encode_text(game, "game")
        filter_bytes = encode_text(filter, "filter")
        session = self._session
        with session.lock:
            handle = session.live()
            result = ctypes.c_void_p()
            code = session.lib.tarnpoll_query(handle, game_bytes, filter_bytes, ctypes.byref(result))
            if code != _native.OK:
                raise session.fail(code)
        return list_from_handle(result.value)

    def update(self) -> bytes:
        """Sends the update request (the tarnpoll program's debug action) and
        returns its reply's list bytes, decompressed if they came
        compressed."""
        session = self._session
        with session.lock:
            handle = session.live()
            data = ctypes.POINTER(ctypes.c_uint8)()
            size = ctypes.c_size_t()
            session.check(session.lib.tarnpoll_update(handle, ctypes.byref(data), ctypes.byref(size)))
            return ctypes.string_at(data, size.value) if size.value else b""

    def resolve(self) -> tuple[str, int]:
        """Resolves the master's host now (a query does it when needed; the
        address is kept for the session's life) and returns its dotted
        address and port. ResolveError when the name is not known."""
        session = self._session
        with session.lock:
            handle = session.live()
            address = ctypes.create_string_buffer(16)
            port = ctypes.c_uint16()
            session.check(session.lib.tarnpoll_resolve(handle, address, ctypes.byref(port)))
            return address.value.decode("ascii"), port.value

    def disconnect(self) -> None:
        """Closes the connection, if any; the next query opens a new one."""
        session = self._session
        with session.lock:
            if session.handle is not None:
                session.lib.tarnpoll_disconnect(session.handle)

    def close(self) -> None:
        """Closes the connection and ends the session (waiting for a query of
        another thread to end first). Lists it gave stay valid. Closing
        twice is allowed."""
        with self._session.lock:
            self._session.close()

    def __enter__(self) -> "Session":
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.close()

    def __del__(self) -> None:
        session = getattr(self, "_session", None)
        if session is not None:
            session.close()

    def __repr__(self) -> str:
        return "<tarnpoll.Session %s%s>" % (self.master, " closed" if self.closed else "")
