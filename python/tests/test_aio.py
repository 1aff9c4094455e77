"""The asyncio form: many queries in flight on one loop, the same errors
as the blocking form, cancellation and disconnect() closing the
connection, and large replies decoded apart from the loop's thread."""

from __future__ import annotations

import asyncio
import threading

import pytest
import replies

import tarnpoll
import tarnpoll.aio
from tarnpoll import _native

QUERIES = 200


def run(coroutine):
    return asyncio.run(asyncio.wait_for(coroutine, 120))


def test_many_queries_on_one_loop(start_master):
    # Slow replies in small pieces: every query waits and reads many times.
    slow = start_master("--generate", "1000", "--delay-ms", "500", "--piece-size", "1024",
                        "--compress-above", "4294967295")
    in_flight = 0
    most = 0
    loop_thread: set[int] = set()

    async def one() -> tarnpoll.ServerList:
        nonlocal in_flight, most
        in_flight += 1
        most = max(most, in_flight)
        try:
            servers = await tarnpoll.aio.query(slow.address, "UT2004", read_timeout=30, timeout=100)
        finally:
            in_flight -= 1
        loop_thread.add(threading.get_ident())
        return servers

    async def main():
        return await asyncio.gather(*(one() for _ in range(QUERIES)))

    lists = run(main())
    assert [len(servers) for servers in lists] == [1000] * QUERIES
    assert all(servers.complete for servers in lists)
    assert lists[0].servers == lists[-1].servers
    # All of them waited at once, on the loop's own thread.
    assert most == QUERIES and loop_thread == {threading.get_ident()}


def test_a_session_keeps_its_connection(master, start_master):
    closing = start_master("--servers", "/dev/null", "--generate", "5", "--close-after", "2")

    async def main():
        async with tarnpoll.aio.Session(master.address) as session:
            first = await session.query("UT2004")
            busy = await session.query("UT2004", filter="players>0")
        async with tarnpoll.aio.Session(closing.address, reconnect=False) as session:
            await session.query("UT2004")
            await session.query("UT2004")
            with pytest.raises((tarnpoll.ClosedError, tarnpoll.SendError, tarnpoll.ReceiveError)):
                await session.query("UT2004")
            # The next query opens a new connection.
            again = await session.query("UT2004")
        return first, busy, again

    first, busy, again = run(main())
    assert len(busy) < len(first) and len(again) == 5


def test_errors_are_the_blocking_forms(refused_address, start_master, full_listener):
    slow = start_master("--servers", "/dev/null", "--delay-ms", "5000")

    async def failure(address, **options):
        with pytest.raises(tarnpoll.Error) as caught:
            await tarnpoll.aio.query(address, "UT2004", **options)
        return caught.value

    async def main():
        return await asyncio.gather(
            failure(refused_address),
            failure(slow.address, read_timeout=0.3),
            failure(full_listener, connect_timeout=0.3),
            failure("no-such-host.invalid"),
        )

    refused, timeout, connect_timeout, unresolved = run(main())
    assert type(refused) is tarnpoll.ConnectError and refused.message == "Connection refused"
    assert type(timeout) is tarnpoll.TimeoutError
    assert timeout.message == "connection lost, no reply received"
    assert type(connect_timeout) is tarnpoll.ConnectTimeoutError
    assert type(unresolved) is tarnpoll.ResolveError


def test_cancelling_closes_the_connection(fake_master, master):
    # A master that takes the request and never answers.
    silent = fake_master([None])

    async def main():
        session = tarnpoll.aio.Session(silent.address, read_timeout=60)
        task = asyncio.ensure_future(session.query("UT2004"))
        while not silent.requests:
            await asyncio.sleep(0.01)
        task.cancel()
        with pytest.raises(asyncio.CancelledError):
            await task
        closed = await asyncio.get_running_loop().run_in_executor(None, silent.peer_closed.wait, 30)
        session.close()
        # wait_for cancels the same way, and a session goes on after it.
        async with tarnpoll.aio.Session(master.address) as other:
            with pytest.raises(asyncio.TimeoutError):
                await asyncio.wait_for(other.query("UT2004"), 0)
            servers = await other.query("UT2004")
        return closed, servers

    closed, servers = run(main())
    assert closed and len(servers) > 0


def test_a_session_runs_its_queries_one_after_the_other(start_master):
    slow = start_master("--generate", "50", "--delay-ms", "100")

    async def main():
        async with tarnpoll.aio.Session(slow.address) as session:
            return await asyncio.gather(*(session.query("UT2004") for _ in range(5)))

    assert [len(servers) for servers in run(main())] == [50] * 5


