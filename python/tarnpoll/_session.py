"""Sessions: one master server, its connection and options, and the
blocking query.

The options of both session kinds, the blocking one here and the asyncio
one, come from one table (:data:`OPTIONS`): their names, the library's
option each sets, how a value is checked, and the text of the help.

A blocking query runs on the library's non-blocking calls and waits for
the socket here, with the interpreter lock released: other Python threads
run meanwhile, Ctrl-C ends the wait at once, and ``timeout`` bounds the
whole query (the library's deadline, TARNPOLL_OPT_DEADLINE_MS, from the
query's start to its reply; the module's before it).
"""

from __future__ import annotations

import ctypes
import inspect
import math
import select
import textwrap
import threading
import time
from typing import Any, Callable, NamedTuple, Optional, Union

from . import _native
from ._errors import ArgumentError, Code, DeadlineError, MisuseError, error_for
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


def seconds(value: Any, name: str) -> float:
    """A time in seconds: a number above 0 that the library's milliseconds
    can hold."""
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise TypeError("%s must be a number of seconds" % name)
    if not value > 0 or value * 1000 > 0x7FFFFFFF:
        raise ArgumentError(
            Code.ARGUMENT, "%s must be above 0 seconds and at most 2147483.647, not %r" % (name, value)
        )
    return float(value)


def _milliseconds(value: Any, name: str) -> int:
    # Rounded up: a short wait must not become no wait.
    return max(1, math.ceil(seconds(value, name) * 1000))


def _seed(value: Any, name: str) -> int:
    # The library takes a long long; a larger seed keeps its low bits.
    seed = int(value) & 0xFFFFFFFFFFFFFFFF
    return seed - (1 << 64) if seed >= 1 << 63 else seed


class Option(NamedTuple):
    """A session option: its keyword, the library's option it sets (None for
    one the module keeps itself), how a value becomes the library's, and its
    help."""

    name: str
    native: Optional[int]
    convert: Callable[[Any, str], Any]
    help: str


#: The options of :class:`Session` and :class:`tarnpoll.aio.Session`.
OPTIONS = (
    Option("connect_timeout", _native.OPT_CONNECT_TIMEOUT_MS, _milliseconds,
           "seconds a connection attempt may take (21)."),
    Option("read_timeout", _native.OPT_READ_TIMEOUT_MS, _milliseconds,
           "seconds every read of a reply waits for its next bytes (10)."),
    Option("send_timeout", _native.OPT_SEND_TIMEOUT_MS, _milliseconds,
           "seconds a send may make no progress (10)."),
    # Set for each query, as TARNPOLL_OPT_DEADLINE_MS, to what is left of
    # it (see Deadline below).
    Option("timeout", None, seconds,
           "seconds a whole query may take, from the call to its list, whatever "
           "the waits above allow (by default no limit): a query still running "
           "then ends with DeadlineError. A query call's own ``timeout`` takes its "
           "place for that call."),
    Option("scramble_mode", _native.OPT_SCRAMBLE_MODE, lambda value, name: int(value),
           "how requests are scrambled, 0 (plain), 1 or 2 (2, as the tarnpoll "
           "program sends)."),
    Option("seed", _native.OPT_RANDOM_SEED, _seed,
           "seeds the session's generator of the scrambling's random byte (by "
           "default seeded from the time and the session)."),
    Option("reconnect", _native.OPT_RECONNECT, lambda value, name: 1 if value else 0,
           "True (default): a connection the master closed while idle is noticed "
           "and opened again before a query; False: the query fails instead, as "
           "the tarnpoll program's does."),
    Option("threads", _native.OPT_THREADS, lambda value, name: int(value),
           "how many threads a large compressed list is decompressed with, block "
           "by block (by default the processors, at most 8; 1: the calling "
           "thread only)."),
    Option("max_list_bytes", _native.OPT_MAX_LIST_BYTES, lambda value, name: int(value),
           "the largest server list a reply may hold, in bytes (1 to 4294967295; "
           "default 512 MiB); a larger one raises TooLargeError."),
)  # fmt: skip

_OPTIONS = {option.name: option for option in OPTIONS}


def option_values(options: dict[str, Any]) -> tuple[list[tuple[int, int]], dict[str, Any]]:
    """The library's (option, value) pairs and the module's own values for
    the options given; None leaves an option as it is."""
    native, kept = [], {}
    for name, value in options.items():
        option = _OPTIONS.get(name)
        if option is None:
            raise TypeError("unexpected keyword argument %r (options: %s)"
                            % (name, ", ".join(_OPTIONS)))  # fmt: skip
        if value is None:
            continue
        if option.native is None:
            kept[name] = option.convert(value, name)
        else:
            native.append((option.native, option.convert(value, name)))
    return native, kept


