"""tarnpoll for asyncio: queries driven by the event loop, on the library's
non-blocking interface.

Each query registers the session's socket with the loop (``add_reader`` /
``add_writer``) and its deadline (``call_later``), and takes one step of
the library whenever either fires: no thread per query, so one loop can
have hundreds of queries in flight::

    import asyncio, tarnpoll.aio

    async def main():
        servers = await tarnpoll.aio.query("127.0.0.1:12451", "UT2004",
                                           filter="players>0")
        for server in servers:
            print(server.ip, server.port, server.hostname)

    asyncio.run(main())

A :class:`Session` keeps one connection for several queries, as
:class:`tarnpoll.Session` does. Cancelling a query (``task.cancel()``,
``asyncio.wait_for``) closes its connection; the next query opens a new one.

Two things still take the loop's thread: a master given by host name is
resolved once per session in the loop's default executor (give a dotted
address to avoid it), and a whole reply is decompressed and turned into
objects in the loop's thread when it has arrived (about 0.2 s for 100,000
servers). On Windows the loop must be a selector loop
(``asyncio.WindowsSelectorEventLoopPolicy``): the proactor loop has no
``add_reader``.
"""

from __future__ import annotations

import asyncio
import ctypes
import re
from typing import Any, Optional

from . import _native
from ._errors import Code, MisuseError
from ._servers import ServerList, list_from_handle
from ._session import SessionHandle, Text, encode_text, option_values

__all__ = ["Session", "query"]

_DOTTED = re.compile(r"^[0-9]{1,3}(\.[0-9]{1,3}){3}(:.*)?$")


class _Step:
    """One query of a session in flight on a loop: the socket and deadline
    it waits for, and the future that gets the list handle or the error."""

    def __init__(self, loop: asyncio.AbstractEventLoop, session: SessionHandle) -> None:
        self.loop = loop
        self.session = session
        self.future: asyncio.Future[int] = loop.create_future()
        self.socket: Optional[int] = None
        self.events = 0
        self.timer: Optional[asyncio.TimerHandle] = None
        self.arm()

    def arm(self) -> None:
        lib = self.session.lib
        handle = self.session.live()
        socket = lib.tarnpoll_socket(handle)
        events = lib.tarnpoll_events(handle)
        wait_ms = lib.tarnpoll_timeout_ms(handle)
        if socket != _native.NO_SOCKET and events:
            try:
                if events & _native.WAIT_READ:
                    self.loop.add_reader(socket, self.step)
                if events & _native.WAIT_WRITE:
                    self.loop.add_writer(socket, self.step)
            except NotImplementedError:
                self.unwatch()
                raise MisuseError(
                    Code.MISUSE,
                    "this event loop has no add_reader (on Windows, use the selector loop)",
                ) from None
            self.socket, self.events = socket, events
        self.timer = self.loop.call_later(max(wait_ms, 0) / 1000.0, self.step)

    def unwatch(self) -> None:
        """Takes the socket out of the loop. Done before every call that may
        close it: a closed descriptor's number can come back for the next
        connection, and the loop would go on watching the old one."""
        if self.socket is not None:
            if self.events & _native.WAIT_READ:
                self.loop.remove_reader(self.socket)
            if self.events & _native.WAIT_WRITE:
                self.loop.remove_writer(self.socket)
            self.socket, self.events = None, 0
        if self.timer is not None:
            self.timer.cancel()
            self.timer = None

    def step(self) -> None:
        if self.future.done():
            return
        self.unwatch()
        session = self.session
        result = ctypes.c_void_p()
        try:
            with session.lock:
                code = session.lib.tarnpoll_step(session.live(), ctypes.byref(result))
                if code == _native.AGAIN:
                    self.arm()
                    return
                if code != _native.OK:
                    self.future.set_exception(session.fail(code))
                    return
        except BaseException as error:  # the future must end whatever happens
            self.unwatch()
            self.future.set_exception(error)
            return
        self.future.set_result(result.value or 0)


