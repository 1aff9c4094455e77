"""Servers and server lists: the records of a reply as Python objects.

A :class:`ServerList` keeps the library's list and reads the list's bytes
where the library holds them: a :class:`Server` is made when it is asked
for, by iteration or by index, and the list does not keep it. A million
servers then cost their bytes (once more as one ``str``, for the texts)
and not a million objects at once. The library's memory is freed when
nothing refers to it any more: neither the list nor an iterator over it.
"""

from __future__ import annotations

import codecs
import ctypes
import enum
import gc
import operator
import struct
import threading
import weakref
from array import array
from collections.abc import Sequence
from typing import Any, Iterator, Optional, Union, overload

from . import _native
from ._errors import Code, error_for

__all__ = ["EndReason", "Server", "ServerList"]


class EndReason(enum.IntEnum):
    """Why a list ended (``tarnpoll_end``)."""

    #: Every server the list announced is there (or it announced none).
    COMPLETE = 0
    #: The data ended after a whole record, before the announced count.
    TRUNCATED = 1
    #: A record did not fit whole in what was left, or the count could not
    #: be read: the servers before it are there.
    MALFORMED = 2


_TEXT_FIELDS = ("gamename", "hostname", "mapname", "gamemode", "gamemod", "gametype")
_FIELDS = (
    "ip",
    "port",
    "hostport",
    "numplayers",
    "maxplayers",
    "spectators",
    "password",
) + _TEXT_FIELDS


class _ServerFields:
    __slots__ = _FIELDS


class Server(_ServerFields):
    """One game server of a list.

    Numbers are ``int``; ``ip`` is the dotted address ("192.0.2.1") and
    ``port`` the query port, as the tarnpoll program lists them. The texts
    (``gamename``, ``hostname``, ``mapname``, ``gamemode``, ``gamemod``,
    ``gametype``) are ``str`` decoded as Latin-1, so that every byte the
    master sent is one character, zero bytes included, and nothing is lost;
    ``hostname_bytes`` and its siblings give the bytes as they came.
    Colour codes are left in: :func:`tarnpoll.clean` takes them out.

    A server is a value: its fields can't be changed, two servers with the
    same fields are equal and hash alike (a ``set`` of servers drops
    repeats), and it pickles.
    """

    __slots__ = ()

    ip: str
    port: int
    hostport: int
    numplayers: int
    maxplayers: int
    spectators: int
    password: int
    gamename: str
    hostname: str
    mapname: str
    gamemode: str
    gamemod: str
    gametype: str

    def __init__(
        self,
        ip: str,
        port: int,
        hostport: int,
        numplayers: int,
        maxplayers: int,
        spectators: int,
        password: int,
        gamename: str,
        hostname: str,
        mapname: str,
        gamemode: str,
        gamemod: str,
        gametype: str,
    ) -> None:
        values = (ip, port, hostport, numplayers, maxplayers, spectators, password,
                  gamename, hostname, mapname, gamemode, gamemod, gametype)  # fmt: skip
        for name, value in zip(_FIELDS, values):
            object.__setattr__(self, name, value)

    def __setattr__(self, name: str, value: object) -> None:
        raise AttributeError("Server objects can't be changed (%s)" % name)

    def __delattr__(self, name: str) -> None:
        raise AttributeError("Server objects can't be changed (%s)" % name)

    # Latin-1 maps bytes to characters one to one, so encoding gives back
    # exactly the bytes of the record.
    @property
    def gamename_bytes(self) -> bytes:
        """``gamename`` as the master sent it."""
        return self.gamename.encode("latin-1")

    @property
    def hostname_bytes(self) -> bytes:
        """``hostname`` as the master sent it."""
        return self.hostname.encode("latin-1")

    @property
    def mapname_bytes(self) -> bytes:
        """``mapname`` as the master sent it."""
        return self.mapname.encode("latin-1")

    @property
    def gamemode_bytes(self) -> bytes:
        """``gamemode`` as the master sent it."""
        return self.gamemode.encode("latin-1")

    @property
    def gamemod_bytes(self) -> bytes:
        """``gamemod`` as the master sent it."""
        return self.gamemod.encode("latin-1")

    @property
    def gametype_bytes(self) -> bytes:
        """``gametype`` as the master sent it."""
        return self.gametype.encode("latin-1")

    @property
    def address(self) -> tuple[str, int]:
        """``(ip, port)``, as socket calls take an address."""
        return (self.ip, self.port)

    @property
    def has_password(self) -> bool:
        """True when the server asks for a password."""
        return self.password != 0

    def to_dict(self) -> dict[str, Any]:
        """The fields as a dict, in the order and with the names of
        tarnpoll-json's objects (texts as Latin-1 ``str``)."""
        return {
            "ip": self.ip,
            "port": self.port,
            "hostport": self.hostport,
            "gamename": self.gamename,
            "hostname": self.hostname,
            "numplayers": self.numplayers,
            "maxplayers": self.maxplayers,
            "spectators": self.spectators,
            "password": self.password,
            "mapname": self.mapname,
            "gamemode": self.gamemode,
            "gamemod": self.gamemod,
            "gametype": self.gametype,
        }

    def _values(self) -> tuple[Any, ...]:
        return tuple(getattr(self, name) for name in _FIELDS)

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, Server):
            return NotImplemented
        return self._values() == other._values()

    def __hash__(self) -> int:
        return hash(self._values())

    def __reduce__(self) -> tuple[Any, ...]:
        return (Server, self._values())

    def __repr__(self) -> str:
        return "Server(%s)" % ", ".join("%s=%r" % (n, getattr(self, n)) for n in _FIELDS)