def options_help() -> str:
    """The options as a list for a class's documentation."""
    return "\n".join(
        textwrap.fill(option.help, 76, initial_indent="    - ``%s``: " % option.name,
                      subsequent_indent="      ")  # fmt: skip
        for option in OPTIONS
    )


class Deadline:
    """The time limit of one whole query, from the call on.

    The library keeps it from tarnpoll_query_start until the reply is
    received whole: start_query sets TARNPOLL_OPT_DEADLINE_MS to what is
    left, tarnpoll_timeout_ms never waits past it, and tarnpoll_step ends
    the query with TARNPOLL_ERR_DEADLINE. The module keeps it where the
    library does not: the wait for the session's earlier query, and (in
    the asyncio form) the decoding of a large reply apart from the loop.
    Its error is the library's either way.
    """

    __slots__ = ("limit", "at")

    def __init__(self, limit: Optional[float]) -> None:
        self.limit = limit
        self.at = None if limit is None else time.monotonic() + limit

    def left(self, doing: str) -> Optional[float]:
        """Seconds until the deadline (None for none). DeadlineError, saying
        what the query was ``doing``, once it passed."""
        if self.at is None:
            return None
        left = self.at - time.monotonic()
        if left <= 0:
            raise self.error(doing)
        return left

    def milliseconds(self, doing: str) -> int:
        """The library's TARNPOLL_OPT_DEADLINE_MS for a query that starts
        now: 0 for none, else the milliseconds left (rounded up, so that a
        deadline not yet passed is not 0)."""
        left = self.left(doing)
        if left is None:
            return 0
        return min(max(1, math.ceil(left * 1000)), 0x7FFFFFFF)

    def error(self, doing: str) -> DeadlineError:
        """The library's DeadlineError, with a detail in its form."""
        return error_for(  # type: ignore[return-value]
            Code.DEADLINE,
            detail="the query's deadline of %s ms passed %s" % (_ms(self.limit), doing),
        )


def _ms(limit: Optional[float]) -> str:
    return "%g" % round((limit or 0) * 1000, 3)


# A signal that reaches another thread than the main one does not end the
# main thread's wait, so the main thread looks for one this often.
_SIGNAL_LOOK = 0.1


if hasattr(select, "poll"):

    def wait_socket(socket: int, events: int, wait: Optional[float]) -> None:
        """Waits for the socket to be ready for the library's events, at most
        ``wait`` seconds (poll has no limit on descriptor numbers)."""
        if socket == _native.NO_SOCKET or not events:
            time.sleep(_SIGNAL_LOOK if wait is None else wait)
            return
        poller = select.poll()
        mask = (select.POLLIN if events & _native.WAIT_READ else 0) | (
            select.POLLOUT if events & _native.WAIT_WRITE else 0
        )
        poller.register(socket, mask)
        poller.poll(None if wait is None else math.ceil(wait * 1000))

else:

    def wait_socket(socket: int, events: int, wait: Optional[float]) -> None:
        """Waits for the socket to be ready for the library's events, at most
        ``wait`` seconds."""
        if socket == _native.NO_SOCKET or not events:
            time.sleep(_SIGNAL_LOOK if wait is None else wait)
            return
        readable = [socket] if events & _native.WAIT_READ else []
        writable = [socket] if events & _native.WAIT_WRITE else []
        select.select(readable, writable, [socket], wait)


