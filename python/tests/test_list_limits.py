"""Lists that would take all memory, and replies too short for their count.

tests/data/zeros-*.bz2 are bzip2 -9 streams of 256 MiB, 1 GiB and 4 GiB of
zero bytes: a few hundred bytes to three kilobytes that unpack to a list
whose count is 0. The library unpacks a list into memory that grows as it
comes, up to its limit of 512 MiB: the larger two end there with the
library's code 15, in a Python process that never holds much more than the
limit, whether they come through decode_reply or from a master.
"""

from __future__ import annotations

import os
import struct
import subprocess
import sys
from pathlib import Path

import replies
from conftest import PACKAGE

import tarnpoll

ROOT = Path(__file__).resolve().parents[2]
LIMIT = 512 << 20
ALLOWANCE = 100 << 20  # the interpreter, the module and the library beside the list
TOO_LARGE = 15
BOMBS = [
    ("zeros-256MiB.bz2", 256 << 20, False),
    ("zeros-1GiB.bz2", 1 << 30, True),
    ("zeros-4GiB.bz2", 0xFFFFFFFF, True),  # the most a reply can announce
]

# Run in an interpreter of its own, so that its peak memory is this alone.
CHILD = """
import resource, sys, tarnpoll
payload = open(sys.argv[1], "rb").read()
try:
    if len(sys.argv) > 2:
        with tarnpoll.Session(sys.argv[2]) as session:
            servers = session.query("x")
    else:
        servers = tarnpoll.decode_reply(payload)
    print("%d servers, complete: %s" % (len(servers), servers.complete))
except tarnpoll.Error as error:
    print("error %d: %s" % (int(error.code), error.message))
print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024)
"""


def bomb_payload(name: str, announced: int) -> bytes:
    stream = (ROOT / "tests" / "data" / name).read_bytes()
    return b"\0\x40" + bytes(6) + struct.pack("<I", announced) + stream


def run_child(payload: bytes, tmp_path: Path, master: str = "") -> tuple[str, int]:
    path = tmp_path / "payload"
    path.write_bytes(payload)
    # The package the tests run on: this tree's, or the installed one with
    # its own library (TARNPOLL_TEST_INSTALLED=1).
    environment = dict(os.environ, PYTHONPATH=str(PACKAGE.parent))
    argv = [sys.executable, "-c", CHILD, str(path)] + ([master] if master else [])
    done = subprocess.run(argv, env=environment, capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    outcome, peak = done.stdout.splitlines()
    return outcome, int(peak)


def expected_outcome(too_large: bool, message: str) -> str:
    return "error %d: %s" % (TOO_LARGE, message) if too_large else "0 servers, complete: True"


def test_bombs_stop_at_the_limit_in_decode_reply(tmp_path):
    for name, announced, too_large in BOMBS:
        outcome, peak = run_child(bomb_payload(name, announced), tmp_path)
        # Without a session, the code's fixed text (tarnpoll_strerror).
        assert outcome == expected_outcome(too_large, "the server list is larger than the limit")
        assert peak < LIMIT + ALLOWANCE, name


def test_bombs_stop_at_the_limit_from_a_master(tmp_path, fake_master):
    for name, announced, too_large in BOMBS:
        master = fake_master([replies.frame(bomb_payload(name, announced))])
        outcome, peak = run_child(b"", tmp_path, master.address)
        assert outcome == expected_outcome(too_large, "server list larger than 512 MiB"), name
        assert peak < LIMIT + ALLOWANCE, name


def test_a_reply_too_short_for_its_count_is_not_complete():
    # Such replies hold no servers, as the tarnpoll program lists none, but
    # only the count after the 8-byte header makes an empty list whole.
    for payload, end in [
        (b"", tarnpoll.EndReason.MALFORMED),
        (bytes(3), tarnpoll.EndReason.MALFORMED),
        (bytes(8), tarnpoll.EndReason.MALFORMED),
        (bytes(9), tarnpoll.EndReason.COMPLETE),
        (bytes(8) + b"\x02", tarnpoll.EndReason.TRUNCATED),
    ]:
        servers = tarnpoll.decode_reply(payload)
        assert len(servers) == 0 and servers.end is end, payload
        assert servers.complete == (end is tarnpoll.EndReason.COMPLETE)
