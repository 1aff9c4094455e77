"""Cutting a query short: its overall ``timeout`` in both forms, Ctrl-C in
the blocking form, and disconnect() in the asyncio form (test_aio.py). Each
leaves the session ready for its next query."""

from __future__ import annotations

import asyncio
import builtins
import os
import re
import signal
import subprocess
import sys
import threading
import time

import pytest
from conftest import PACKAGE, SAMPLE

import tarnpoll
import tarnpoll.aio
from tarnpoll import _native


@pytest.mark.parametrize(
    "session_timeout, call_timeout, limit",
    [(0.3, None, 0.3), (None, 0.4, 0.4), (60, 0.3, 0.3)],
)
def test_a_blocking_query_ends_at_its_deadline(trickle_master, session_timeout, call_timeout, limit):
    # The master sends a byte every 50 ms: only the deadline ends the query.
    with tarnpoll.Session(trickle_master.address, read_timeout=5, timeout=session_timeout) as session:
        with pytest.raises(tarnpoll.DeadlineError) as caught:
            session.query("UT2004", timeout=call_timeout)
        error = caught.value
        assert error.code == tarnpoll.Code.DEADLINE and isinstance(error, builtins.TimeoutError)
        # The library's words, and its detail with the milliseconds that
        # were left when the query began, of the limit that holds for the
        # call (its own, else the session's).
        assert error.message == "the query's deadline passed"
        found = re.fullmatch(r"the query's deadline of (\d+) ms passed while receiving the reply "
                             r"from 127\.0\.0\.1 port \d+ \(the header and \d+ of the reply's "
                             r"1073741824 bytes received\)", error.detail)
        assert found and 0 < int(found.group(1)) <= limit * 1000, error.detail
        assert trickle_master.peer_closed.wait(10)
        # The session goes on with a new connection.
        with pytest.raises(tarnpoll.DeadlineError):
            session.query("UT2004", timeout=0.2)


def test_a_query_s_timeout_is_its_own(start_master):
    # The library keeps the deadline in the session: the next call without
    # a limit, a query or the update request, must not inherit it.
    slow = start_master("--servers", str(SAMPLE), "--delay-ms", "400")
    with tarnpoll.Session(slow.address) as session:
        with pytest.raises(tarnpoll.DeadlineError):
            session.query("UT2004", timeout=0.2)
        assert len(session.query("UT2004")) > 0
        with pytest.raises(tarnpoll.DeadlineError):
            session.query("UT2004", timeout=0.2)
        assert session.update()


def test_asyncio_queries_end_at_their_deadline(trickle_master):
    async def main():
        async with tarnpoll.aio.Session(trickle_master.address, read_timeout=5, timeout=0.4) as session:
            # The second waits its turn behind the first, within the same limit.
            both = await asyncio.gather(session.query("UT2004"), session.query("Q3"),
                                        return_exceptions=True)
            alone = await asyncio.gather(session.query("UT2004", timeout=0.2), return_exceptions=True)
        return both + alone

    errors = asyncio.run(asyncio.wait_for(main(), 60))
    assert [type(error) for error in errors] == [tarnpoll.DeadlineError] * 3
    assert {error.message for error in errors} == {"the query's deadline passed"}
    found = re.fullmatch(r"the query's deadline of (\d+) ms passed while receiving the reply .*",
                         errors[2].detail)
    assert found and 0 < int(found.group(1)) <= 200, errors[2].detail
    assert trickle_master.peer_closed.wait(10)


def test_the_deadline_bounds_the_wait_for_another_query_of_the_session(trickle_master):
    # The first query runs until the master stops; the second, waiting for
    # the session, gives up meanwhile.
    session = tarnpoll.Session(trickle_master.address, read_timeout=5)
    ended: list[BaseException] = []

    def first() -> None:
        try:
            session.query("UT2004")
        except tarnpoll.Error as error:
            ended.append(error)

    thread = threading.Thread(target=first)
    thread.start()
    assert trickle_master.answering.wait(30)
    with pytest.raises(tarnpoll.DeadlineError) as caught:
        session.query("Q3", timeout=0.3)
    assert (caught.value.message, caught.value.detail) == (
        "the query's deadline passed",
        "the query's deadline of 300 ms passed while waiting for another thread's call on the "
        "session")
    assert thread.is_alive()
    trickle_master.stop.set()
    thread.join(30)
    assert [type(error) for error in ended] == [tarnpoll.ClosedError]
    session.close()


def test_an_asyncio_deadline_bounds_the_wait_for_another_query(trickle_master):
    async def main():
        async with tarnpoll.aio.Session(trickle_master.address, read_timeout=5) as session:
            first = asyncio.ensure_future(session.query("UT2004"))
            answering = trickle_master.answering.wait
            assert await asyncio.get_running_loop().run_in_executor(None, answering, 30)
            with pytest.raises(tarnpoll.DeadlineError) as caught:
                await session.query("Q3", timeout=0.3)
            assert caught.value.detail == ("the query's deadline of 300 ms passed while waiting "
                                           "for the session's earlier queries")
            running = not first.done()
            first.cancel()
            with pytest.raises(asyncio.CancelledError):
                await first
        return running

    assert asyncio.run(asyncio.wait_for(main(), 60))


def test_an_interrupt_right_after_the_list_is_made_frees_it(master, monkeypatch):
    # As Ctrl-C during the step that decodes a large list: the signal's
    # exception comes as the step returns.
    lib = _native.library()
    step, free = lib.tarnpoll_step, lib.tarnpoll_list_free
    made: list[int] = []
    freed: list[int] = []

    def interrupted(handle, result):
        code = step(handle, result)
        if code == _native.OK:
            made.append(result._obj.value)
            raise KeyboardInterrupt
        return code

    monkeypatch.setattr(lib, "tarnpoll_step", interrupted)
    monkeypatch.setattr(lib, "tarnpoll_list_free", lambda handle: (freed.append(handle), free(handle)))
    with tarnpoll.Session(master.address) as session:
        with pytest.raises(KeyboardInterrupt):
            session.query("UT2004")
        assert made and freed == made
        monkeypatch.undo()
        assert len(session.query("UT2004")) > 0


# Interrupted, the query is abandoned; the session's next query runs (and
# ends at its deadline, as the master answers no more).
CHILD = """
import signal, sys, tarnpoll
# Ctrl-C raises KeyboardInterrupt as at a terminal, also when the tests run
# with SIGINT ignored (a background job of a shell without job control),
# where Python leaves it ignored.
signal.signal(signal.SIGINT, signal.default_int_handler)
session = tarnpoll.Session(sys.argv[1], read_timeout=20)
try:
    session.query("UT2004")
except KeyboardInterrupt:
    print("interrupted", flush=True)
try:
    session.query("UT2004", timeout=0.2)
except tarnpoll.Error as error:
    print(type(error).__name__, flush=True)
"""


def test_ctrl_c_ends_a_blocking_query_at_once(fake_master):
    silent = fake_master([None])
    env = dict(os.environ, PYTHONPATH=str(PACKAGE.parent))
    child = subprocess.Popen([sys.executable, "-c", CHILD, silent.address], env=env,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        waited = time.monotonic() + 30
        while not silent.requests and time.monotonic() < waited and child.poll() is None:
            time.sleep(0.01)
        assert silent.requests, child.stderr.read() if child.poll() is not None else "no request"
        # The child waits for the reply, in the read wait of 20 s.
        time.sleep(0.2)
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=10)
    finally:
        if child.poll() is None:
            child.kill()
            child.communicate()
    assert out.split() == ["interrupted", "DeadlineError"], err
    assert silent.peer_closed.wait(10)
