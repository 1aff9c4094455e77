"""Threads: a blocking query lets the other threads run, sessions of
different threads run at once, and one session shared by threads is used by
one at a time."""

from __future__ import annotations

import threading
import time

import tarnpoll

DELAY_MS = 1500


def test_other_threads_run_while_a_query_waits(start_master):
    slow = start_master("--generate", "10", "--delay-ms", str(DELAY_MS))
    calling = threading.Event()
    returned: list[float] = []

    def query() -> None:
        with tarnpoll.Session(slow.address) as session:
            calling.set()
            session.query("UT2004")
            returned.append(time.monotonic())

    worker = threading.Thread(target=query)
    worker.start()
    assert calling.wait(30)
    # Held through the call, the lock would keep this thread from waking
    # until the query returned.
    time.sleep(0.2)
    resumed = time.monotonic()
    ticks = sum(1 for _ in range(100000))
    worker.join(30)
    assert returned and ticks == 100000
    assert resumed < returned[0] - 0.5


def test_sessions_of_several_threads_at_once(start_master):
    slow = start_master("--generate", "2000", "--delay-ms", "300", "--piece-size", "4096")
    results: dict[int, object] = {}

    def query(n: int) -> None:
        try:
            with tarnpoll.Session(slow.address) as session:
                results[n] = [len(session.query("UT2004")) for _ in range(3)]
        except Exception as error:  # reported below
            results[n] = error

    threads = [threading.Thread(target=query, args=(n,)) for n in range(16)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(60)
    assert results == {n: [2000, 2000, 2000] for n in range(16)}


def test_one_session_shared_by_threads(start_master):
    slow = start_master("--generate", "100", "--delay-ms", "50")
    counts: list[int] = []
    with tarnpoll.Session(slow.address) as session:

        def query() -> None:
            for _ in range(5):
                counts.append(len(session.query("UT2004")))

        threads = [threading.Thread(target=query) for _ in range(4)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(60)
    assert counts == [100] * 20


def test_threads_read_one_list_at_once(start_master):
    # The library makes each form on its first call, one thread's at a time.
    generated = start_master("--generate", "20000")
    with tarnpoll.Session(generated.address) as session:
        for _ in range(3):
            servers = session.query("UT2004")
            start = threading.Barrier(8)
            seen: list[tuple[bytes, bytes, int]] = []

            def read() -> None:
                start.wait(30)
                seen.append((servers.lines, servers.records, sum(1 for _ in servers)))

            threads = [threading.Thread(target=read) for _ in range(8)]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join(60)
            assert len(seen) == 8 and len(set(seen)) == 1
            lines, records, count = seen[0]
            assert count == 20000 and lines.count(b"\n") == 20000 and len(records) == 6 * 20000
