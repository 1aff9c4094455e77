"""tarnpoll: game server lists from a multi-game master server.

The Python form of libtarnpoll (through ctypes; the library is
``libtarnpoll.so.1``, ``tarnpoll.dll`` on Windows). A session stands for one
master server; a query asks it for the servers of one game::

    import tarnpoll

    with tarnpoll.Session("localhost:12451") as s:
        for server in s.query("UT2004", filter="players>0"):
            print(server.ip, server.port, server.numplayers, server.hostname)

- :class:`Session`: the blocking form (the interpreter lock is released
  while it waits, so other threads run; Ctrl-C ends it, and ``timeout``
  bounds it whole); :mod:`tarnpoll.aio` has the asyncio form.
- :class:`ServerList` and :class:`Server`: the servers as objects with
  typed fields, made when the list is iterated, texts as ``str`` decoded
  as Latin-1 (``hostname``) with their bytes at hand (``hostname_bytes``);
  why the list ended (:class:`EndReason`), the announced count, and the
  reply's other forms.
- :class:`Error` and its subclasses (:class:`ConnectError`,
  :class:`TimeoutError`, :class:`DeadlineError`, :class:`ClosedError`,
  :class:`ProtocolError`, ...): every failure, with the library's ``code``,
  ``message`` and ``detail``; each an ``OSError``, a ``ConnectionError`` or
  a ``TimeoutError`` where it is one.
- :func:`games`, :func:`countries`, :func:`find_games`: the catalogues;
  :func:`check_filter`: what a filter expression means to the master;
  :func:`clean`: a server text without colour codes; :func:`version`.
- :func:`build_request`, :func:`frame_length`, :func:`decode_reply`: the
  protocol without I/O, for a transport of one's own.

The library is found, on first use, through the environment variable
``TARNPOLL_LIBRARY`` (a file), inside this package (a wheel has its own
copy there), or by the system's loader; :func:`load_library` names a file
explicitly.
"""

from ._catalogues import (
    Country,
    FilterCheck,
    FilterPart,
    Game,
    check_filter,
    clean,
    countries,
    find_games,
    games,
    version,
)
from ._errors import (
    ArgumentError,
    Bzip2Error,
    ClosedError,
    Code,
    ConnectError,
    ConnectTimeoutError,
    DeadlineError,
    Error,
    MisuseError,
    OutOfMemoryError,
    ProtocolError,
    ReceiveError,
    ResolveError,
    SendError,
    SocketError,
    TimeoutError,
    TooLargeError,
)
from ._frames import FRAME_HEADER_SIZE, build_request, decode_reply, frame_length
from ._native import LibraryNotFoundError, library_path, load_library
from ._servers import EndReason, Server, ServerList
from ._session import DEFAULT_PORT, Session

__all__ = [
    "ArgumentError",
    "Bzip2Error",
    "ClosedError",
    "Code",
    "ConnectError",
    "ConnectTimeoutError",
    "Country",
    "DEFAULT_PORT",
    "DeadlineError",
    "EndReason",
    "Error",
    "FRAME_HEADER_SIZE",
    "FilterCheck",
    "FilterPart",
    "Game",
    "LibraryNotFoundError",
    "MisuseError",
    "OutOfMemoryError",
    "ProtocolError",
    "ReceiveError",
    "ResolveError",
    "SendError",
    "Server",
    "ServerList",
    "Session",
    "SocketError",
    "TimeoutError",
    "TooLargeError",
    "build_request",
    "check_filter",
    "clean",
    "countries",
    "decode_reply",
    "find_games",
    "frame_length",
    "games",
    "library_path",
    "load_library",
    "version",
]
