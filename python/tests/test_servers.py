"""Servers and lists: every field against the master's own list, the texts
as Latin-1 with their bytes, the list's end reasons, and its other forms."""

from __future__ import annotations

import gc
import itertools
import pickle
import socket
import struct
import subprocess

import pytest
import replies
from conftest import PROGRAM, SAMPLE

import tarnpoll
from tarnpoll import _native, _servers


def sample_rows(game: bytes) -> list[dict]:
    """The servers of a game in the sample list, as the master serves them."""
    rows = []
    for line in SAMPLE.read_bytes().split(b"\n"):
        if not line.strip() or line.startswith(b"#"):
            continue
        fields = line.split(None, 13)
        if fields[3] != game:
            continue

        def t(value: bytes) -> str:
            return "" if value == b"-" else value.decode("latin-1")

        rows.append(
            dict(
                ip=fields[0].decode(),
                port=int(fields[1]),
                hostport=int(fields[2]),
                gamename=t(fields[3]),
                numplayers=int(fields[4]),
                maxplayers=int(fields[5]),
                spectators=int(fields[6]) & 0xFFFF,
                password=int(fields[7]),
                mapname=t(fields[9]),
                gamemode=t(fields[10]),
                gamemod=t(fields[11]),
                gametype=t(fields[12]),
                hostname=t(fields[13].rstrip(b"\r")),
            )
        )
    return rows


@pytest.mark.parametrize("game", ["UT2004", "CoD4"])
def test_every_field_is_the_masters(master, game):
    with tarnpoll.Session(master.address) as session:
        servers = session.query(game)
    expected = sample_rows(game.encode())
    assert expected and len(servers) == len(expected)
    assert sorted(s.to_dict().items() for s in servers) == sorted(
        row.items() for row in expected
    )
    assert servers.end is tarnpoll.EndReason.COMPLETE and servers.complete
    assert servers.announced == len(expected)


def test_latin1_texts_keep_every_byte(master):
    with tarnpoll.Session(master.address) as session:
        servers = session.query("UT2004")
    elite = [s for s in servers if s.hostname.startswith("=ABC= ")
             and s.hostname_bytes.startswith(b"=ABC= \xc9lite")]
    assert len(elite) == 1
    server = elite[0]
    assert server.hostname == "=ABC= \u00c9lite Fran\u00e7aise #5"
    assert server.hostname_bytes == b"=ABC= \xc9lite Fran\xe7aise #5"
    assert tarnpoll.clean(server.hostname) == "=ABC= Elite Francaise #5"
    assert server.mapname_bytes == b"DM-Antalus" and server.gamemod_bytes == b"TTM"


def test_a_filter_reaches_the_master(master):
    with tarnpoll.Session(master.address) as session:
        busy = session.query("UT2004", filter="players>0")
        everyone = session.query("UT2004")
    assert busy and len(busy) < len(everyone)
    assert sorted(s.ip for s in busy) == sorted(s.ip for s in everyone if s.numplayers > 0)


def test_the_other_forms_are_the_programs(master):
    with tarnpoll.Session(master.address) as session:
        servers = session.query("UT2004")
    lines = subprocess.run(
        [PROGRAM, "-x", master.address, "-n", "UT2004", "-o", "5", "-q"],
        capture_output=True, timeout=30, check=True,
    ).stdout
    assert servers.lines == lines
    assert servers.lines == b"".join(b"%s:%d\n" % (s.ip.encode(), s.port) for s in servers)
    assert servers.records == b"".join(
        socket.inet_aton(s.ip) + struct.pack(">H", s.port) for s in servers
    )
    # The list bytes are the payload's after its header, without the two
    # bytes the master's scrambling used; both decode to the same servers.
    assert servers.payload[8:-2] == servers.list_bytes or servers.compressed
    # Given unscrambled, the payload's last two bytes can't be told from
    # list data: they stay in the list bytes, after the same servers.
    again = tarnpoll.decode_reply(servers.payload)
    assert again.servers == servers.servers
    assert again.list_bytes[:-2] == servers.list_bytes or servers.compressed