class _NewServer(_ServerFields):
    """A server being filled in from the list's bytes, by plain stores (a
    call of Server's ``__init__`` costs more than the stores themselves);
    then its class becomes :class:`Server`, whose fields can't be set."""

    __slots__ = ()


# A record's fixed parts, each read with the length byte of the text after
# it: the address, the ports and the game name's length; the numbers and
# the map name's length.
_RECORD_HEAD = struct.Struct("<4BHHB")
_RECORD_NUMBERS = struct.Struct("<HH2xHBB")
_U16 = struct.Struct("<H")
_OCTETS = tuple(str(octet) for octet in range(256))
_U32 = struct.Struct("<I")


def _count_prefix(data: memoryview) -> int:
    """Where the records begin after the list's counted server count."""
    first = data[0]
    return 3 if first == 0xFF else 5 if first == 0xFE else 1


def _long_length(data: memoryview, pos: int, first: int) -> tuple[int, int]:
    """A text's length in the longer forms (first byte 0xFF: 16 bits, 0xFE:
    32 bits) at pos, and where its bytes begin."""
    if first == 0xFF:
        return _U16.unpack_from(data, pos + 1)[0], pos + 3
    return _U32.unpack_from(data, pos + 1)[0], pos + 5


def _parse_records(
    data: memoryview, text: str, pos: int, count: int, handle: int, first: int = 0
) -> Iterator[Server]:
    """The ``count`` records from ``pos`` on, which is where record
    ``first`` begins, of list bytes that the library has already walked and
    found whole.

    ``text`` is ``data`` decoded as Latin-1: slicing it gives each text as a
    ``str`` without a decode call per field. This is the hot loop of a large
    list: one unpack for each fixed part, the long length forms only on the
    rare branch, each slice moving ``pos`` past its text as it goes.

    ``data`` keeps the library's memory alive while the iterator lives. A
    record that does not read as the library read it (the tests would have
    caught that) gives way to the library's own records from there on.
    """
    head = _RECORD_HEAD.unpack_from
    numbers = _RECORD_NUMBERS.unpack_from
    octet = _OCTETS
    new = object.__new__
    filling = _NewServer
    kind = Server
    size = len(data)
    index = first
    try:
        for index in range(first, first + count):
            server = new(filling)
            d, c, b, a, server.hostport, server.port, n = head(data, pos)
            server.ip = f"{octet[a]}.{octet[b]}.{octet[c]}.{octet[d]}"
            pos += 9
            if n >= 0xFE:
                n, pos = _long_length(data, pos - 1, n)
            server.gamename = text[pos : (pos := pos + n)]
            n = data[pos]
            pos += 1
            if n >= 0xFE:
                n, pos = _long_length(data, pos - 1, n)
            server.hostname = text[pos : (pos := pos + n)]
            (
                server.numplayers,
                server.maxplayers,
                server.spectators,
                server.password,
                n,
            ) = numbers(data, pos)
            pos += 10
            if n >= 0xFE:
                n, pos = _long_length(data, pos - 1, n)
            server.mapname = text[pos : (pos := pos + n)]
            n = data[pos]
            pos += 1
            if n >= 0xFE:
                n, pos = _long_length(data, pos - 1, n)
            server.gamemode = text[pos : (pos := pos + n)]
            n = data[pos]
            pos += 1
            if n >= 0xFE:
                n, pos = _long_length(data, pos - 1, n)
            server.gamemod = text[pos : (pos := pos + n)]
            n = data[pos]
            pos += 1
            if n >= 0xFE:
                n, pos = _long_length(data, pos - 1, n)
            server.gametype = text[pos : (pos := pos + n)]
            pos += 2
            if pos > size:
                raise IndexError("a record past the end of the list")
            server.__class__ = kind
            yield server  # type: ignore[misc]
    except (IndexError, struct.error):
        yield from _records_one_by_one(_native.library(), handle, index, first + count)


