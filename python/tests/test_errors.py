"""Every kind of failure as its exception, with the library's code and
message; bad arguments; a closed session."""

from __future__ import annotations

import builtins
import copy
import pickle
import time

import pytest
import replies
from conftest import SAMPLE

import tarnpoll
import tarnpoll.aio


def failure(address: str, game: str = "UT2004", **options) -> tarnpoll.Error:
    with tarnpoll.Session(address, **options) as session:
        with pytest.raises(tarnpoll.Error) as caught:
            session.query(game)
    return caught.value


def test_refused(refused_address):
    error = failure(refused_address)
    assert type(error) is tarnpoll.ConnectError
    assert (error.code, error.message, error.syserr) == (
        tarnpoll.Code.CONNECT, "Connection refused", 10061)
    assert str(error) == "Connection refused"
    # What the message leaves out, in the library's words.
    port = refused_address.rsplit(":", 1)[1]
    assert error.detail == "connecting to 127.0.0.1 port %s: Connection refused (10061)" % port


def test_connect_timeout(full_listener):
    error = failure(full_listener, connect_timeout=0.3)
    assert type(error) is tarnpoll.ConnectTimeoutError
    assert error.code == tarnpoll.Code.CONNECT_TIMEOUT and error.message == "Connection timed out"
    assert isinstance(error, tarnpoll.ConnectError) and isinstance(error, builtins.TimeoutError)


def test_read_timeout(start_master):
    slow = start_master("--servers", "/dev/null", "--delay-ms", "5000")
    error = failure(slow.address, read_timeout=0.3)
    assert type(error) is tarnpoll.TimeoutError and isinstance(error, builtins.TimeoutError)
    assert error.code == tarnpoll.Code.TIMEOUT
    assert error.message == "connection lost, no reply received"
    # The message is the program's, shared with a closed connection; the
    # detail tells them apart.
    assert error.detail == ("waiting for the reply from %s: nothing came for the read wait of "
                            "300 ms; 0 of the reply's 8 header bytes received"
                            % slow.address.replace(":", " port "))

def test_closed_by_the_master_after_its_replies(start_master):
    closing = start_master("--servers", str(SAMPLE), "--close-after", "1")
    with tarnpoll.Session(closing.address, reconnect=False) as session:
        assert session.query("UT2004")
        # Whether the request still goes out before the reset comes back
        # depends on the kernel's timing; each way the connection is lost.
        with pytest.raises((tarnpoll.ClosedError, tarnpoll.SendError, tarnpoll.ReceiveError)) as caught:
            session.query("UT2004")
        assert caught.value.message in (
            "connection lost, no reply received",
            "connection closed during the sending of the data",
        )
        # The next query opens a new connection.
        assert session.query("UT2004")
    with tarnpoll.Session(closing.address) as session:
        # With reconnect (the default) a connection closed while idle is
        # noticed; the pause lets the master's close arrive first.
        assert session.query("UT2004")
        time.sleep(0.5)
        assert session.query("UT2004")


@pytest.mark.parametrize(
    "reply, kind, code, message, detail",
    [
        # half a frame, then the connection closes
        (replies.frame(replies.payload(b"\x01" + replies.record()))[:20],
         tarnpoll.ClosedError, tarnpoll.Code.CLOSED, "connection lost, no reply received",
         "the master MASTER closed the connection in the middle of its reply; the header and 12 "
         "of the reply's 50 bytes received"),
        (b"HTTP/1.0 400 Bad Request\r\n\r\n",
         tarnpoll.ProtocolError, tarnpoll.Code.PROTOCOL, "connection lost, no reply received",
         "the reply from MASTER is not a frame of the master-server protocol: it begins with "
         "48 54, not CE CE"),
        (replies.frame(b"\0\x40" + bytes(6) + b"\x10\0\0\0" + b"BZh9 not bzip2 at all"),
         tarnpoll.Bzip2Error, tarnpoll.Code.BZIP2, "invalid bz2 compressed data (-4)",
         "the compressed list from MASTER did not decompress: bzip2's code -4"),
    ],
)
def test_bad_replies(fake_master, reply, kind, code, message, detail):
    master = fake_master([reply])
    error = failure(master.address, read_timeout=10)
    assert (type(error), error.code, error.message) == (kind, code, message)
    assert error.detail == detail.replace("MASTER", master.address.replace(":", " port "))


def test_bzip2_error_without_a_connection():
    with pytest.raises(tarnpoll.Bzip2Error) as caught:
        tarnpoll.decode_reply(b"\0\x40" + bytes(6) + b"\x10\0\0\0" + b"BZh9 nothing")
    assert caught.value.code == tarnpoll.Code.BZIP2 and caught.value.message.startswith(
        "invalid bz2 compressed data (")
    assert isinstance(caught.value, tarnpoll.ProtocolError)


def test_unresolvable_host():
    error = failure("no-such-host.invalid:12451")
    assert type(error) is tarnpoll.ResolveError
    assert error.message == "Unable to resolv hostname (no-such-host.invalid)"


