"""Finding and loading libtarnpoll, and the C interface as ctypes sees it.

The declarations here follow include/tarnpoll/tarnpoll.h one for one; the
rest of the package calls the library only through :func:`library`. A
wheel carries its own copy of the library beside this file, which is
loaded before the system's.
"""

from __future__ import annotations

import ctypes
import os
import sys
import threading
from ctypes import (
    POINTER,
    Structure,
    c_char,
    c_char_p,
    c_int,
    c_int32,
    c_int64,
    c_longlong,
    c_size_t,
    c_uint8,
    c_uint16,
    c_uint32,
    c_void_p,
)
from typing import Optional

__all__ = ["LibraryNotFoundError", "library", "load_library", "library_path"]

#: The environment variable that names the library file to load.
ENVIRONMENT_VARIABLE = "TARNPOLL_LIBRARY"

if sys.platform == "win32":
    LIBRARY_NAME = "tarnpoll.dll"
    socket_t = ctypes.c_size_t  # a SOCKET (uintptr_t)
else:
    LIBRARY_NAME = "libtarnpoll.so.1"
    socket_t = ctypes.c_int

NO_SOCKET = socket_t(-1).value

# Result codes (tarnpoll_code).
OK = 0
ERR_ARGUMENT = 1
ERR_MEMORY = 2
AGAIN = 100
DECODE = 101  # tarnpoll_step has a large reply for tarnpoll_decode_received

WAIT_READ = 1
WAIT_WRITE = 2

OPT_CONNECT_TIMEOUT_MS = 1
OPT_READ_TIMEOUT_MS = 2
OPT_SEND_TIMEOUT_MS = 3
OPT_SCRAMBLE_MODE = 4
OPT_RANDOM_SEED = 5
OPT_RECONNECT = 6
OPT_THREADS = 7
OPT_DEADLINE_MS = 8
OPT_MAX_LIST_BYTES = 9
OPT_DECODE_APART = 10

#: Bytes that hold any address as text, terminated (tarnpoll_resolve_address).
ADDRESS_CAPACITY = 46

FORMAT_LIST = 0
FORMAT_PAYLOAD = 1
FORMAT_LINES = 2
FORMAT_RECORDS = 3


class LibraryNotFoundError(ImportError):
    """libtarnpoll could not be loaded from any of the places searched.

    ``tried`` lists each place with the reason it failed.
    """

    def __init__(self, tried: list[tuple[str, str]]) -> None:
        self.tried = tried
        lines = "".join("\n  %s: %s" % place for place in tried)
        super().__init__(
            "libtarnpoll could not be loaded (set %s to the file, or install "
            "libtarnpoll1); tried:%s" % (ENVIRONMENT_VARIABLE, lines)
        )


class Text(Structure):
    _fields_ = [("data", c_void_p), ("size", c_size_t)]


class ServerRecord(Structure):
    _fields_ = [
        ("ip", c_uint8 * 4),
        ("hostport", c_uint16),
        ("port", c_uint16),
        ("numplayers", c_uint16),
        ("maxplayers", c_uint16),
        ("spectators", c_uint16),
        ("password", c_uint8),
        ("gamename", Text),
        ("hostname", Text),
        ("mapname", Text),
        ("gamemode", Text),
        ("gamemod", Text),
        ("gametype", Text),
    ]


class GameRow(Structure):
    _fields_ = [("name", c_char_p), ("description", c_char_p)]


class CountryRow(Structure):
    _fields_ = [("code", c_char_p), ("name", c_char_p)]


class FilterPart(Structure):
    _fields_ = [
        ("applied", c_int),
        ("offset", c_size_t),
        ("length", c_size_t),
        ("field", c_char_p),
        ("reason", c_char_p),
    ]


class FilterBlock(Structure):
    _fields_ = [
        ("mod", Text),
        ("map", Text),
        ("country", Text),
        ("version", Text),
        ("players_min", c_int32),
        ("players_max", c_int32),
        ("slots_min", c_int32),
        ("slots_max", c_int32),
        ("freeslots_min", c_int32),
        ("freeslots_max", c_int32),
        ("password", c_int32),
        ("tvproxy", c_int32),
    ]


_session_p = c_void_p
_list_p = c_void_p
_filter_p = c_void_p
_bytes_p = POINTER(c_uint8)