WEIRD = [
    # zero bytes, a backslash, every byte above 0x7F
    dict(hostname=b"a\0b\\c\0", mapname=bytes(range(0x80, 0x100)), gametype=b"\0"),
    # the 16-bit length form and one past it
    dict(hostname=b"x" * 254, mapname=b"y" * 300, gamemod=b"z" * 253),
    # the largest numbers, every text empty
    dict(port=65535, hostport=0, numplayers=65535, maxplayers=65535, spectators=65535,
         password=255, gamename=b"", hostname=b"", mapname=b""),
]


def test_texts_with_zero_and_high_bytes_come_through_a_connection(fake_master):
    records = [replies.record(ip="10.0.0.%d" % i, **fields) for i, fields in enumerate(WEIRD)]
    master = fake_master([replies.frame(replies.payload(replies.server_list(records)))])
    with tarnpoll.Session(master.address, read_timeout=10) as session:
        servers = session.query("UT2004")
    assert [s.ip for s in servers] == ["10.0.0.0", "10.0.0.1", "10.0.0.2"]
    for server, fields in zip(servers, WEIRD):
        for name, value in fields.items():
            got = getattr(server, name + "_bytes") if isinstance(value, bytes) else getattr(server, name)
            assert got == value, name
    assert servers[0].hostname == "a\0b\\c\0"
    assert servers[0].mapname == "".join(map(chr, range(0x80, 0x100)))


@pytest.mark.parametrize(
    "records, count, end, found",
    [
        (2, None, tarnpoll.EndReason.COMPLETE, 2),
        (2, 3, tarnpoll.EndReason.TRUNCATED, 2),
        (2, 1, tarnpoll.EndReason.COMPLETE, 1),
        (0, 0, tarnpoll.EndReason.COMPLETE, 0),
        (1, 258, tarnpoll.EndReason.TRUNCATED, 1),
    ],
)
def test_end_reasons_and_the_announced_count(records, count, end, found):
    body = replies.server_list([replies.record(port=i) for i in range(records)], count)
    for compress in (False, True):
        servers = tarnpoll.decode_reply(replies.payload(body, compress))
        assert (servers.end, len(servers), servers.compressed) == (end, found, compress)
        assert servers.complete is (end is tarnpoll.EndReason.COMPLETE)
        assert servers.announced == (records if count is None else count)


def test_every_form_whatever_the_order_they_are_asked_in():
    addresses = [("192.0.2.1", 7777), ("198.51.100.200", 27960), ("10.0.0.255", 80)]
    body = replies.server_list([replies.record(ip=ip, port=port) for ip, port in addresses])
    payload = replies.payload(body)
    expected = {
        "lines": b"".join(b"%s:%d\n" % (ip.encode(), port) for ip, port in addresses),
        "records": b"".join(socket.inet_aton(ip) + struct.pack(">H", port) for ip, port in addresses),
        "payload": payload,
        "list_bytes": body,
    }
    for order in itertools.permutations(expected):
        servers = tarnpoll.decode_reply(payload)
        for name in order + order:
            assert getattr(servers, name) == expected[name], (order, name)


def test_a_cut_record_ends_the_list_malformed(fake_master):
    whole = replies.record(hostname=b"first")
    cut = replies.record(hostname=b"second")[:-1]
    master = fake_master([replies.frame(replies.payload(replies.server_list([whole, cut])))])
    with tarnpoll.Session(master.address) as session:
        servers = session.query("UT2004")
    assert servers.end is tarnpoll.EndReason.MALFORMED and not servers.complete
    assert [s.hostname for s in servers] == ["first"] and servers.announced == 2


def test_an_empty_reply_is_an_empty_list():
    for payload in (b"", bytes(11)):
        servers = tarnpoll.decode_reply(payload)
        assert len(servers) == 0
        assert servers.lines == b"" and servers.records == b""


