"""Servers and server lists: the records of a reply as Python objects.

A :class:`ServerList` is made from a list handle of the library at once:
every record becomes a :class:`Server` before the list is handed out, so
the objects never refer to the library's memory. The handle stays with the
list (for the other forms of the same reply) and is freed with it.
"""

from __future__ import annotations

import ctypes
import enum
import gc
import struct
import weakref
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


class Server:
    """One game server of a list.

    Numbers are ``int``; ``ip`` is the dotted address ("192.0.2.1") and
    ``port`` the query port, as the tarnpoll program lists them. The texts
    (``gamename``, ``hostname``, ``mapname``, ``gamemode``, ``gamemod``,
    ``gametype``) are ``str`` decoded as Latin-1, so that every byte the
    master sent is one character, zero bytes included, and nothing is lost;
    ``hostname_bytes`` and its siblings give the bytes as they came.
    Colour codes are left in: :func:`tarnpoll.clean` takes them out.
    """

    __slots__ = _FIELDS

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
        self.ip = ip
        self.port = port
        self.hostport = hostport
        self.numplayers = numplayers
        self.maxplayers = maxplayers
        self.spectators = spectators
        self.password = password
        self.gamename = gamename
        self.hostname = hostname
        self.mapname = mapname
        self.gamemode = gamemode
        self.gamemod = gamemod
        self.gametype = gametype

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

    __hash__ = None  # type: ignore[assignment]

    def __repr__(self) -> str:
        return "Server(%s)" % ", ".join("%s=%r" % (n, getattr(self, n)) for n in _FIELDS)


# A record's fixed parts, each read with the length byte of the text after
# it: the address, the ports and the game name's length; the numbers and
# the map name's length.
_RECORD_HEAD = struct.Struct("<4BHHB")
_RECORD_NUMBERS = struct.Struct("<HH2xHBB")
_U16 = struct.Struct("<H")
_OCTETS = tuple(str(octet) for octet in range(256))
_U32 = struct.Struct("<I")


def _count_prefix(data: bytes) -> int:
    """Where the records begin after the list's counted server count."""
    first = data[0]
    return 3 if first == 0xFF else 5 if first == 0xFE else 1


def _long_length(data: bytes, pos: int, first: int) -> tuple[int, int]:
    """A text's length in the longer forms (first byte 0xFF: 16 bits, 0xFE:
    32 bits) at pos, and where its bytes begin."""
    if first == 0xFF:
        return _U16.unpack_from(data, pos + 1)[0], pos + 3
    return _U32.unpack_from(data, pos + 1)[0], pos + 5


def _parse_records(data: bytes, text: str, count: int) -> tuple[list[Server], int]:
    """The first ``count`` records of the list bytes, which the library has
    already walked and found whole, and the position after the last.

    ``text`` is ``data`` decoded as Latin-1: slicing it gives each text as a
    ``str`` without a decode call per field. This is the hot loop of a large
    list: one unpack for each fixed part, the long length forms only on the
    rare branch, each slice moving ``pos`` past its text as it goes, and
    each object filled in place (a call of Server's ``__init__`` costs more
    than the stores themselves).
    """
    head = _RECORD_HEAD.unpack_from
    numbers = _RECORD_NUMBERS.unpack_from
    octet = _OCTETS
    new = object.__new__
    kind = Server
    servers: list[Server] = []
    add = servers.append
    pos = _count_prefix(data)
    for _ in range(count):
        server = new(kind)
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
        add(server)
    return servers, pos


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


def _records_one_by_one(lib: ctypes.CDLL, handle: int, count: int) -> list[Server]:
    """Every record through tarnpoll_list_at: the way the header promises,
    one call and one ctypes structure per server (slow for large lists)."""
    at = lib.tarnpoll_list_at
    record_at = _native.ServerRecord.from_address
    return [_server_of(record_at(at(handle, i))) for i in range(count)]


def _servers_of(lib: ctypes.CDLL, handle: int) -> list[Server]:
    count = lib.tarnpoll_list_count(handle)
    if count == 0:
        return []
    size = ctypes.c_size_t()
    base = lib.tarnpoll_list_bytes(handle, _native.FORMAT_LIST, ctypes.byref(size))
    if not base:
        raise error_for(Code.MEMORY)
    data = ctypes.string_at(base, size.value)
    # A hundred thousand new objects set off the cyclic collector again and
    # again over the whole heap, for nothing: none of them can be in a cycle.
    collecting = gc.isenabled()
    if collecting:
        gc.disable()
    try:
        servers, end = _parse_records(data, data.decode("latin-1"), count)
    except (IndexError, struct.error):
        servers, end = [], 0
    finally:
        if collecting:
            gc.enable()
    # The library walked the same bytes by the same layout: a count that
    # differs (which the tests would have caught) gives way to its records.
    # They are only asked for then, so a list read here costs the library
    # no record array.
    if len(servers) != count or end > len(data):
        return _records_one_by_one(lib, handle, count)
    return servers


class ServerList(Sequence[Server]):
    """The servers of one reply, in the order the master sent them.

    A sequence of :class:`Server` (``len``, indexing, iteration), with what
    the library knows about the reply:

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
    """

    __slots__ = (
        "_servers",
        "_handle",
        "_forms",
        "_finalizer",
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
        """Takes over a list handle of the library (freed with the object)."""
        self = object.__new__(cls)
        lib = _native.library()
        self._handle = handle
        self._finalizer = weakref.finalize(self, lib.tarnpoll_list_free, handle)
        self._forms: dict[int, bytes] = {}
        end = lib.tarnpoll_list_end(handle)
        # A reason a later library may add stays its number.
        self.end = EndReason(end) if end in EndReason._value2member_map_ else end
        self.announced = lib.tarnpoll_list_announced(handle)
        self.compressed = bool(lib.tarnpoll_list_compressed(handle))
        self._servers = _servers_of(lib, handle)
        return self

    @property
    def complete(self) -> bool:
        """True when every announced server is in the list."""
        return self.end == EndReason.COMPLETE

    @property
    def servers(self) -> list[Server]:
        """The servers as a ``list`` (the list's own: copy it to change it)."""
        return self._servers

    def _form(self, form: int) -> bytes:
        kept = self._forms.get(form)
        if kept is not None:
            return kept
        lib = _native.library()
        size = ctypes.c_size_t()
        data = lib.tarnpoll_list_bytes(self._handle, form, ctypes.byref(size))
        if not data:
            raise error_for(Code.MEMORY)
        kept = ctypes.string_at(data, size.value)
        self._forms[form] = kept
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
        return self._form(_native.FORMAT_LIST)

    def __len__(self) -> int:
        return len(self._servers)

    @overload
    def __getitem__(self, index: int) -> Server: ...

    @overload
    def __getitem__(self, index: slice) -> list[Server]: ...

    def __getitem__(self, index: Union[int, slice]) -> Union[Server, list[Server]]:
        return self._servers[index]

    def __iter__(self) -> Iterator[Server]:
        return iter(self._servers)

    def __repr__(self) -> str:
        return "<ServerList of %d servers, %s, announced %d%s>" % (
            len(self._servers),
            getattr(self.end, "name", str(self.end)).lower(),
            self.announced,
            ", compressed" if self.compressed else "",
        )


def list_from_handle(handle: Optional[int]) -> ServerList:
    """A :class:`ServerList` that owns the handle (which must not be null)."""
    if not handle:
        raise error_for(Code.MEMORY)
    return ServerList._from_handle(handle)
