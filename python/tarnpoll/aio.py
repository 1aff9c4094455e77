"""tarnpoll for asyncio: queries driven by the event loop, on the library's
non-blocking interface.

Each query registers the session's socket with the loop (``add_reader`` /
``add_writer``) and the library's time-out (``call_later``), and takes one
step of the library whenever either fires: no thread per query, so one loop can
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
``asyncio.wait_for``) closes its connection, and so does
:meth:`Session.disconnect` during one, which ends it with ClosedError; the
next query opens a new connection. ``timeout`` bounds a whole query, as in
the blocking form, and the decoding of its reply in the executor too.

Every step of the library runs on the loop's thread, and each does a
bounded amount of work; a master given by host name is looked up on a
thread of the library's own meanwhile. A reply larger than
:data:`DECODE_APART_ABOVE` bytes is left undecoded by the step that
receives it (TARNPOLL_OPT_DECODE_APART) and is decompressed and decoded in
the loop's default executor, never in the loop's thread. Iterating a list
makes its objects where it is iterated. On Windows the loop must be a
selector loop (``asyncio.WindowsSelectorEventLoopPolicy``): the proactor
loop has no ``add_reader``.
"""

from __future__ import annotations

import asyncio
import ctypes
import time
from typing import Any, Callable, Optional

from . import _native
from ._errors import ClosedError, Code, MisuseError
from ._servers import ServerList, list_from_handle
from ._session import (
    Deadline,
    SessionBase,
    SessionHandle,
    Text,
    encode_text,
    options_help,
    query_timeout,
)

__all__ = ["Session", "query", "DECODE_APART_ABOVE"]

#: Replies whose payload is larger than this many bytes are decoded in the
#: loop's default executor: a compressed reply of this size holds some 1,500
#: servers and takes some 3 ms to decompress and walk.
DECODE_APART_ABOVE = 16 * 1024


