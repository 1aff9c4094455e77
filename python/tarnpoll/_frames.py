"""The protocol without I/O, for programs with a transport of their own:
the request bytes to send, the length a reply frame announces, and a
received payload decoded into a list.

A whole exchange over a socket of one's own::

    sock.sendall(tarnpoll.build_request("UT2004", "players>0"))
    header = receive_exactly(sock, tarnpoll.FRAME_HEADER_SIZE)
    payload = receive_exactly(sock, tarnpoll.frame_length(header))
    servers = tarnpoll.decode_reply(payload)
"""

from __future__ import annotations

import ctypes
import random
from typing import Optional

from . import _native
from ._errors import Bzip2Error, Code, error_for
from ._servers import ServerList, list_from_handle
from ._session import Text, encode_text

__all__ = ["FRAME_HEADER_SIZE", "build_request", "frame_length", "decode_reply"]

#: The size of the header before every frame's payload.
FRAME_HEADER_SIZE = 8


def build_request(
    game: Text,
    filter: Optional[Text] = None,
    scramble_mode: int = 2,
    random_byte: Optional[int] = None,
) -> bytes:
    """The request frame for ``game`` and ``filter``, ready to send: the
    8-byte frame header and the payload scrambled in ``scramble_mode`` (0
    plain, 1 or 2) with ``random_byte`` (0 to 255; drawn at random when
    None)."""
    lib = _native.library()
    game_bytes = encode_text(game, "game")
    filter_bytes = encode_text(filter, "filter")
    if random_byte is None:
        random_byte = random.getrandbits(8)
    if not 0 <= random_byte <= 255:
        raise error_for(Code.ARGUMENT, "random_byte must be from 0 to 255, not %d" % random_byte)
    size = ctypes.c_size_t()
    code = lib.tarnpoll_build_request(
        game_bytes, filter_bytes, scramble_mode, random_byte, None, 0, ctypes.byref(size)
    )
    if code != _native.OK:
        raise error_for(code)
    out = ctypes.create_string_buffer(size.value)
    code = lib.tarnpoll_build_request(
        game_bytes, filter_bytes, scramble_mode, random_byte, out, size.value, ctypes.byref(size)
    )
    if code != _native.OK:
        raise error_for(code)
    return out.raw[: size.value]


def frame_length(header: bytes) -> int:
    """The payload length that an 8-byte frame header announces.
    ProtocolError when the bytes are not a frame header."""
    if len(header) != FRAME_HEADER_SIZE:
        raise error_for(Code.ARGUMENT, "a frame header is 8 bytes, not %d" % len(header))
    length = ctypes.c_uint32()
    code = _native.library().tarnpoll_frame_length(bytes(header), ctypes.byref(length))
    if code != _native.OK:
        raise error_for(code, "not a frame header" if code == Code.PROTOCOL else None)
    return length.value


def decode_reply(payload: bytes) -> ServerList:
    """A received reply payload (the frame's payload as it came, scrambled
    or not) decoded into a :class:`ServerList`, decompressed when it is
    compressed. Bzip2Error when it does not decompress."""
    data = bytes(payload)
    handle = ctypes.c_void_p()
    bz_error = ctypes.c_int()
    code = _native.library().tarnpoll_decode_reply(
        data, len(data), ctypes.byref(handle), ctypes.byref(bz_error)
    )
    if code == Code.BZIP2:
        raise Bzip2Error(code, "invalid bz2 compressed data (%d)" % bz_error.value)
    if code != _native.OK:
        raise error_for(code)
    return list_from_handle(handle.value)