class Session:
    """An asyncio session with one master server: ``host``, ``host:port``
    (default port 12451) or None for localhost:12451. The options are those
    of :class:`tarnpoll.Session` (``connect_timeout``, ``read_timeout``,
    ``send_timeout`` in seconds, ``scramble_mode``, ``seed``,
    ``reconnect``, ``threads``).

    Queries of one session run one after the other on its one connection;
    for queries at the same time, use a session each. Use it with
    ``async with``, or call :meth:`close`::

        async with tarnpoll.aio.Session("127.0.0.1:12451") as s:
            ut = await s.query("UT2004")
            q3 = await s.query("Q3", filter="players>0")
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
        self._resolved = False
        self._busy: Optional[asyncio.Lock] = None

    @property
    def master(self) -> str:
        """The master as given ("host:port")."""
        return self._session.master

    @property
    def closed(self) -> bool:
        """True after :meth:`close`."""
        return self._session.handle is None

    def configure(self, **options: Any) -> None:
        """Sets options, as :meth:`tarnpoll.Session.configure` does."""
        values = option_values(**options)
        with self._session.lock:
            self._session.configure(values)

    async def resolve(self) -> tuple[str, int]:
        """Resolves the master's host (in the loop's default executor unless
        it is a dotted address) and returns its address and port."""
        session = self._session

        def resolve_now() -> tuple[str, int]:
            with session.lock:
                address = ctypes.create_string_buffer(16)
                port = ctypes.c_uint16()
                session.check(
                    session.lib.tarnpoll_resolve(session.live(), address, ctypes.byref(port))
                )
                return address.value.decode("ascii"), port.value

        if _DOTTED.match(self.master):
            found = resolve_now()
        else:
            found = await asyncio.get_running_loop().run_in_executor(None, resolve_now)
        self._resolved = True
        return found

    async def query(self, game: Text, filter: Optional[Text] = None) -> ServerList:
        """The servers of ``game`` that pass ``filter``, as
        :meth:`tarnpoll.Session.query` gives them, without blocking the
        loop. Cancelling it closes the connection."""
        game_bytes = encode_text(game, "game")
        filter_bytes = encode_text(filter, "filter")
        if self._busy is None:
            self._busy = asyncio.Lock()
        async with self._busy:
            if not self._resolved:
                await self.resolve()
            loop = asyncio.get_running_loop()
            session = self._session
            with session.lock:
                session.check(
                    session.lib.tarnpoll_query_start(session.live(), game_bytes, filter_bytes)
                )
                step = _Step(loop, session)
            try:
                handle = await step.future
            except BaseException:
                # Cancelled (or the loop failed us): a query still in progress
                # is abandoned with its connection; a list that arrived in the
                # meantime is freed.
                step.unwatch()
                future = step.future
                if future.done() and not future.cancelled() and future.exception() is None:
                    session.lib.tarnpoll_list_free(future.result())
                with session.lock:
                    if session.handle is not None and session.lib.tarnpoll_events(session.handle):
                        session.lib.tarnpoll_disconnect(session.handle)
                raise
            return list_from_handle(handle)

    def disconnect(self) -> None:
        """Closes the connection (abandoning a query in progress: its await
        does not end by itself then, so cancel its task instead)."""
        session = self._session
        with session.lock:
            if session.handle is not None:
                session.lib.tarnpoll_disconnect(session.handle)

    def close(self) -> None:
        """Closes the connection and ends the session. Closing twice is
        allowed; a query in progress must be cancelled first."""
        if self._busy is not None and self._busy.locked():
            raise MisuseError(Code.MISUSE, "a query of this session is in progress")
        with self._session.lock:
            self._session.close()

    async def __aenter__(self) -> "Session":
        return self

    async def __aexit__(self, *exc_info: object) -> None:
        self.close()

    def __del__(self) -> None:
        session = getattr(self, "_session", None)
        if session is not None:
            session.close()

    def __repr__(self) -> str:
        return "<tarnpoll.aio.Session %s%s>" % (self.master, " closed" if self.closed else "")


async def query(
    master: Optional[Text],
    game: Text,
    filter: Optional[Text] = None,
    **options: Any,
) -> ServerList:
    """One query on a session of its own: the servers of ``game`` at
    ``master`` that pass ``filter``. ``options`` are those of
    :class:`Session`."""
    async with Session(master, **options) as session:
        return await session.query(game, filter)