class _Query:
    """One query of a session in flight on a loop: the socket and time-out
    it waits for, the decoding that may run in the executor, and the
    future that gets the list or the error."""

    def __init__(self, loop: asyncio.AbstractEventLoop, session: SessionHandle, deadline: Deadline):
        self.loop = loop
        self.session = session
        self.deadline = deadline
        self.future: asyncio.Future[ServerList] = loop.create_future()
        self.socket: Optional[int] = None
        self.events = 0
        self.timer: Optional[asyncio.TimerHandle] = None
        # The executor's future while the reply is decoded there.
        self.apart: Optional[asyncio.Future[Any]] = None
        # Cancelled, disconnect() called or past the deadline while the
        # reply is decoded: the connection goes, and the decoding is left
        # to end by itself.
        self.abandoned = False

    def arm(self, handle: int) -> None:
        """Waits for what the library waits for (the session's lock held):
        its socket, or its time-out, which never goes past the query's
        deadline."""
        lib = self.session.lib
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
        self.timer = self.loop.call_later(max(wait_ms, 0) / 1000, self.step)

    def unwatch(self) -> None:
        """Takes the socket out of the loop. Done before every call that may
        close it: a closed descriptor's number can come back for the next
        connection, and the loop would go on watching the old one."""
        if self.socket is not None:
            if self.events & _native.WAIT_READ:
                self.loop.remove_reader(self.socket)
            if self.events & _native.WAIT_WRITE:
                self.loop.remove_writer(self.socket)
            self.socket = None
        if self.timer is not None:
            self.timer.cancel()
            self.timer = None

    def step(self) -> None:
        if self.future.done() or self.apart is not None:
            return
        self.unwatch()
        session = self.session
        result = ctypes.c_void_p()
        try:
            with session as handle:
                code = session.lib.tarnpoll_step(handle, ctypes.byref(result))
                if code == _native.AGAIN:
                    self.arm(handle)
                    return
                if code == _native.DECODE:
                    self.decode_apart(handle)
                    return
                if code != _native.OK:
                    raise session.fail(code)
            self.future.set_result(list_from_handle(result.value))
        except BaseException as error:  # the future must end whatever happens
            self.fail(error)

    def decode_apart(self, handle: int) -> None:
        """Hands the received reply to the executor (the session's lock
        held), under what is left of the deadline: the library's does not
        count the decoding."""
        try:
            self.apart = self.loop.run_in_executor(None, self.decode_in_executor)
        except BaseException:
            # No executor: the reply that waits goes with the connection.
            self.session.lib.tarnpoll_disconnect(handle)
            raise
        self.apart.add_done_callback(self.decoded)
        if self.deadline.at is not None:
            left = self.deadline.at - time.monotonic()
            self.timer = self.loop.call_later(max(left, 0.0), self.deadline_passed)

    def decode_in_executor(self) -> tuple[int, Any]:
        """tarnpoll_decode_received on a thread of the executor: (OK, the
        list) or (the code, its exception). The list's texts are left to
        its first iteration: made here, they would hold the interpreter
        lock, and so the loop, for some 50 ms per million servers."""
        session = self.session
        result = ctypes.c_void_p()
        with session as handle:
            code = session.lib.tarnpoll_decode_received(handle, ctypes.byref(result))
            if code != _native.OK:
                return code, session.fail(code)
        return code, list_from_handle(result.value)

    def decoded(self, apart: asyncio.Future[Any]) -> None:
        self.apart = None
        try:
            code, value = apart.result()
        except BaseException as error:
            code, value = None, error
        if self.abandoned:
            self.disconnect()
            return
        self.unwatch()
        if code == _native.OK:
            self.future.set_result(value)
        else:
            self.fail(value)

    def deadline_passed(self) -> None:
        """The deadline came while the reply is decoded: the query ends now,
        and the list, when it comes, is dropped."""
        self.timer = None
        if self.apart is not None and not self.future.done():
            self.abandon(self.deadline.error("while the reply was decoded"))

    def disconnect(self) -> None:
        session = self.session
        with session.lock:
            if session.handle is not None:
                session.lib.tarnpoll_disconnect(session.handle)

    def fail(self, error: BaseException) -> None:
        """Ends the query with an error: one of the library (which has ended
        the query), or of ours (a query it still has in progress is
        abandoned with its connection)."""
        self.unwatch()
        session = self.session
        with session.lock:
            if session.handle is not None:
                session.abandon(session.handle)
        if not self.future.done():
            self.future.set_exception(error)

    def abandon(self, error: Optional[BaseException]) -> None:
        """Ends the query now and closes its connection; a decoding running
        in the executor closes it when it ends."""
        self.abandoned = True
        self.unwatch()
        if self.apart is None:
            self.disconnect()
        if error is not None and not self.future.done():
            self.future.set_exception(error)

    def when_idle(self, then: Callable[[], None]) -> None:
        """Calls ``then`` once nothing of this query runs in the executor."""
        if self.apart is None:
            then()
        else:
            self.apart.add_done_callback(lambda _: then())


