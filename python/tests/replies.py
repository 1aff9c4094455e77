"""Reply bytes written by hand for the tests: the counted forms, server
records, the list, the payload and the frame around it, as a master sends
them (plain: a payload whose first byte is 0 is not unscrambled)."""

from __future__ import annotations

import bz2
import struct


def counted(n: int) -> bytes:
    """A counted length: one byte up to 253, else 0xFF and 16 bits, else
    0xFE and 32 bits."""
    if n <= 253:
        return bytes([n])
    if n <= 0xFFFF:
        return b"\xff" + struct.pack("<H", n)
    return b"\xfe" + struct.pack("<I", n)


def text(value: bytes) -> bytes:
    return counted(len(value)) + value


def record(
    ip: str = "192.0.2.1",
    port: int = 7777,
    hostport: int = 7778,
    gamename: bytes = b"UT2004",
    hostname: bytes = b"host",
    numplayers: int = 1,
    maxplayers: int = 16,
    spectators: int = 0,
    password: int = 0,
    mapname: bytes = b"DM-Map",
    gamemode: bytes = b"",
    gamemod: bytes = b"",
    gametype: bytes = b"",
) -> bytes:
    """One server record; the address octets go in reverse order."""
    octets = bytes(int(part) for part in ip.split("."))[::-1]
    return (
        octets
        + struct.pack("<HH", hostport, port)
        + text(gamename)
        + text(hostname)
        + struct.pack("<HHHHB", numplayers, maxplayers, 0, spectators, password)
        + text(mapname)
        + text(gamemode)
        + text(gamemod)
        + text(gametype)
        + b"\0\0"
    )


def server_list(records: list[bytes], count: int | None = None) -> bytes:
    return counted(len(records) if count is None else count) + b"".join(records)


def payload(list_bytes: bytes, compress: bool = False) -> bytes:
    """The reply payload around a server list, compressed with bzip2 when
    asked."""
    if compress:
        return b"\0\x40" + bytes(6) + struct.pack("<I", len(list_bytes)) + bz2.compress(list_bytes)
    return bytes(8) + list_bytes


def frame(payload_bytes: bytes) -> bytes:
    return b"\xce\xce\0\0" + struct.pack("<I", len(payload_bytes)) + payload_bytes