def _record_offsets(data: memoryview, count: int) -> array:
    """Where each of the first ``count`` records begins: the walk of
    :func:`_parse_records` without the objects, for indexing."""
    offsets = array("Q", bytes(8 * count))
    pos = _count_prefix(data) if count else 0
    for index in range(count):
        offsets[index] = pos
        n = data[pos + 8]
        pos += 9
        # The game name; the host name and the numbers; map, mode and mod.
        for skip in (0, 9, 0, 0, 0):
            if n >= 0xFE:
                n, pos = _long_length(data, pos - 1, n)
            pos += n + skip
            n = data[pos]
            pos += 1
        if n >= 0xFE:  # game type
            n, pos = _long_length(data, pos - 1, n)
        pos += n + 2
    return offsets


def _record_text(text: _native.Text) -> str:
    if not text.size:
        return ""
    return ctypes.string_at(text.data, text.size).decode("latin-1")


def _server_of(record: _native.ServerRecord) -> Server:
    ip = record.ip
    return Server(
        "%d.%d.%d.%d" % (ip[0], ip[1], ip[2], ip[3]),
        record.port,
        record.hostport,
        record.numplayers,
        record.maxplayers,
        record.spectators,
        record.password,
        _record_text(record.gamename),
        _record_text(record.hostname),
        _record_text(record.mapname),
        _record_text(record.gamemode),
        _record_text(record.gamemod),
        _record_text(record.gametype),
    )


def _records_one_by_one(lib: ctypes.CDLL, handle: int, first: int, stop: int) -> Iterator[Server]:
    """Records ``first`` to ``stop - 1`` through tarnpoll_list_at: the way
    the header promises, one call and one ctypes structure per server (slow
    for large lists, and the library then makes its record array)."""
    at = lib.tarnpoll_list_at
    record_at = _native.ServerRecord.from_address
    for index in range(first, stop):
        record = at(handle, index)
        if not record:
            raise error_for(Code.MEMORY)
        yield _server_of(record_at(record))


