"""What needs no master: the game and country catalogues, the filter check,
text cleaning and the library's version."""

from __future__ import annotations

import ctypes
from typing import NamedTuple, Optional, TypeVar

from . import _native
from ._errors import Code, error_for
from ._session import Text, encode_text

__all__ = [
    "Game",
    "Country",
    "FilterPart",
    "FilterCheck",
    "games",
    "countries",
    "find_games",
    "check_filter",
    "clean",
    "version",
]


class Game(NamedTuple):
    """A row of the game catalogue: the name a query takes ("UT2004") and
    the game's title."""

    name: str
    description: str


class Country(NamedTuple):
    """A row of the country list: the code the country filter takes ("IT",
    "UK") and the country's name."""

    code: str
    name: str


def _text(value: Optional[bytes]) -> str:
    return value.decode("latin-1") if value else ""


def games() -> list[Game]:
    """The game catalogue, in the order of ``tarnpoll -l``."""
    lib = _native.library()
    rows = []
    for index in range(lib.tarnpoll_game_count()):
        row = lib.tarnpoll_game_at(index)
        if not row:
            raise error_for(Code.MEMORY)
        rows.append(Game(_text(row.contents.name), _text(row.contents.description)))
    return rows


def countries() -> list[Country]:
    """The country codes of the country filter, in the order of
    ``tarnpoll -c``."""
    lib = _native.library()
    rows = []
    for index in range(lib.tarnpoll_country_count()):
        row = lib.tarnpoll_country_at(index)
        if not row:
            raise error_for(Code.MEMORY)
        rows.append(Country(_text(row.contents.code), _text(row.contents.name)))
    return rows


def find_games(pattern: Text) -> list[Game]:
    """The catalogue's games whose name or title holds ``pattern``, letter
    case of A to Z ignored, as ``tarnpoll -s`` searches. An empty pattern
    finds nothing."""
    lib = _native.library()
    wanted = encode_text(pattern, "pattern")
    not_found = ctypes.c_size_t(-1).value
    found = []
    index = lib.tarnpoll_game_find(wanted, 0)
    while index != not_found:
        row = lib.tarnpoll_game_at(index)
        if not row:
            raise error_for(Code.MEMORY)
        found.append(Game(_text(row.contents.name), _text(row.contents.description)))
        index = lib.tarnpoll_game_find(wanted, index + 1)
    return found


class FilterPart(NamedTuple):
    """One part of a filter expression, as the master's request will carry
    it or not.

    ``text`` is the part as written, at ``offset`` in the expression.
    Applied parts name their ``field`` ("players", "country", ...); dropped
    ones give the ``reason`` ("unknown key" or "no operator")."""

    text: str
    offset: int
    applied: bool
    field: Optional[str]
    reason: Optional[str]


class FilterCheck(NamedTuple):
    """What a filter expression means to the master.

    ``parts`` are every part in the order of the text; ``applied`` and
    ``dropped`` split them. The rest is the filter block the request will
    carry: the texts ``mod``, ``map``, ``country`` and ``version`` ("" for
    none), the bounds (None for no bound) and the ``password`` and
    ``tvproxy`` conditions (0 any, 2 without, 3 with).
    """

    parts: list[FilterPart]
    mod: str
    map: str
    country: str
    version: str
    players_min: Optional[int]
    players_max: Optional[int]
    slots_min: Optional[int]
    slots_max: Optional[int]
    freeslots_min: Optional[int]
    freeslots_max: Optional[int]
    password: int
    tvproxy: int

    @property
    def applied(self) -> list[FilterPart]:
        """The parts that became conditions of the request."""
        return [part for part in self.parts if part.applied]

    @property
    def dropped(self) -> list[FilterPart]:
        """The parts that the request leaves out (the tarnpoll program drops
        them without a word: "contry=DE" asks for every server)."""
        return [part for part in self.parts if not part.applied]

    @property
    def ok(self) -> bool:
        """True when nothing was dropped."""
        return all(part.applied for part in self.parts)


def _bound(value: int) -> Optional[int]:
    return None if value == -1 else value


def _block_text(text: _native.Text) -> str:
    return ctypes.string_at(text.data, text.size).decode("latin-1") if text.size else ""


def check_filter(text: Optional[Text]) -> FilterCheck:
    """Checks a filter expression of the language of ``tarnpoll -f`` (None
    or "" is an empty one) and tells which parts the request will carry and
    which it drops::

        >>> check = tarnpoll.check_filter("contry=DE players>0")
        >>> [(p.text, p.reason) for p in check.dropped]
        [('contry=DE', 'unknown key')]
        >>> check.players_min
        1
    """
    lib = _native.library()
    source = encode_text(text, "filter") or b""
    handle = lib.tarnpoll_filter_check(source)
    if not handle:
        raise error_for(Code.MEMORY)
    try:
        written = source.decode("latin-1")
        parts = []
        for index in range(lib.tarnpoll_filter_part_count(handle)):
            part = lib.tarnpoll_filter_part_at(handle, index).contents
            parts.append(
                FilterPart(
                    written[part.offset : part.offset + part.length],
                    part.offset,
                    bool(part.applied),
                    part.field.decode("ascii") if part.field else None,
                    part.reason.decode("ascii") if part.reason else None,
                )
            )
        block = lib.tarnpoll_filter_result(handle).contents
        return FilterCheck(
            parts,
            _block_text(block.mod),
            _block_text(block.map),
            _block_text(block.country),
            _block_text(block.version),
            _bound(block.players_min),
            _bound(block.players_max),
            _bound(block.slots_min),
            _bound(block.slots_max),
            _bound(block.freeslots_min),
            _bound(block.freeslots_max),
            block.password,
            block.tvproxy,
        )
    finally:
        lib.tarnpoll_filter_free(handle)


T = TypeVar("T", str, bytes)


def clean(text: T, keep_colours: bool = False) -> T:
    """A server text cleaned as the tarnpoll program's detail lines show it:
    colour codes, escape sequences and control bytes go and accented
    letters become plain ones; with ``keep_colours``, only backslashes and
    line breaks are replaced. The text ends at a zero byte, if it has one.

    Takes and returns ``str`` (as Latin-1, like the fields of
    :class:`Server`) or ``bytes``::

        >>> tarnpoll.clean("^1Red^7 \\xc9lite")
        'Red Elite'
    """
    if isinstance(text, str):
        try:
            data = text.encode("latin-1")
        except UnicodeEncodeError:
            raise error_for(Code.ARGUMENT, "text: %r has a character beyond Latin-1" % text)
    elif isinstance(text, (bytes, bytearray, memoryview)):
        data = bytes(text)
    else:
        raise TypeError("text must be str or bytes, not %s" % type(text).__name__)
    lib = _native.library()
    out = ctypes.create_string_buffer(len(data) + 1)
    written = lib.tarnpoll_clean(data, len(data), 1 if keep_colours else 0, out, len(out))
    cleaned = out.raw[:written]
    return cleaned.decode("latin-1") if isinstance(text, str) else cleaned  # type: ignore[return-value]


def version() -> str:
    """The library's version, as the tarnpoll program's banner gives it
    ("0.1.1c")."""
    return _text(_native.library().tarnpoll_version())