def test_disconnect_during_a_query_ends_it(fake_master, master):
    silent = fake_master([None])

    async def main():
        async with tarnpoll.aio.Session(silent.address, read_timeout=60) as session:
            task = asyncio.ensure_future(session.query("UT2004"))
            while not silent.requests:
                await asyncio.sleep(0.01)
            session.disconnect()
            with pytest.raises(tarnpoll.ClosedError) as caught:
                await asyncio.wait_for(task, 10)
        closed = await asyncio.get_running_loop().run_in_executor(None, silent.peer_closed.wait, 30)
        # The next connection gets the closed socket's number: the loop must
        # not be watching it still.
        async with tarnpoll.aio.Session(master.address) as other:
            servers = await other.query("UT2004")
        return caught.value, closed, servers

    error, closed, servers = run(main())
    assert error.code == tarnpoll.Code.CLOSED and isinstance(error, ConnectionError)
    assert closed and len(servers) > 0


def test_large_replies_are_decoded_apart_from_the_loop(start_master, master, monkeypatch):
    large = start_master("--generate", "60000")
    lib = _native.library()
    step, decode = lib.tarnpoll_step, lib.tarnpoll_decode_received
    # The threads of the steps, and of the decodings apart.
    steps: set[int] = set()
    decodings: list[int] = []

    def stepped(handle, result):
        steps.add(threading.get_ident())
        return step(handle, result)

    def decoded(handle, result):
        decodings.append(threading.get_ident())
        return decode(handle, result)

    monkeypatch.setattr(lib, "tarnpoll_step", stepped)
    monkeypatch.setattr(lib, "tarnpoll_decode_received", decoded)

    async def main():
        async with tarnpoll.aio.Session(large.address) as session:
            lists = [await session.query("UT2004") for _ in range(10)]
        return lists + [await tarnpoll.aio.query(master.address, "UT2004")]

    *big, small = run(main())
    assert len(big[0].payload) > tarnpoll.aio.DECODE_APART_ABOVE > len(small.payload)
    assert all(len(servers) == 60000 and servers.complete for servers in big) and len(small) > 0
    # Every step on the loop's thread; each large reply decoded apart from
    # it, the small one in its step.
    assert steps == {threading.get_ident()}
    assert len(decodings) == 10 and threading.get_ident() not in decodings


def test_the_deadline_bounds_a_decoding_apart(start_master, monkeypatch):
    # The library's deadline ends with the reply received; the decoding in
    # the executor is the module's to bound. Here it waits until released.
    large = start_master("--generate", "5000")
    lib = _native.library()
    decode = lib.tarnpoll_decode_received
    entered, release = threading.Event(), threading.Event()

    def held(handle, result):
        entered.set()
        release.wait(10)
        return decode(handle, result)

    monkeypatch.setattr(lib, "tarnpoll_decode_received", held)

    async def main():
        async with tarnpoll.aio.Session(large.address) as session:
            try:
                with pytest.raises(tarnpoll.DeadlineError) as caught:
                    await session.query("UT2004", timeout=1)
                decoding = entered.is_set()
            finally:
                release.set()
            monkeypatch.undo()
            # The session's next query runs once the decoding has ended.
            return caught.value, decoding, await session.query("UT2004", timeout=30)

    error, decoding, servers = run(main())
    assert decoding and len(servers) == 5000
    assert (error.message, error.detail) == (
        "the query's deadline passed",
        "the query's deadline of 1000 ms passed while the reply was decoded")


@pytest.mark.parametrize("blocking", [True, False], ids=["blocking", "asyncio"])
def test_an_ipv6_master(fake_master, blocking):
    ipv6 = fake_master([replies.frame(replies.payload(replies.server_list([replies.record()])))],
                       host="::1")
    assert ipv6.address.startswith("[::1]:")
    port = int(ipv6.address.rsplit(":", 1)[1])
    if blocking:
        with tarnpoll.Session(ipv6.address) as session:
            servers = session.query("UT2004")
            resolved = session.resolve()
    else:

        async def main():
            async with tarnpoll.aio.Session(ipv6.address) as session:
                return await session.query("UT2004"), await session.resolve()

        servers, resolved = run(main())
    assert [server.ip for server in servers] == ["192.0.2.1"] and resolved == ("::1", port)
