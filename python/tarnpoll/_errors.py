"""The library's result codes and the exceptions that carry them.

Every failure of a call into libtarnpoll becomes one exception: the class
says the kind (one class per code), ``code`` is the library's code,
``message`` the library's own message (the tarnpoll program's wording),
``detail`` what the message leaves out (the master, the wait that ran out,
how far the query had got) and ``syserr`` the system's socket error code
where there is one. Every class
is an ``OSError``; those of a lost connection are ``ConnectionError`` and
those of a time limit ``TimeoutError`` as well, so that code written for
the standard library's sockets catches them too.
"""

from __future__ import annotations

import builtins
import enum
from typing import Any, Optional

__all__ = [
    "Code",
    "Error",
    "ArgumentError",
    "OutOfMemoryError",
    "ResolveError",
    "SocketError",
    "ConnectError",
    "ConnectTimeoutError",
    "SendError",
    "TimeoutError",
    "ClosedError",
    "ReceiveError",
    "ProtocolError",
    "Bzip2Error",
    "MisuseError",
    "DeadlineError",
    "TooLargeError",
]


class Code(enum.IntEnum):
    """The result codes of libtarnpoll (``tarnpoll_code`` in tarnpoll.h)."""

    OK = 0
    ARGUMENT = 1
    MEMORY = 2
    RESOLVE = 3
    SOCKET = 4
    CONNECT = 5
    CONNECT_TIMEOUT = 6
    SEND = 7
    TIMEOUT = 8
    CLOSED = 9
    RECEIVE = 10
    PROTOCOL = 11
    BZIP2 = 12
    MISUSE = 13
    #: The whole query took longer than its ``timeout`` (TARNPOLL_ERR_DEADLINE):
    #: "the query's deadline passed".
    DEADLINE = 14
    #: The list is larger than the size limit (TARNPOLL_ERR_TOO_LARGE).
    TOO_LARGE = 15
    AGAIN = 100


# Texts for codes that a library older than this module does not know yet
# (its tarnpoll_strerror says "unknown error code" for them).
_TEXTS = {
    Code.TOO_LARGE: "the server list is larger than the limit",
}


class Error(OSError):
    """A call into libtarnpoll failed.

    Attributes:
        code: the library's result code (a :class:`Code` when it is a known
            one, else the plain number).
        message: the library's message, as the tarnpoll program words it
            ("Connection refused", "connection lost, no reply received",
            "invalid bz2 compressed data (-4)", ...); also ``strerror``.
        detail: what the message leaves out, for a log or a user: the
            master's host, address and port, which wait ran out and how far
            the query had got, or the system's text and code ("receiving
            the reply from localhost (127.0.0.1) port 12451: nothing came
            for the read wait of 10000 ms; 0 of the reply's 8 header bytes
            received"). Failures that share a message differ here; the
            message itself where there is nothing to add.
        syserr: the system's code of the failed socket call, in Windows
            Sockets numbering on every system (10061 for a refused
            connection), or 0.

    ``str(error)`` is the message; ``errno`` is None (``syserr`` has the
    system's code). An error pickles and copies with every attribute.
    """

    code: int
    message: str
    detail: str
    syserr: int

    def __init__(
        self, code: int, message: str, syserr: int = 0, detail: Optional[str] = None
    ) -> None:
        super().__init__(message)
        try:
            self.code = Code(code)
        except ValueError:
            self.code = code
        self.message = message
        self.detail = message if not detail else detail
        self.syserr = syserr
        self.strerror = message

    def __str__(self) -> str:
        return self.message

    def __repr__(self) -> str:
        return "%s(code=%d, message=%r, syserr=%d, detail=%r)" % (
            type(self).__name__,
            self.code,
            self.message,
            self.syserr,
            self.detail,
        )

    def __reduce__(self) -> tuple[Any, ...]:
        # OSError's own reduction would rebuild the error from args alone;
        # the instance's dictionary carries code, message, detail, syserr
        # and whatever a caller added.
        return (type(self), (int(self.code), self.message, self.syserr, self.detail), self.__dict__)


class ArgumentError(Error, ValueError):
    """A null or wrong argument: an unknown option, a value out of its range,
    a text that can't be sent (a zero byte, a character beyond Latin-1)."""


class OutOfMemoryError(Error, MemoryError):
    """The library could not get memory."""


class ResolveError(Error):
    """The master's host name could not be resolved."""


class SocketError(Error):
    """No socket could be created ("Too many open files", ...)."""


class ConnectError(Error, ConnectionError):
    """The connection to the master was not made ("Connection refused",
    "Network is unreachable", ...). Also a :class:`builtins.ConnectionError`."""


class TimeoutError(Error, builtins.TimeoutError):
    """The master sent nothing for the read wait, or took none of the
    request for the send wait. Also a :class:`builtins.TimeoutError`."""


class ConnectTimeoutError(ConnectError, TimeoutError):
    """The connection attempt got no answer within the connect limit
    ("Connection timed out")."""


class DeadlineError(TimeoutError):
    """The whole query took longer than its ``timeout`` ("the query's
    deadline passed"; ``detail`` says what it was doing); its connection is
    closed. A :class:`TimeoutError`, so also a
    :class:`builtins.TimeoutError`."""


class SendError(Error, ConnectionError):
    """The request could not be sent whole."""


class ClosedError(Error, ConnectionError):
    """The connection closed before the reply was whole: the master closed
    it, or :meth:`tarnpoll.aio.Session.disconnect` did during the query."""


class ReceiveError(Error, ConnectionError):
    """Receiving failed (the connection was reset, ...)."""


class ProtocolError(Error):
    """The reply is not a frame of the master-server protocol."""


class Bzip2Error(ProtocolError):
    """A compressed list did not decompress; the message carries bzip2's
    result code ("invalid bz2 compressed data (-4)")."""


class TooLargeError(Error):
    """The list is larger than the size limit."""


class MisuseError(Error):
    """The call does not fit the session's state (a blocking call while a
    non-blocking query is in progress, a closed session)."""


_CLASSES: dict[int, type[Error]] = {
    Code.ARGUMENT: ArgumentError,
    Code.MEMORY: OutOfMemoryError,
    Code.RESOLVE: ResolveError,
    Code.SOCKET: SocketError,
    Code.CONNECT: ConnectError,
    Code.CONNECT_TIMEOUT: ConnectTimeoutError,
    Code.SEND: SendError,
    Code.TIMEOUT: TimeoutError,
    Code.CLOSED: ClosedError,
    Code.RECEIVE: ReceiveError,
    Code.PROTOCOL: ProtocolError,
    Code.BZIP2: Bzip2Error,
    Code.MISUSE: MisuseError,
    Code.DEADLINE: DeadlineError,
    Code.TOO_LARGE: TooLargeError,
}


def error_for(
    code: int, message: Optional[str] = None, syserr: int = 0, detail: Optional[str] = None
) -> Error:
    """The exception for a code, with the library's fixed text for it when
    no message is given (and the message as its detail when none is)."""
    if message is None:
        from ._native import library

        text = library().tarnpoll_strerror(code)
        message = text.decode("latin-1") if text else "error %d" % code
        if message == "unknown error code" and code in _TEXTS:
            message = _TEXTS[code]
    return _CLASSES.get(code, Error)(code, message, syserr, detail)