class ServerList(Sequence[Server]):
    """The servers of one reply, in the order the master sent them.

    A sequence of :class:`Server` (``len``, indexing, slices, iteration),
    each made when it is asked for and not kept: iterating a list of a
    million servers holds one at a time. With what the library knows about
    the reply:

    - ``end``: why the list ended (:class:`EndReason`); ``complete`` is True
      when it ended :attr:`EndReason.COMPLETE`.
    - ``announced``: the server count the master announced, which differs
      from ``len()`` when the list did not end complete.
    - ``compressed``: whether the reply came bzip2-compressed.
    - the same reply in other forms, as ``bytes``: ``lines``
      ("a.b.c.d:port\\n" per server, as ``tarnpoll -o 1`` writes),
      ``records`` (six bytes per server, as ``-o 3``), ``payload`` (the reply
      payload as received, unscrambled, not decompressed) and ``list_bytes``
      (the server list after decompression: the count and the records).

    A list may be read by several threads at once.
    """

    __slots__ = (
        "_handle",
        "_bytes",
        "_data",
        "_text",
        "_offsets",
        "_count",
        "_forms",
        "_lock",
        "end",
        "announced",
        "compressed",
        "__weakref__",
    )

    end: EndReason
    announced: int
    compressed: bool

    def __init__(self) -> None:
        raise TypeError("ServerList objects come from Session.query and decode_reply")

    @classmethod
    def _from_handle(cls, handle: int) -> "ServerList":
        """Takes over a list handle of the library (freed with the last
        reference to its bytes)."""
        lib = _native.library()
        size = ctypes.c_size_t()
        base = lib.tarnpoll_list_bytes(handle, _native.FORMAT_LIST, ctypes.byref(size))
        if not base:
            lib.tarnpoll_list_free(handle)
            raise error_for(Code.MEMORY)
        self = object.__new__(cls)
        # The list's bytes where the library keeps them; this object owns
        # the handle, so the list, its iterators and the views of its bytes
        # keep it alive. At the interpreter's exit it is left to the process.
        self._bytes = (ctypes.c_char * size.value).from_address(base)
        weakref.finalize(self._bytes, lib.tarnpoll_list_free, handle).atexit = False
        self._handle = handle
        self._data = memoryview(self._bytes).cast("B")
        self._text: Optional[str] = None
        self._offsets: Optional[array] = None
        self._count = lib.tarnpoll_list_count(handle)
        self._forms: dict[int, bytes] = {}
        self._lock = threading.Lock()
        end = lib.tarnpoll_list_end(handle)
        # A reason a later library may add stays its number.
        self.end = EndReason(end) if end in EndReason._value2member_map_ else end
        self.announced = lib.tarnpoll_list_announced(handle)
        self.compressed = bool(lib.tarnpoll_list_compressed(handle))
        return self

    def _texts(self) -> str:
        """The list's bytes as one Latin-1 ``str``, made on first use."""
        text = self._text
        if text is None:
            text = self._text = codecs.latin_1_decode(self._data)[0]
        return text

    def _servers_from(self, first: int, count: int) -> Iterator[Server]:
        if count <= 0:
            return iter(())
        if first == 0:
            pos = _count_prefix(self._data)
        else:
            offsets = self._offsets
            if offsets is None:
                offsets = self._offsets = _record_offsets(self._data, self._count)
            pos = offsets[first]
        return _parse_records(self._data, self._texts(), pos, count, self._handle, first)

    @property
    def complete(self) -> bool:
        """True when every announced server is in the list."""
        return self.end == EndReason.COMPLETE

    @property
    def servers(self) -> list[Server]:
        """Every server in a new ``list``, made each time it is asked for. A
        million servers take some 800 MB as objects at once: iterating the
        list itself holds one at a time."""
        # A million new objects would set off the cyclic collector again and
        # again over the whole heap, for nothing: none of them can be in a
        # cycle.
        collecting = gc.isenabled()
        if collecting:
            gc.disable()
        try:
            return list(self._servers_from(0, self._count))
        finally:
            if collecting:
                gc.enable()

    def _form(self, form: int) -> bytes:
        # The library makes a form on its first call for it, and that call
        # is one thread's at a time.
        with self._lock:
            kept = self._forms.get(form)
            if kept is None:
                size = ctypes.c_size_t()
                data = _native.library().tarnpoll_list_bytes(self._handle, form, ctypes.byref(size))
                if not data:
                    raise error_for(Code.MEMORY)
                kept = self._forms[form] = ctypes.string_at(data, size.value)
            return kept

    @property
    def lines(self) -> bytes:
        """"a.b.c.d:port\\n" for every server, as ``tarnpoll -o 1`` writes."""
        return self._form(_native.FORMAT_LINES)

    @property
    def records(self) -> bytes:
        """Six bytes per server, the four octets and the port high byte
        first, as ``tarnpoll -o 3`` writes."""
        return self._form(_native.FORMAT_RECORDS)

    @property
    def payload(self) -> bytes:
        """The reply payload as received: unscrambled, not decompressed."""
        return self._form(_native.FORMAT_PAYLOAD)

    @property
    def list_bytes(self) -> bytes:
        """The server list after decompression: the count and the records."""
        return self._data.tobytes()

    def __len__(self) -> int:
        return self._count

    @overload
    def __getitem__(self, index: int) -> Server: ...

    @overload
    def __getitem__(self, index: slice) -> list[Server]: ...

    def __getitem__(self, index: Union[int, slice]) -> Union[Server, list[Server]]:
        count = self._count
        if isinstance(index, slice):
            start, stop, step = index.indices(count)
            if step == 1:
                return list(self._servers_from(start, stop - start))
            return [self[i] for i in range(start, stop, step)]
        i = operator.index(index)
        if i < 0:
            i += count
        if not 0 <= i < count:
            raise IndexError("server index out of range")
        return next(self._servers_from(i, 1))

    def __iter__(self) -> Iterator[Server]:
        return self._servers_from(0, self._count)

    def __repr__(self) -> str:
        return "<ServerList of %d servers, %s, announced %d%s>" % (
            self._count,
            getattr(self.end, "name", str(self.end)).lower(),
            self.announced,
            ", compressed" if self.compressed else "",
        )


def list_from_handle(handle: Optional[int]) -> ServerList:
    """A :class:`ServerList` that owns the handle (which must not be null)."""
    if not handle:
        raise error_for(Code.MEMORY)
    return ServerList._from_handle(handle)