# name: (result type, argument types)
_PROTOTYPES: dict[str, tuple[object, list[object]]] = {
    "tarnpoll_strerror": (c_char_p, [c_int]),
    "tarnpoll_version": (c_char_p, []),
    "tarnpoll_open": (_session_p, [c_char_p]),
    "tarnpoll_close": (None, [_session_p]),
    "tarnpoll_setopt": (c_int, [_session_p, c_int, c_longlong]),
    "tarnpoll_resolve_address": (c_int, [_session_p, c_char_p, c_size_t, POINTER(c_uint16)]),
    "tarnpoll_disconnect": (None, [_session_p]),
    "tarnpoll_errcode": (c_int, [_session_p]),
    "tarnpoll_errmsg": (c_char_p, [_session_p]),
    "tarnpoll_errdetail": (c_char_p, [_session_p]),
    "tarnpoll_syserr": (c_int, [_session_p]),
    "tarnpoll_query": (c_int, [_session_p, c_char_p, c_char_p, POINTER(_list_p)]),
    "tarnpoll_update": (c_int, [_session_p, POINTER(_bytes_p), POINTER(c_size_t)]),
    "tarnpoll_list_count": (c_size_t, [_list_p]),
    "tarnpoll_list_at": (c_void_p, [_list_p, c_size_t]),
    "tarnpoll_list_end": (c_int, [_list_p]),
    "tarnpoll_list_announced": (c_int64, [_list_p]),
    "tarnpoll_list_compressed": (c_int, [_list_p]),
    "tarnpoll_list_bytes": (c_void_p, [_list_p, c_int, POINTER(c_size_t)]),
    "tarnpoll_list_free": (None, [_list_p]),
    "tarnpoll_query_start": (c_int, [_session_p, c_char_p, c_char_p]),
    "tarnpoll_socket": (socket_t, [_session_p]),
    "tarnpoll_events": (c_int, [_session_p]),
    "tarnpoll_timeout_ms": (c_int, [_session_p]),
    "tarnpoll_step": (c_int, [_session_p, POINTER(_list_p)]),
    "tarnpoll_decode_received": (c_int, [_session_p, POINTER(_list_p)]),
    "tarnpoll_build_request": (
        c_int,
        [c_char_p, c_char_p, c_int, c_uint8, c_void_p, c_size_t, POINTER(c_size_t)],
    ),
    "tarnpoll_frame_length": (c_int, [c_char_p, POINTER(c_uint32)]),
    "tarnpoll_decode_reply": (c_int, [c_char_p, c_size_t, POINTER(_list_p), POINTER(c_int)]),
    "tarnpoll_game_count": (c_size_t, []),
    "tarnpoll_game_at": (POINTER(GameRow), [c_size_t]),
    "tarnpoll_game_find": (c_size_t, [c_char_p, c_size_t]),
    "tarnpoll_country_count": (c_size_t, []),
    "tarnpoll_country_at": (POINTER(CountryRow), [c_size_t]),
    "tarnpoll_filter_check": (_filter_p, [c_char_p]),
    "tarnpoll_filter_part_count": (c_size_t, [_filter_p]),
    "tarnpoll_filter_part_at": (POINTER(FilterPart), [_filter_p, c_size_t]),
    "tarnpoll_filter_result": (POINTER(FilterBlock), [_filter_p]),
    "tarnpoll_filter_free": (None, [_filter_p]),
    "tarnpoll_clean": (c_size_t, [c_char_p, c_size_t, c_int, POINTER(c_char), c_size_t]),
}

_lock = threading.Lock()
_loaded: Optional[ctypes.CDLL] = None
_loaded_path: Optional[str] = None


def _declare(cdll: ctypes.CDLL) -> ctypes.CDLL:
    for name, (restype, argtypes) in _PROTOTYPES.items():
        function = getattr(cdll, name)
        function.restype = restype
        function.argtypes = argtypes
    return cdll


def _candidates(path: Optional[str]) -> list[str]:
    if path:
        return [path]
    found = []
    named = os.environ.get(ENVIRONMENT_VARIABLE)
    if named:
        found.append(named)
    found.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), LIBRARY_NAME))
    # Last, the system's loader by name alone: ld.so's cache and paths, or
    # the DLL search order on Windows.
    found.append(LIBRARY_NAME)
    return found


def load_library(path: Optional[str] = None) -> ctypes.CDLL:
    """Loads libtarnpoll (once per process) and returns it.

    With ``path``, that file and no other. Without, the first that loads of:
    the file named by the environment variable ``TARNPOLL_LIBRARY``,
    ``libtarnpoll.so.1`` (``tarnpoll.dll`` on Windows) beside this package,
    and the same name through the system's loader. A file named explicitly
    that does not exist is an error, not a reason to go on searching.

    Raises :class:`LibraryNotFoundError` when none loads, and ``RuntimeError``
    when a different file was loaded already.
    """
    global _loaded, _loaded_path
    with _lock:
        if _loaded is not None:
            if path and os.path.realpath(path) != os.path.realpath(_loaded_path or ""):
                raise RuntimeError("libtarnpoll is already loaded from %s" % _loaded_path)
            return _loaded
        tried: list[tuple[str, str]] = []
        explicit = path or os.environ.get(ENVIRONMENT_VARIABLE)
        for candidate in _candidates(path):
            is_file = os.sep in candidate or (os.altsep is not None and os.altsep in candidate)
            if is_file and not os.path.exists(candidate):
                tried.append((candidate, "no such file"))
                if candidate == explicit:
                    break
                continue
            try:
                cdll = _declare(ctypes.CDLL(candidate))
            except (OSError, AttributeError) as error:
                tried.append((candidate, str(error)))
                if candidate == explicit:
                    break
                continue
            _loaded, _loaded_path = cdll, candidate
            return cdll
        raise LibraryNotFoundError(tried)


def library() -> ctypes.CDLL:
    """The loaded library, loading it on first use."""
    return _loaded if _loaded is not None else load_library()


def library_path() -> Optional[str]:
    """The file the library was loaded from (a bare name when the system's
    loader found it), or None before it is loaded."""
    return _loaded_path