class SessionHandle:
    """A library session, the lock that keeps it to one thread at a time,
    and the options the module keeps. Shared by :class:`Session` and the
    asyncio form.

    ``with session as handle:`` holds the lock and gives the live handle
    (MisuseError once the session is closed).
    """

    def __init__(self, master: Optional[Text], options: dict[str, Any]) -> None:
        native, kept = option_values(options)
        self.lib = _native.library()
        self.master = "localhost:%d" % DEFAULT_PORT if master is None else master
        if isinstance(self.master, bytes):
            self.master = self.master.decode("latin-1")
        handle = self.lib.tarnpoll_open(encode_text(self.master, "master"))
        if not handle:
            raise error_for(Code.MEMORY)
        self.handle: Optional[int] = handle
        self.lock = threading.Lock()
        self.timeout: Optional[float] = None
        self.close_pending = False
        try:
            self.configure(native, kept)
        except BaseException:
            self._close_now()
            raise

    def acquire(self, deadline: Optional[Deadline] = None) -> int:
        """Takes the lock, waiting at most until the deadline (DeadlineError
        then), and gives the live handle (MisuseError once closed)."""
        doing = "while waiting for another thread's call on the session"
        left = None if deadline is None else deadline.left(doing)
        if not self.lock.acquire(timeout=-1 if left is None else left):
            raise deadline.error(doing)  # type: ignore[union-attr]
        if self.handle is None:
            self.lock.release()
            raise MisuseError(Code.MISUSE, "the session is closed")
        return self.handle

    def release(self) -> None:
        if self.close_pending:
            self._close_now()
        self.lock.release()

    def __enter__(self) -> int:
        return self.acquire()

    def __exit__(self, *exc_info: object) -> None:
        self.release()

    def fail(self, code: int) -> Exception:
        """The exception for a failed call on the session (the lock held)."""
        message = self.lib.tarnpoll_errmsg(self.handle)
        detail = self.lib.tarnpoll_errdetail(self.handle)
        return error_for(
            code,
            message.decode("latin-1") if message else None,
            self.lib.tarnpoll_syserr(self.handle),
            detail.decode("latin-1") if detail else None,
        )

    def check(self, code: int) -> None:
        if code != _native.OK:
            raise self.fail(code)

    def configure(self, native: list[tuple[int, int]], kept: dict[str, Any]) -> None:
        """Sets options (the lock held, or before anyone else has it)."""
        handle = self.handle
        if handle is None:
            raise MisuseError(Code.MISUSE, "the session is closed")
        for option, value in native:
            self.check(self.lib.tarnpoll_setopt(handle, option, value))
        if "timeout" in kept:
            self.timeout = kept["timeout"]

    def deadline(self, timeout: Optional[float]) -> Deadline:
        """The deadline of a query that starts now: the call's ``timeout``,
        else the session's."""
        return Deadline(self.timeout if timeout is None else timeout)

    def start_query(
        self, handle: int, game: Optional[bytes], filter: Optional[bytes], deadline: Deadline
    ) -> None:
        """Starts a query of the non-blocking form (the lock held), under
        what is left of its deadline."""
        ms = deadline.milliseconds("before the query began, while waiting for the session")
        self.check(self.lib.tarnpoll_setopt(handle, _native.OPT_DEADLINE_MS, ms))
        self.check(self.lib.tarnpoll_query_start(handle, game, filter))

    def resolve(self) -> tuple[str, int]:
        """Resolves the master's host (the lock taken here, in the calling
        thread) and gives the address the session connects to, as text
        (dotted, or IPv6), and the port."""
        with self as handle:
            address = ctypes.create_string_buffer(_native.ADDRESS_CAPACITY)
            port = ctypes.c_uint16()
            self.check(self.lib.tarnpoll_resolve_address(
                handle, address, len(address), ctypes.byref(port)))  # fmt: skip
            return address.value.decode("ascii"), port.value

    def abandon(self, handle: int) -> None:
        """Ends a query still in progress with its connection (the lock
        held); a query the library ended already is left as it is."""
        if self.lib.tarnpoll_events(handle):
            self.lib.tarnpoll_disconnect(handle)

    def _close_now(self) -> None:
        if self.handle is not None:
            self.lib.tarnpoll_close(self.handle)
            self.handle = None

    def close(self) -> None:
        """Closes the session, waiting for a call of another thread."""
        with self.lock:
            self._close_now()

    def close_soon(self) -> None:
        """Closes the session now, or when the call that holds it ends: for
        a finaliser, which must not wait (it may run on that very thread)."""
        if self.lock.acquire(blocking=False):
            try:
                self._close_now()
            finally:
                self.lock.release()
        else:
            self.close_pending = True


def query_timeout(timeout: Optional[float]) -> Optional[float]:
    return None if timeout is None else seconds(timeout, "timeout")


class SessionBase:
    """What both session kinds share: the master, the options, closing."""

    _session: SessionHandle

    def __init__(self, master: Optional[Text] = None, **options: Any) -> None:
        self._session = SessionHandle(master, options)

    @property
    def master(self) -> str:
        """The master as given ("host:port")."""
        return self._session.master

    @property
    def closed(self) -> bool:
        """True after :meth:`close`."""
        return self._session.handle is None

    def configure(self, **options: Any) -> None:
        """Sets options (those of the constructor); they take effect from the
        next query. ArgumentError for a value out of its range."""
        native, kept = option_values(options)
        with self._session:
            self._session.configure(native, kept)

    def __del__(self) -> None:
        session = getattr(self, "_session", None)
        if session is not None:
            session.close_soon()

    def __repr__(self) -> str:
        kind = type(self)
        return "<%s.%s %s%s>" % (
            "tarnpoll" if kind.__module__.startswith("tarnpoll._") else kind.__module__,
            kind.__qualname__,
            self.master,
            " closed" if self.closed else "",
        )


def _keyword_options() -> list[inspect.Parameter]:
    return [inspect.Parameter(o.name, inspect.Parameter.KEYWORD_ONLY, default=None) for o in OPTIONS]