class Session(SessionBase):
    """An asyncio session with one master server: ``host``, ``host:port``
    (default port 12451), ``[IPv6 address]:port`` or None for
    localhost:12451.

    Queries of one session run one after the other on its one connection;
    for queries at the same time, use a session each. Use it with
    ``async with``, or call :meth:`close`::

        async with tarnpoll.aio.Session("127.0.0.1:12451") as s:
            ut = await s.query("UT2004")
            q3 = await s.query("Q3", filter="players>0")

    Its methods are called from the loop's thread.

    Options (keyword arguments here, or later with :meth:`configure`), as
    for :class:`tarnpoll.Session`:

"""

    _busy: Optional[asyncio.Lock] = None
    # The query in flight, or one that was abandoned while its reply is
    # decoded in the executor: the session is not free before that ends.
    _query: Optional[_Query] = None
    # A resolution running in the executor.
    _resolving: Optional[asyncio.Future[tuple[str, int]]] = None

    def __init__(self, master: Optional[Text] = None, **options: Any) -> None:
        super().__init__(master, **options)
        # The steps on the loop's thread leave a large reply to
        # decode_apart.
        with self._session:
            self._session.configure([(_native.OPT_DECODE_APART, DECODE_APART_ABOVE)], {})

    async def _turn(self, deadline: Deadline) -> asyncio.Lock:
        """Waits for the session's earlier queries to end, at most until the
        deadline."""
        if self._busy is None:
            self._busy = asyncio.Lock()
        busy = self._busy
        doing = "while waiting for the session's earlier queries"
        left = deadline.left(doing)
        if left is None:
            await busy.acquire()
        else:
            try:
                await asyncio.wait_for(busy.acquire(), left)
            except asyncio.TimeoutError:
                raise deadline.error(doing) from None
        return busy

    def _free(self, busy: asyncio.Lock) -> None:
        """Frees the session for its next query once nothing of this one
        runs in the executor any more."""
        query, resolving = self._query, self._resolving
        if resolving is not None and not resolving.done():

            def resolved(future: asyncio.Future[tuple[str, int]]) -> None:
                if not future.cancelled():
                    future.exception()  # nobody waits for it any more
                self._free(busy)

            resolving.add_done_callback(resolved)
            return
        self._resolving = None

        def free() -> None:
            self._query = None
            busy.release()

        if query is not None:
            query.when_idle(free)
        else:
            free()

    async def resolve(self) -> tuple[str, int]:
        """Resolves the master's host now, in the loop's default executor (a
        query does it when needed, on a thread of the library's), and
        returns the address the session connects to, as
        :meth:`tarnpoll.Session.resolve` gives it, and the port."""
        busy = await self._turn(Deadline(None))
        try:
            resolving = self._resolving = asyncio.get_running_loop().run_in_executor(
                None, self._session.resolve
            )
            # Shielded: cancelled, the wait ends and the resolution goes on
            # in its thread, holding the session until it ends.
            found = await asyncio.shield(resolving)
            self._resolving = None
            return found
        finally:
            self._free(busy)

    async def query(
        self, game: Text, filter: Optional[Text] = None, *, timeout: Optional[float] = None
    ) -> ServerList:
        """The servers of ``game`` that pass ``filter``, as
        :meth:`tarnpoll.Session.query` gives them, without blocking the
        loop. ``timeout`` (by default the session's) bounds the whole call,
        its wait for the session's earlier queries too; DeadlineError after
        it. Cancelling it closes the connection."""
        game_bytes = encode_text(game, "game")
        filter_bytes = encode_text(filter, "filter")
        deadline = self._session.deadline(query_timeout(timeout))
        busy = await self._turn(deadline)
        try:
            loop = asyncio.get_running_loop()
            session = self._session
            with session as handle:
                session.start_query(handle, game_bytes, filter_bytes, deadline)
                query = self._query = _Query(loop, session, deadline)
                try:
                    query.arm(handle)
                except BaseException:
                    query.unwatch()
                    session.abandon(handle)
                    raise
            try:
                return await query.future
            except BaseException:
                # Cancelled (or the loop failed us): a query still in
                # progress is abandoned with its connection.
                if not query.future.done() or query.future.cancelled():
                    query.abandon(None)
                raise
        finally:
            self._free(busy)

    def disconnect(self) -> None:
        """Closes the connection. A query in progress ends with ClosedError
        ("the connection was closed during the query")."""
        query = self._query
        if query is not None and (query.apart is not None or not query.future.done()):
            query.abandon(ClosedError(Code.CLOSED, "the connection was closed during the query"))
            return
        session = self._session
        with session.lock:
            if session.handle is not None:
                session.lib.tarnpoll_disconnect(session.handle)

    def close(self) -> None:
        """Closes the connection and ends the session. Closing twice is
        allowed; a query in progress must be cancelled first (when its
        reply is still decoded in the executor, the session closes as that
        ends)."""
        if self._busy is not None and self._busy.locked():
            query = self._query
            if query is None or not query.abandoned:
                raise MisuseError(Code.MISUSE, "a query of this session is in progress")
            self._session.close_soon()
            return
        self._session.close()

    async def __aenter__(self) -> "Session":
        return self

    async def __aexit__(self, *exc_info: object) -> None:
        self.close()


if Session.__doc__:
    Session.__doc__ += options_help() + "\n"
# help() and editors show the options by name, as for the blocking form.
Session.__init__.__signature__ = SessionBase.__init__.__signature__  # type: ignore[attr-defined]


async def query(
    master: Optional[Text],
    game: Text,
    filter: Optional[Text] = None,
    **options: Any,
) -> ServerList:
    """One query on a session of its own: the servers of ``game`` at
    ``master`` that pass ``filter``. ``options`` are those of
    :class:`Session`, ``timeout`` among them."""
    async with Session(master, **options) as session:
        return await session.query(game, filter)