def test_bulk_reading_agrees_with_the_records_one_by_one(start_master):
    # The fast path reads the list bytes; the library's own records are the
    # reference, on generated servers and on the awkward ones above, read
    # in order, by index and by slice.
    generated = start_master("--generate", "3000")
    with tarnpoll.Session(generated.address) as session:
        lists = [session.query("UT2004")]
        # An iterator keeps the list's memory: the list itself is gone.
        kept = iter(session.query("UT2004"))
        gc.collect()
    body = replies.server_list([replies.record(**fields) for fields in WEIRD * 50])
    lists.append(tarnpoll.decode_reply(replies.payload(body)))
    # the 32-bit length form, and a count in the 16-bit form
    huge = [replies.record(hostname=b"h" * 70000, gametype=b"t" * 65536)] + [
        replies.record(port=n) for n in range(300)]
    lists.append(tarnpoll.decode_reply(replies.payload(replies.server_list(huge))))
    assert len(lists[-1][0].hostname) == 70000 and len(lists[-1]) == 301
    lib = _native.library()
    for servers in lists:
        one_by_one = list(_servers._records_one_by_one(lib, servers._handle, 0, len(servers)))
        assert servers.servers == one_by_one and list(servers) == one_by_one
        n = len(servers)
        for index in (n - 1, 1, 0, n // 2, -1, -n):
            assert servers[index] == one_by_one[index], index
        for part in (slice(10, 20), slice(None, None, 7), slice(-5, None), slice(5, 2), slice(None, None, -3)):
            assert servers[part] == one_by_one[part], part
        with pytest.raises(IndexError):
            servers[n]
    assert list(kept) == lists[0].servers


def test_server_objects():
    server = tarnpoll.decode_reply(replies.payload(replies.server_list([
        replies.record(ip="198.51.100.7", port=27960, hostname=b"^1Red", password=1)
    ])))[0]
    assert server.address == ("198.51.100.7", 27960) and server.has_password
    assert server == tarnpoll.Server(**server.to_dict())
    assert "hostname='^1Red'" in repr(server)
    # A value: equal servers hash alike, it can't be changed, it pickles.
    same = tarnpoll.decode_reply(replies.payload(replies.server_list([
        replies.record(ip="198.51.100.7", port=27960, hostname=b"^1Red", password=1)
    ])))[0]
    other = tarnpoll.Server(**dict(server.to_dict(), numplayers=server.numplayers + 1))
    assert same is not server and len({server, same, other}) == 2 and hash(same) == hash(server)
    assert pickle.loads(pickle.dumps(server)) == server
    for change in (lambda: setattr(server, "port", 1), lambda: delattr(server, "hostname"),
                   lambda: setattr(server, "extra", 1)):
        with pytest.raises(AttributeError):
            change()
    assert server.port == 27960 and server.hostname == "^1Red"
    assert list(server.to_dict()) == [
        "ip", "port", "hostport", "gamename", "hostname", "numplayers", "maxplayers",
        "spectators", "password", "mapname", "gamemode", "gamemod", "gametype",
    ]
    with pytest.raises(TypeError):
        tarnpoll.ServerList()


def test_a_list_outlives_its_session(master):
    session = tarnpoll.Session(master.address)
    servers = session.query("Q3")
    session.close()
    assert len(servers) == len(sample_rows(b"Q3")) and servers.lines.count(b"\n") == len(servers)


def test_a_large_compressed_list_is_the_same_on_one_thread_and_on_many(start_master):
    # 60,000 generated servers: a compressed stream of several bzip2 blocks.
    generated = start_master("--generate", "60000")
    lists = []
    for threads in (1, 4):
        with tarnpoll.Session(generated.address, threads=threads) as session:
            servers = session.query("UT2004")
        assert servers.compressed and len(servers) == 60000
        lists.append((servers.servers, servers.list_bytes))
    assert lists[0] == lists[1]
