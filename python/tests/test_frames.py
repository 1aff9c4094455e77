"""The protocol without I/O: a whole query over the test's own socket, with
the request built and the reply decoded by the module."""

from __future__ import annotations

import socket

import pytest

import tarnpoll


def receive_exactly(sock: socket.socket, size: int) -> bytes:
    data = b""
    while len(data) < size:
        piece = sock.recv(size - len(data))
        assert piece, "the master closed the connection"
        data += piece
    return data


@pytest.mark.parametrize("scramble_mode", [0, 1, 2])
def test_a_query_over_a_socket_of_ones_own(start_master, scramble_mode):
    master = start_master("--generate", "5000")
    with socket.create_connection(("127.0.0.1", master.port), timeout=30) as sock:
        sock.sendall(tarnpoll.build_request("UT2004", "players>0", scramble_mode=scramble_mode))
        header = receive_exactly(sock, tarnpoll.FRAME_HEADER_SIZE)
        servers = tarnpoll.decode_reply(receive_exactly(sock, tarnpoll.frame_length(header)))
    with tarnpoll.Session(master.address) as session:
        expected = session.query("UT2004", "players>0")
    assert servers.compressed and servers.servers == expected.servers and len(servers) > 0


def test_build_request():
    request = tarnpoll.build_request("UT2004", scramble_mode=0, random_byte=7)
    assert request[:4] == b"\xce\xce\0\0"
    assert tarnpoll.frame_length(request[:8]) == len(request) - 8
    assert b"UT2004" in request
    # The same random byte gives the same bytes; scrambled, the name is gone.
    assert tarnpoll.build_request("UT2004", random_byte=9) == tarnpoll.build_request(
        "UT2004", random_byte=9)
    assert b"UT2004" not in tarnpoll.build_request("UT2004", random_byte=9)
    for bad in (dict(scramble_mode=3), dict(random_byte=256)):
        with pytest.raises(tarnpoll.ArgumentError):
            tarnpoll.build_request("UT2004", **bad)


def test_frame_length_refuses_what_is_not_a_header():
    with pytest.raises(tarnpoll.ProtocolError):
        tarnpoll.frame_length(b"HTTP/1.0")
    with pytest.raises(tarnpoll.ArgumentError):
        tarnpoll.frame_length(b"\xce\xce")