@pytest.mark.parametrize("kind", [tarnpoll.Session, tarnpoll.aio.Session])
@pytest.mark.parametrize(
    "options",
    [dict(read_timeout=0), dict(connect_timeout=-1), dict(send_timeout=float("nan")),
     dict(scramble_mode=3), dict(read_timeout=3e6), dict(threads=0), dict(timeout=0),
     dict(timeout=float("inf"))],
)
def test_option_out_of_range(kind, options):
    # Both kinds of session take the same options, checked the same way,
    # when made and when configured.
    with pytest.raises(tarnpoll.ArgumentError) as caught:
        kind("127.0.0.1:1", **options)
    assert caught.value.code == tarnpoll.Code.ARGUMENT and isinstance(caught.value, ValueError)
    session = kind("127.0.0.1:1")
    with pytest.raises(tarnpoll.ArgumentError):
        session.configure(**options)
    session.close()


@pytest.mark.parametrize("kind", [tarnpoll.Session, tarnpoll.aio.Session])
def test_every_option_and_no_other(kind):
    values = dict(connect_timeout=1, read_timeout=2.5, send_timeout=3, timeout=60, scramble_mode=0,
                  seed=2**70, reconnect=False, threads=2, max_list_bytes=1 << 20)
    session = kind("127.0.0.1:1", **values)
    session.configure(**values)
    for call in (lambda: kind("127.0.0.1:1", read_timout=1),
                 lambda: session.configure(read_timout=1)):
        with pytest.raises(TypeError, match="read_timout"):
            call()
    with pytest.raises(TypeError):
        session.query("UT2004", read_timeout=1)
    session.close()


def test_texts_that_cannot_be_sent(master):
    with tarnpoll.Session(master.address) as session:
        for game, filter in [("UT\0", None), ("UT2004", "players>0\0"), ("\u20ac", None)]:
            with pytest.raises(tarnpoll.ArgumentError):
                session.query(game, filter)
        with pytest.raises(TypeError):
            session.query(2004)
        assert session.query(b"UT2004", b"players>0")


def test_a_closed_session(master):
    session = tarnpoll.Session(master.address)
    session.close()
    session.close()
    assert session.closed
    with pytest.raises(tarnpoll.MisuseError):
        session.query("UT2004")
    with pytest.raises(tarnpoll.MisuseError):
        session.configure(read_timeout=1)


# Each code's class, and the standard exceptions it is besides OSError.
CLASSES = {
    tarnpoll.Code.ARGUMENT: (tarnpoll.ArgumentError, ValueError),
    tarnpoll.Code.MEMORY: (tarnpoll.OutOfMemoryError, MemoryError),
    tarnpoll.Code.RESOLVE: (tarnpoll.ResolveError,),
    tarnpoll.Code.SOCKET: (tarnpoll.SocketError,),
    tarnpoll.Code.CONNECT: (tarnpoll.ConnectError, ConnectionError),
    tarnpoll.Code.CONNECT_TIMEOUT: (tarnpoll.ConnectTimeoutError, tarnpoll.ConnectError,
                                    tarnpoll.TimeoutError, ConnectionError, builtins.TimeoutError),
    tarnpoll.Code.SEND: (tarnpoll.SendError, ConnectionError),
    tarnpoll.Code.TIMEOUT: (tarnpoll.TimeoutError, builtins.TimeoutError),
    tarnpoll.Code.CLOSED: (tarnpoll.ClosedError, ConnectionError),
    tarnpoll.Code.RECEIVE: (tarnpoll.ReceiveError, ConnectionError),
    tarnpoll.Code.PROTOCOL: (tarnpoll.ProtocolError,),
    tarnpoll.Code.BZIP2: (tarnpoll.Bzip2Error, tarnpoll.ProtocolError),
    tarnpoll.Code.MISUSE: (tarnpoll.MisuseError,),
    tarnpoll.Code.DEADLINE: (tarnpoll.DeadlineError, tarnpoll.TimeoutError, builtins.TimeoutError),
    tarnpoll.Code.TOO_LARGE: (tarnpoll.TooLargeError,),
}


def test_every_code_has_its_class():
    from tarnpoll._errors import error_for

    assert set(CLASSES) == set(tarnpoll.Code) - {tarnpoll.Code.OK, tarnpoll.Code.AGAIN}
    for code, (kind, *also) in CLASSES.items():
        error = error_for(code)
        assert type(error) is kind and error.code == code and error.message, code
        assert error.message != "unknown error code", code
        for base in (tarnpoll.Error, OSError, *also):
            assert isinstance(error, base), (code, base)
        assert error.strerror == error.message and error.errno is None
    unknown = error_for(77)
    assert type(unknown) is tarnpoll.Error and unknown.code == 77


def test_errors_pickle_and_copy_with_every_attribute(refused_address):
    from tarnpoll._errors import error_for

    refused = failure(refused_address)
    made = [error_for(code, "message %d" % code, 10000 + code, "detail %d" % code)
            for code in CLASSES]
    made.append(error_for(77, "a code of a later library", 5))
    assert made[-1].detail == "a code of a later library"
    for error in [refused, *made]:
        error.note = ["a caller's own"]
        for again in (pickle.loads(pickle.dumps(error)), copy.copy(error)):
            assert type(again) is type(error)
            assert (again.code, again.message, again.detail, again.syserr, again.strerror,
                    str(again)) == (error.code, error.message, error.detail, error.syserr,
                                    error.strerror, str(error))
            assert type(again.code) is type(error.code) and again.note == error.note
    assert refused.syserr == 10061
