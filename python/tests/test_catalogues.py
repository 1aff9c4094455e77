"""What needs no master: the catalogues (against the program's own
listings), the filter check, text cleaning, the version."""

from __future__ import annotations

import subprocess

import pytest
from conftest import MASTER, PROGRAM

import tarnpoll


def program_output(*args: str, stream: str = "stdout") -> list[str]:
    done = subprocess.run([PROGRAM, *args], capture_output=True, timeout=30)
    return getattr(done, stream).decode("latin-1").split("\n")


def listed_games(*args: str) -> list[tuple[str, str]]:
    """The rows of the program's game table: the description, then the name
    from column 55 on; the table ends at its first empty line."""
    lines = program_output(*args)
    rows = lines[lines.index("-" * 79) + 1 :]
    rows = rows[: rows.index("")] if "" in rows else rows
    return [(line[54:], line[:54].rstrip()) for line in rows]


def test_games_are_the_programs_listing():
    games = tarnpoll.games()
    assert [(g.name, g.description) for g in games] == listed_games("-l")
    assert tarnpoll.Game("UT2004", "Unreal Tournament 2004") in games


@pytest.mark.parametrize("pattern", ["unreal", "CoD", "arma", "zzz-nothing"])
def test_find_games_is_the_programs_search(pattern):
    found = [(g.name, g.description) for g in tarnpoll.find_games(pattern)]
    assert found == listed_games("-s", pattern)


def test_find_games_with_an_empty_pattern_finds_nothing():
    assert tarnpoll.find_games("") == []


def test_countries_are_the_programs_list():
    lines = program_output("-c", stream="stderr")
    rows = [line for line in lines[lines.index("[Codes]   ") + 1 :] if line.strip()]
    assert [(c.code, c.name) for c in tarnpoll.countries()] == [
        (line[:2], line[5:]) for line in rows
    ]
    assert tarnpoll.Country("US", "United States") in tarnpoll.countries()


@pytest.mark.parametrize(
    "text, applied, dropped",
    [
        ("players>0,country=IT", [("players>0", "players"), ("country=IT", "country")], []),
        ("contry=DE players>0", [("players>0", "players")], [("contry=DE", "unknown key")]),
        ("tv_proxy=1 free_slots>2", [("tv_proxy=1", "tvproxy"), ("free_slots>2", "freeslots")], []),
        ("players", [], [("players", "no operator")]),
        ("", [], []),
        (None, [], []),
    ],
)
def test_check_filter_parts(text, applied, dropped):
    check = tarnpoll.check_filter(text)
    assert [(p.text, p.field) for p in check.applied] == applied
    assert [(p.text, p.reason) for p in check.dropped] == dropped
    assert check.ok == (not dropped)
    for part in check.parts:
        assert text[part.offset : part.offset + len(part.text)] == part.text


def test_check_filter_block():
    check = tarnpoll.check_filter("players>3 players<5 country=IT password=0 mod=CTF slots>10")
    assert (check.players_min, check.players_max) == (4, 4)
    assert (check.slots_min, check.slots_max, check.freeslots_min) == (11, None, None)
    assert (check.country, check.mod, check.map, check.password) == ("IT", "CTF", "", 2)


@pytest.mark.parametrize(
    "text, keep_colours, cleaned",
    [
        ("^1Red^7 Alert", False, "Red Alert"),
        ("\u00c9lite Fran\u00e7aise", False, "Elite Francaise"),
        (b"\xc9lite", False, b"Elite"),
        ("a\\b", True, "a/b"),
        ("^4Blue^7Moon", True, "^4Blue^7Moon"),
        ("cut\0here", False, "cut"),
        ("", False, ""),
    ],
)
def test_clean(text, keep_colours, cleaned):
    assert tarnpoll.clean(text, keep_colours=keep_colours) == cleaned


def test_clean_refuses_what_is_not_latin1():
    with pytest.raises(tarnpoll.ArgumentError):
        tarnpoll.clean("\u20ac")


def test_version_is_the_programs():
    shown = subprocess.run([MASTER, "--version"], capture_output=True, timeout=30).stdout
    assert shown.decode().split() == ["tarnpoll-master", tarnpoll.version()]