# help() and editors show the options by name.
_SELF = inspect.Parameter("self", inspect.Parameter.POSITIONAL_OR_KEYWORD)
SessionBase.__init__.__signature__ = inspect.Signature(  # type: ignore[attr-defined]
    [_SELF, inspect.Parameter("master", inspect.Parameter.POSITIONAL_OR_KEYWORD, default=None)]
    + _keyword_options()
)
SessionBase.configure.__signature__ = inspect.Signature(  # type: ignore[attr-defined]
    [_SELF] + _keyword_options()
)


class Session(SessionBase):
    """A session with one master server: ``host``, ``host:port`` (default
    port 12451), ``[IPv6 address]:port`` or None for localhost:12451. A
    host name's IPv4 and IPv6 addresses are tried in the order the system
    ranks them.

    Nothing is resolved or connected until the first query. Several queries
    share one TCP connection, as the tarnpoll program does; a connection the
    master has closed is opened again by the next query. Use it as a context
    manager, or call :meth:`close`::

        with tarnpoll.Session("localhost:12451", read_timeout=5) as s:
            for server in s.query("UT2004", filter="players>0"):
                print(server.ip, server.port, server.hostname)

    A session may be used from any thread, by one at a time: a call waits
    for the call of another thread on the same session to end. Failures
    raise a :class:`tarnpoll.Error` subclass.

    Options (keyword arguments here, or later with :meth:`configure`):

"""

    def query(
        self, game: Text, filter: Optional[Text] = None, *, timeout: Optional[float] = None
    ) -> ServerList:
        """The servers of ``game`` (any name, listed in :func:`tarnpoll.games`
        or not) that pass ``filter``, an expression in the language of
        ``tarnpoll -f`` ("players>0,country=IT"; None or "" for none; see
        :func:`tarnpoll.check_filter` for what the master will make of it).

        Blocks until the reply is whole, a time limit passes or ``timeout``
        seconds (by default the session's ``timeout``) have gone by since
        the call, with the interpreter lock released; the decoding of the
        reply, in the calling thread once it is whole, is not cut short. Ctrl-C ends it at once
        (KeyboardInterrupt), and the connection with it. Raises a
        :class:`tarnpoll.Error` subclass: ConnectError, ConnectTimeoutError,
        TimeoutError, DeadlineError, ClosedError, Bzip2Error, ...
        """
        game_bytes = encode_text(game, "game")
        filter_bytes = encode_text(filter, "filter")
        limit = query_timeout(timeout)
        session = self._session
        lib = session.lib
        result = ctypes.c_void_p()
        look = _SIGNAL_LOOK if threading.current_thread() is threading.main_thread() else None
        deadline = session.deadline(limit)
        handle = session.acquire(deadline)
        try:
            session.start_query(handle, game_bytes, filter_bytes, deadline)
            try:
                while True:
                    code = lib.tarnpoll_step(handle, ctypes.byref(result))
                    if code != _native.AGAIN:
                        break
                    # Never past the deadline: the library counts it.
                    ms = lib.tarnpoll_timeout_ms(handle)
                    wait = ms / 1000 if ms >= 0 else None
                    if look is not None and (wait is None or wait > look):
                        wait = look
                    wait_socket(lib.tarnpoll_socket(handle), lib.tarnpoll_events(handle), wait)
                if code != _native.OK:
                    raise session.fail(code)
                # The list is the handle's from here on.
                taken, result.value = result.value, None
                return list_from_handle(taken)
            except BaseException:
                # Ctrl-C in the step that decoded: the signal's exception
                # comes right after it, with the list made.
                if result.value:
                    lib.tarnpoll_list_free(result.value)
                session.abandon(handle)
                raise
        finally:
            session.release()

    def update(self) -> bytes:
        """Sends the update request (the tarnpoll program's debug action) and
        returns its reply's list bytes, decompressed if they came
        compressed. It waits in the library, by its read and send waits
        alone."""
        session = self._session
        with session as handle:
            data = ctypes.POINTER(ctypes.c_uint8)()
            size = ctypes.c_size_t()
            # No deadline: the last query's would still be set.
            session.check(session.lib.tarnpoll_setopt(handle, _native.OPT_DEADLINE_MS, 0))
            session.check(session.lib.tarnpoll_update(handle, ctypes.byref(data), ctypes.byref(size)))
            return ctypes.string_at(data, size.value) if size.value else b""

    def resolve(self) -> tuple[str, int]:
        """Resolves the master's host now, in this thread (a query does it
        when needed, on a thread of the library's; the addresses are kept
        for the session's life) and returns the address the session
        connects to (the one that answered last, else the first found),
        dotted or IPv6 ("::1"), and the port. ResolveError when the name is
        not known."""
        return self._session.resolve()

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
        self._session.close()

    def __enter__(self) -> "Session":
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.close()


if Session.__doc__:
    Session.__doc__ += options_help() + "\n"
