#!/usr/bin/env python3
"""tarnpoll-watch serve over HTTP, without a browser: what it answers and
what it refuses (methods, bodies, heads a proxy could read otherwise,
oversized and slow requests, too many connections, foreign Host names, a
rate per address), the headers of every answer (caching until the next
cycle, entity tags per encoding, no partial answers), the live events, the
counters and the access log, the port its own, the database left as it
was, the default address, the client's filter language giving the servers
that tarnpoll itself gets from the master for the same filter, PostgreSQL
answering as SQLite does for the same lists, and `record --serve`.
"""

import gzip
import hashlib
import http.client as http_client
import json
import os
import re
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

# No __pycache__ in the source tree (which may be read-only).
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testing"))
import serve_test_support as support  # noqa: E402

OPTIONS, REST = support.arguments()

CSP = ("default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
       "connect-src 'self'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'; "
       "require-trusted-types-for 'script'; trusted-types 'none'")


def raw_exchange(port, data, wait=15):
    """Sends bytes on a new connection and reads until the server closes it
    (or wait seconds pass): what came back, and the seconds it took."""
    start = time.monotonic()
    with socket.create_connection(("127.0.0.1", port), timeout=wait) as s:
        try:
            s.sendall(data)
        except OSError:
            pass
        got = b""
        try:
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                got += chunk
        except (socket.timeout, ConnectionResetError):
            pass
    return got, time.monotonic() - start


def digest(path):
    h = hashlib.sha256()
    for suffix in ("", "-wal"):
        if os.path.exists(path + suffix):
            with open(path + suffix, "rb") as f:
                h.update(f.read())
    return h.hexdigest()


class http(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = support.Folder()
        cls.db = support.record_cycles(OPTIONS, cls.folder.path, cycles=5)
        cls.before = digest(cls.db)
        cls.serve = support.Serve(OPTIONS, cls.db)

    @classmethod
    def tearDownClass(cls):
        cls.serve.stop()
        try:
            after = digest(cls.db)
            assert after == cls.before, "serve changed the database"
        finally:
            cls.folder.remove()

    def test_every_answer_has_its_headers_and_only_get_and_head_are_answered(self):
        for path in ["/", "/game/UT2004", "/assets/app.js", "/api/v1/games", "/metrics",
                     "/no/such/page", "/api/v1/games/UT2004/history?step=0"]:
            status, headers, body = self.serve.get(path)
            self.assertEqual(headers.get("content-security-policy"), CSP, path)
            self.assertEqual(headers.get("x-content-type-options"), "nosniff", path)
            self.assertEqual(headers.get("x-frame-options"), "DENY", path)
            self.assertEqual(headers.get("referrer-policy"), "no-referrer", path)
        status, headers, body = self.serve.get("/")
        self.assertEqual(status, 200)
        self.assertEqual(headers["content-type"], "text/html; charset=utf-8")
        # No inline script: the page's one script is a module file of the program.
        self.assertEqual(re.findall(rb"<script[^>]*>", body), [b'<script type="module" src="/assets/app.js">'])
        self.assertNotIn(b"style=", body)
        self.assertEqual(self.serve.get("/no/such/page")[0], 404)
        self.assertEqual(self.serve.get("/game/UT2004/server/192.0.2.1%3A7777")[0], 200)
        status, headers, body = self.serve.get("/assets/uPlot-LICENSE.txt")
        self.assertEqual(status, 200)
        self.assertIn(b"Leon Sorokin", body)

        get = self.serve.get("/api/v1/games")
        head = self.serve.get("/api/v1/games", method="HEAD")
        self.assertEqual(head[0], 200)
        self.assertEqual(head[2], b"")
        self.assertEqual(head[1]["content-length"], str(len(get[2])))
        # Kept until the next cycle is due, at most one interval.
        self.assertRegex(get[1]["cache-control"], r"^max-age=\d+$")
        self.assertLessEqual(int(get[1]["cache-control"][8:]), 60)
        self.assertTrue(get[1]["etag"].startswith('W/"c'), get[1])
        self.assertEqual(self.serve.get("/metrics")[1]["cache-control"], "no-store")
        for method in ["POST", "PUT", "DELETE", "PATCH", "OPTIONS"]:
            status, headers, body = self.serve.get("/api/v1/games", method=method)
            self.assertEqual(status, 405, method)
            self.assertEqual(headers["allow"], "GET, HEAD")
        # A body is refused, and what follows it is not read as a request.
        got, _ = raw_exchange(self.serve.port, b"GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 38\r\n\r\n"
                                               b"GET /api/v1/games HTTP/1.1\r\nHost: x\r\n\r\n")
        self.assertTrue(got.startswith(b"HTTP/1.1 413 "), got[:80])
        self.assertEqual(got.count(b"HTTP/1.1 "), 1)

    def test_assets_are_tagged_and_compressed(self):
        status, headers, body = self.serve.get("/assets/uPlot.min.js")
        self.assertEqual(status, 200)
        self.assertEqual(headers["content-type"], "text/javascript; charset=utf-8")
        tag = headers["etag"]
        status, headers, body = self.serve.get("/assets/uPlot.min.js", headers={"If-None-Match": tag})
        self.assertEqual(status, 304)
        self.assertEqual(body, b"")
        self.assertEqual(headers.get("vary"), "Accept-Encoding")
        status, zipped, body = self.serve.get("/assets/uPlot.min.js", headers={"Accept-Encoding": "gzip"})
        self.assertEqual(zipped.get("content-encoding"), "gzip")
        self.assertEqual(zipped.get("vary"), "Accept-Encoding")
        self.assertIn(b"uPlot", gzip.decompress(body))
        # Served minified: 22 KB over the wire rather than 42 KB.
        self.assertLess(len(body), 25000)
        # A tag of each form: a cache cannot answer one form's request
        # with the other form's bytes.
        plain_tag = self.serve.get("/assets/uPlot.min.js")[1]["etag"]
        self.assertNotEqual(zipped["etag"], plain_tag)
        self.assertEqual(self.serve.get("/assets/uPlot.min.js", headers={
            "Accept-Encoding": "gzip", "If-None-Match": plain_tag})[0], 200)
        self.assertEqual(self.serve.get("/assets/uPlot.min.js", headers={
            "Accept-Encoding": "gzip", "If-None-Match": zipped["etag"]})[0], 304)

    def test_a_value_with_an_equals_sign_must_be_escaped(self):
        status, _, body = self.serve.get("/api/v1/games/UT2004/servers?filter=map=DM-Antalus")
        self.assertEqual(status, 400)
        self.assertIn(b"%3D", body)
        status, _, body = self.serve.get("/api/v1/games/UT2004/servers?filter=map%3DDM-Antalus")
        self.assertEqual(status, 200)
        self.assertTrue(all(s["mapname"] == "DM-Antalus" for s in json.loads(body)["servers"]))

    def test_oversized_slow_and_idle_requests_end(self):
        port = self.serve.port
        results = {}

        def run(name, data):
            results[name] = raw_exchange(port, data, wait=30)

        cases = {
            # One header of 20 KiB, and 2,000 small ones: over the 16 KiB a
            # request's head may take.
            "long": b"GET / HTTP/1.1\r\nHost: x\r\nX-Long: " + b"a" * 20000 + b"\r\n\r\n",
            "many": b"GET / HTTP/1.1\r\nHost: x\r\n" + b"".join(b"X-%d: y\r\n" % i for i in range(2000)) + b"\r\n",
            "url": b"GET /" + b"a" * 20000 + b" HTTP/1.1\r\nHost: x\r\n\r\n",
            # Half a request, then nothing: 5 seconds without a byte end it.
            "slow": b"GET / HTTP/1.1\r\nHost: x\r\n",
            # A whole request, then nothing: 5 seconds of idle end it.
            "idle": b"GET /api/v1/games HTTP/1.1\r\nHost: localhost\r\n\r\n",
        }
        def trickle():
            # A byte every 2 seconds: never idle, but the head must be whole
            # within 10 seconds.
            start = time.monotonic()
            got = b""
            with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
                try:
                    for byte in b"GET / HTTP/1.1\r\nHost: localhost\r\nX-Slow: " + b"a" * 20:
                        s.sendall(bytes([byte]))
                        time.sleep(2)
                    got = s.recv(100)
                except OSError:
                    pass
            results["trickle"] = (got, time.monotonic() - start)

        threads = [threading.Thread(target=run, args=item) for item in cases.items()]
        threads.append(threading.Thread(target=trickle))
        for t in threads:
            t.start()
        for t in threads:
            t.join(60)
        for name in ["long", "many", "url"]:
            got, seconds = results[name]
            self.assertFalse(got.startswith(b"HTTP/1.1 200"), name)
            self.assertLess(seconds, 5, name)
        self.assertTrue(results["long"][0].startswith(b"HTTP/1.1 431 "), results["long"][0][:60])
        self.assertTrue(results["many"][0].startswith(b"HTTP/1.1 431 "), results["many"][0][:60])
        self.assertTrue(results["url"][0].startswith(b"HTTP/1.1 414 "), results["url"][0][:60])
        got, seconds = results["slow"]
        self.assertFalse(got.startswith(b"HTTP/1.1 200"))
        self.assertTrue(4.5 <= seconds < 10, seconds)
        got, seconds = results["trickle"]
        self.assertEqual(got, b"")
        self.assertTrue(9.5 <= seconds < 20, seconds)
        got, seconds = results["idle"]
        self.assertTrue(got.startswith(b"HTTP/1.1 200"))
        self.assertTrue(4.5 <= seconds < 10, seconds)
        # Still serving.
        self.assertEqual(self.serve.get("/api/v1/games")[0], 200)

    def test_connections_beyond_the_limit_are_refused_at_once(self):
        small = support.Serve(OPTIONS, self.db, ["--max-connections", "2"])
        try:
            held = []
            try:
                # Two served (idle): a third is answered 503 at once.
                for _ in range(2):
                    held.append(socket.create_connection(("127.0.0.1", small.port), timeout=10))
                time.sleep(0.3)
                got, seconds = raw_exchange(small.port, b"GET / HTTP/1.1\r\nHost: x\r\n\r\n", wait=10)
                self.assertTrue(got.startswith(b"HTTP/1.1 503 "), got[:60])
                self.assertIn(b"Retry-After: 1", got)
                self.assertLess(seconds, 2)
            finally:
                for s in held:
                    s.close()
            deadline = time.monotonic() + 20
            while small.get("/api/v1/games")[0] != 200:
                self.assertLess(time.monotonic(), deadline)
                time.sleep(0.2)
        finally:
            small.stop()

    def test_heads_that_a_proxy_could_read_otherwise_are_refused_and_end_the_connection(self):
        follow = b"GET /api/v1/games HTTP/1.1\r\nHost: localhost\r\n\r\n"
        cases = [
            ("two lengths", b"GET /api/v1/masters HTTP/1.1\r\nHost: localhost\r\nContent-Length: 0\r\n"
                            b"Content-Length: %d\r\n\r\n" % len(follow) + follow, 400),
            ("a space before the colon", b"GET /api/v1/masters HTTP/1.1\r\nHost: localhost\r\n"
                                         b"Transfer-Encoding : chunked\r\n\r\n0\r\n\r\n" + follow, 400),
            ("two hosts", b"GET /api/v1/masters HTTP/1.1\r\nHost: localhost\r\nHost: other.example\r\n\r\n"
                          + follow, 400),
            ("encoding and length", b"GET /api/v1/masters HTTP/1.1\r\nHost: localhost\r\nContent-Length: 5\r\n"
                                    b"Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + follow, 400),
            ("a body", b"GET / HTTP/1.1\r\nHost: localhost\r\nContent-Length: %d\r\n\r\n" % len(follow)
                       + follow, 413),
            ("a line of 9 KiB", b"GET /" + b"a" * 9000 + b" HTTP/1.1\r\nHost: localhost\r\n\r\n" + follow, 414),
            ("a line of 17 KiB", b"GET /" + b"a" * 17000 + b" HTTP/1.1\r\nHost: localhost\r\n\r\n" + follow, 414),
        ]
        for name, data, status in cases:
            with self.subTest(name):
                got, seconds = raw_exchange(self.serve.port, data, wait=10)
                self.assertTrue(got.startswith(b"HTTP/1.1 %d " % status), got[:80])
                # One answer, then the connection ends: nothing after it is
                # taken for a request.
                self.assertEqual(got.count(b"HTTP/1.1 "), 1, got)
                self.assertLess(seconds, 5)
        # A clean pipeline of two is answered twice.
        last = follow.replace(b"Host: localhost\r\n", b"Host: localhost\r\nConnection: close\r\n")
        got, _ = raw_exchange(self.serve.port, follow + last, wait=10)
        self.assertEqual(got.count(b"HTTP/1.1 200 "), 2, got[:200])

    def test_a_range_is_ignored_and_every_answer_is_whole(self):
        for path in ["/api/v1/games", "/metrics", "/assets/app.js", "/"]:
            with self.subTest(path):
                whole = self.serve.get(path)[2]
                status, headers, body = self.serve.get(path, headers={"Range": "bytes=0-9"})
                self.assertEqual(status, 200)
                self.assertEqual(body, whole if path != "/metrics" else body)
                self.assertGreater(len(body), 10)
                self.assertNotIn("accept-ranges", headers)
                self.assertNotIn("content-range", headers)
                if path.startswith("/api/"):
                    json.loads(body)

    def test_a_host_outside_the_allowed_names_is_misdirected(self):
        port = self.serve.port
        for host, status in [("localhost:%d" % port, 200), ("127.0.0.1:%d" % port, 200),
                             ("rebind.attacker.example:%d" % port, 421), ("127.0.0.2", 421)]:
            with self.subTest(host):
                got, headers, body = self.serve.get("/api/v1/games", headers={"Host": host})
                self.assertEqual(got, status, body)
        named = support.Serve(OPTIONS, self.db, ["--allowed-hosts", "watch.example.net,other.example"])
        try:
            self.assertEqual(named.get("/api/v1/games", headers={"Host": "watch.example.net"})[0], 200)
            self.assertEqual(named.get("/api/v1/games", headers={"Host": "OTHER.example:443"})[0], 200)
            status, _, body = named.get("/api/v1/games", headers={"Host": "localhost"})
            self.assertEqual(status, 421)
            self.assertIn(b"--allowed-hosts", body)
        finally:
            named.stop()

    def test_answers_are_kept_until_the_next_cycle_and_validated_by_their_tag(self):
        folder = tempfile.mkdtemp(dir=self.folder.path)
        db = os.path.join(folder, "cached.db")
        lists = support.cycle_lists(OPTIONS.sample, 3)
        for text in lists[:2]:
            support.record_one(OPTIONS, folder, db, text)
        serve = support.Serve(OPTIONS, db)
        try:
            def wait_for(check):
                deadline = time.monotonic() + 30
                while not check():
                    self.assertLess(time.monotonic(), deadline)
                    time.sleep(0.1)

            wait_for(lambda: "etag" in serve.get("/api/v1/games/UT2004")[1])
            status, headers, body = serve.get("/api/v1/games/UT2004")
            tag = headers["etag"]
            status, again, body304 = serve.get("/api/v1/games/UT2004", headers={"If-None-Match": tag})
            self.assertEqual(status, 304)
            self.assertEqual(body304, b"")
            self.assertEqual(again["etag"], tag)
            status, zipped, body = serve.get("/api/v1/games/UT2004/history", headers={"Accept-Encoding": "gzip"})
            self.assertEqual(zipped.get("content-encoding"), "gzip")
            self.assertTrue(zipped["etag"].endswith('.gz"'), zipped)
            self.assertEqual(zipped["vary"], "Accept-Encoding")
            json.loads(gzip.decompress(body))
            # A new cycle: a new tag, a new answer.
            support.record_one(OPTIONS, folder, db, lists[2])
            wait_for(lambda: serve.get("/api/v1/games/UT2004", headers={"If-None-Match": tag})[0] == 200)
            self.assertNotEqual(serve.get("/api/v1/games/UT2004")[1]["etag"], tag)
        finally:
            serve.stop()

    def test_a_rate_per_address_when_asked(self):
        limited = support.Serve(OPTIONS, self.db, ["--rate-limit", "2"])
        try:
            statuses = [limited.get("/api/v1/masters")[0] for _ in range(8)]
            # A burst of twice the rate, then 429 until tokens come back.
            self.assertEqual(statuses[:4], [200] * 4, statuses)
            self.assertIn(429, statuses[4:])
            status, headers, _ = limited.get("/api/v1/masters")
            if status == 429:
                self.assertEqual(headers["retry-after"], "1")
            time.sleep(1.1)
            self.assertEqual(limited.get("/api/v1/masters")[0], 200)
        finally:
            limited.stop()

    def test_the_access_log_has_a_line_an_answer_and_is_opened_again_on_sighup(self):
        folder = tempfile.mkdtemp(dir=self.folder.path)
        for form in ["common", "json"]:
            with self.subTest(form):
                path = os.path.join(folder, "access-%s.log" % form)
                logged = support.Serve(OPTIONS, self.db, ["--access-log", path, "--access-log-format", form])
                try:
                    logged.get("/api/v1/games")
                    logged.get("/no/such/page", headers={"User-Agent": 'evil"\tagent'})
                    raw_exchange(logged.port, b"GET /x\"\n HTTP/1.1\r\nHost: localhost\r\n\r\n", wait=5)
                    rotated = path + ".1"
                    deadline = time.monotonic() + 10
                    while len(open(path).read().splitlines()) < 2:
                        self.assertLess(time.monotonic(), deadline)
                        time.sleep(0.05)
                    os.rename(path, rotated)
                    os.kill(logged.program.pid, support.signal.SIGHUP)
                    deadline = time.monotonic() + 10
                    while not os.path.exists(path) or not open(path).read():
                        self.assertLess(time.monotonic(), deadline)
                        logged.get("/metrics")
                        time.sleep(0.2)
                finally:
                    logged.stop()
                lines = open(rotated, encoding="utf-8").read().splitlines()
                self.assertGreaterEqual(len(lines), 2)
                if form == "common":
                    self.assertRegex(lines[0], r'^127\.0\.0\.1 - - \[\d\d/\w{3}/\d{4}:\d\d:\d\d:\d\d \+0000\] '
                                               r'"GET /api/v1/games HTTP/1\.1" 200 \d+$')
                    self.assertRegex(lines[1], r'"GET /no/such/page HTTP/1\.1" 404 \d+$')
                else:
                    records = [json.loads(line) for line in lines]
                    self.assertEqual((records[0]["method"], records[0]["target"], records[0]["status"]),
                                     ("GET", "/api/v1/games", 200))
                    self.assertEqual(records[1]["user_agent"], 'evil"\tagent')
                self.assertIn("/metrics", open(path, encoding="utf-8").read())

    def test_live_events_tell_of_every_new_cycle(self):
        folder = tempfile.mkdtemp(dir=self.folder.path)
        db = os.path.join(folder, "live.db")
        lists = support.cycle_lists(OPTIONS.sample, 2)
        support.record_one(OPTIONS, folder, db, lists[0])
        serve = support.Serve(OPTIONS, db)
        try:
            c = http_client.HTTPConnection("127.0.0.1", serve.port, timeout=30)
            c.request("GET", "/api/v1/events")
            r = c.getresponse()
            self.assertEqual(r.status, 200)
            self.assertEqual(r.getheader("Content-Type"), "text/event-stream; charset=utf-8")
            self.assertEqual(r.getheader("Cache-Control"), "no-store")

            def next_event():
                lines = []
                while True:
                    line = r.fp.readline().decode()
                    if line in ("\n", ""):
                        if any(l.startswith("data: ") for l in lines):
                            return json.loads([l for l in lines if l.startswith("data: ")][0][6:])
                        lines = []
                        continue
                    lines.append(line)

            first = next_event()
            newest = serve.api("/api/v1/games")["cycle"]
            self.assertEqual(first["time"], newest["time"])
            self.assertTrue(first["readable"])
            support.record_one(OPTIONS, folder, db, lists[1])
            second = next_event()
            self.assertGreater(second["time"], first["time"])
            self.assertEqual(second["result"], "ok")
            c.close()
            # The server counts what it saw: the cycle and the requests.
            metrics = serve.get("/metrics")[2].decode()
            self.assertIn('tarnpoll_watch_cycles_total{result="ok"} 1\n', metrics)
            self.assertRegex(metrics, r'tarnpoll_watch_http_requests_total\{route="/api/v1/events",status="200"\} \d+')
        finally:
            serve.stop()

    def test_the_database_is_only_read_and_must_be_the_recorders(self):
        for i in range(20):
            self.serve.get("/api/v1/games/UT2004/servers?filter=players%3E%3D" + str(i))
            self.serve.get("/metrics")
        self.assertEqual(digest(self.db), self.before)
        missing = os.path.join(self.folder.path, "missing.db")
        result = support.run([OPTIONS.watch, "serve", "--db", missing, "--listen", "127.0.0.1:0"],
                             check=False)
        self.assertEqual(result.returncode, 3)
        self.assertIn(b"cannot read the database", result.stderr)
        self.assertFalse(os.path.exists(missing))
        other = os.path.join(self.folder.path, "other.db")
        subprocess.run(["sqlite3", other, "CREATE TABLE t (x)"], check=True, timeout=30)
        result = support.run([OPTIONS.watch, "serve", "--db", other, "--listen", "127.0.0.1:0"],
                             check=False)
        self.assertEqual(result.returncode, 3)
        self.assertIn(b"holds no recording of tarnpoll-watch", result.stderr)

    def test_bad_settings_and_a_taken_port_end_it_with_their_status(self):
        taken = support.unused_port()
        with support.socket.socket() as holder:
            holder.bind(("127.0.0.1", taken))
            holder.listen(1)
            for args, status, says in [
                (["--listen", "8080"], 2, b"listen must be HOST:PORT"),
                (["--listen", "::1:8080"], 2, b"listen must be HOST:PORT"),
                (["--listen", "127.0.0.1:65536"], 2, b"listen must be HOST:PORT"),
                (["--max-connections", "0"], 2, b"max-connections must be a number from 1 to 16384"),
                (["--access-log-format", "xml"], 2, b"access-log-format must be common or json"),
                (["--listen", "127.0.0.1:%d" % taken], 4,
                 b"cannot listen on 127.0.0.1:%d: Address already in use" % taken),
            ]:
                result = support.run([OPTIONS.watch, "serve", "--db", self.db] + args, check=False)
                self.assertEqual(result.returncode, status, args)
                self.assertIn(says, result.stderr, args)

    def test_the_port_is_the_servers_alone(self):
        # A second serve, and a record --serve, on the port of a running
        # serve: both refuse to start (neither shares the port).
        port = self.serve.port
        result = support.run([OPTIONS.watch, "serve", "--db", self.db, "--listen", "127.0.0.1:%d" % port],
                             check=False)
        self.assertEqual(result.returncode, 4, result.stderr)
        self.assertIn(b"cannot listen on 127.0.0.1:%d: Address already in use" % port, result.stderr)
        folder = tempfile.mkdtemp(dir=self.folder.path)
        result = support.run([OPTIONS.watch, "record", "--serve", "--listen", "127.0.0.1:%d" % port, "--quiet",
                              "--games", "UT2004", "--master", "127.0.0.1:%d" % support.unused_port(),
                              "--db", os.path.join(folder, "other.db")], check=False)
        self.assertEqual(result.returncode, 4, result.stderr)
        self.assertIn(b"cannot listen on 127.0.0.1:%d: Address already in use" % port, result.stderr)
        # Every request still reaches the first one.
        for _ in range(12):
            self.assertEqual(self.serve.get("/api/v1/games")[0], 200)

    def test_it_listens_on_loopback_port_8080_by_default(self):
        program = support.tarnpoll_programs.Program([OPTIONS.watch, "serve", "--db", self.db])
        try:
            try:
                port = program.wait_for_port(timeout=30)
            except support.tarnpoll_programs.ProgramError as error:
                # Another program has the port: the message names the default.
                self.assertIn("cannot listen on 127.0.0.1:8080", str(error))
                return
            self.assertEqual(port, 8080)
            inode = None
            with open("/proc/net/tcp") as f:
                table = f.read().splitlines()[1:]
            for line in table:
                fields = line.split()
                if fields[1] == "0100007F:1F90" and fields[3] == "0A":
                    inode = fields[9]
            self.assertIsNotNone(inode, "no socket listening on 127.0.0.1:8080")
            sockets = {os.readlink("/proc/%d/fd/%s" % (program.pid, fd))
                       for fd in os.listdir("/proc/%d/fd" % program.pid)}
            self.assertIn("socket:[%s]" % inode, sockets)
        finally:
            program.stop()

    def test_metrics_are_prometheus_text(self):
        status, headers, body = self.serve.get("/metrics")
        self.assertEqual(status, 200)
        self.assertEqual(headers["content-type"], "text/plain; version=0.0.4; charset=utf-8")
        families = set()
        for line in body.decode().splitlines():
            if line.startswith("# TYPE "):
                families.add(line.split()[2])
                continue
            if line.startswith("# HELP "):
                continue
            m = re.fullmatch(r'([a-z_]+)(\{[a-z]+="(?:[^"\\]|\\.)*"(?:,[a-z]+="(?:[^"\\]|\\.)*")*\})? (-?[0-9.]+)',
                             line)
            self.assertIsNotNone(m, line)
            self.assertIn(m.group(1), families, line)
        for name in ["tarnpoll_watch_players", "tarnpoll_watch_servers", "tarnpoll_watch_master_up",
                     "tarnpoll_watch_last_cycle_duration_seconds", "tarnpoll_watch_last_cycle_age_seconds"]:
            self.assertIn(name, families)
        self.assertIn(b'tarnpoll_watch_players{game="UT2004"} ', body)
        self.assertIn(b"# TYPE tarnpoll_watch_http_requests_total counter\n", body)
        self.assertIn(b"# TYPE tarnpoll_watch_lost_cycles_total counter\n", body)
        self.assertIn(b'tarnpoll_watch_http_requests_total{route="/metrics",status="200"} ', body)

    def test_the_filter_gives_the_servers_tarnpoll_gets_from_the_master(self):
        if not OPTIONS.client:
            self.skipTest("no --client")
        folder = tempfile.mkdtemp(dir=self.folder.path)
        text = support.cycle_lists(OPTIONS.sample, 2)[1]
        path = os.path.join(folder, "list.txt")
        with open(path, "wb") as f:
            f.write(text)
        db = os.path.join(folder, "one.db")
        with support.tarnpoll_programs.start([OPTIONS.master, "--port", "0", "--servers", path]) as m:
            support.run([OPTIONS.watch, "record", "--once", "--quiet", "--games", "UT2004",
                         "--master", m.address, "--db", db])
            serve = support.Serve(OPTIONS, db)
            try:
                for expression in ["", "players>0", "map=dm-antalus", "mod=TTM", "password=1",
                                   "freeslots>=4 slots<=16", "players>5 players<20 map=CTF-BridgeOfFate",
                                   "mapname=DM-Rankin players=0", "slots>20 password=0 mod=utcomp",
                                   "contry=IT players>10"]:
                    out = support.run([OPTIONS.client, "-x", m.address, "-n", "UT2004", "-f", expression,
                                       "-X", "none", "-q"]).stdout
                    client = {}
                    for line in out.split(b"\n"):
                        if line:
                            address, details = line.split(b" ", 1)
                            parts = details.split(b"\\")
                            fields = dict(zip(parts[1::2], parts[2::2]))
                            client[address.decode()] = fields.get(b"hostname", b"").decode("latin-1")
                    api = serve.api("/api/v1/games/UT2004/servers", filter=expression, limit=1000)
                    ours = {s["address"]: s["name"] for s in api["servers"]}
                    self.assertEqual(ours, client, expression)
            finally:
                serve.stop()

    def test_postgresql_answers_as_sqlite_does(self):
        try:
            cluster = support.PgCluster()
        except support.NoPostgreSQL as error:
            self.skipTest(str(error))
        try:
            lists = support.cycle_lists(OPTIONS.sample, 3)
            dbs = [os.path.join(self.folder.path, "same.db"), cluster.conninfo]
            for k, text in enumerate(lists):
                path = os.path.join(self.folder.path, "same-%d.txt" % k)
                with open(path, "wb") as f:
                    f.write(text)
                with support.tarnpoll_programs.start([OPTIONS.master, "--port", "0", "--servers", path]) as m:
                    for db in dbs:
                        support.run([OPTIONS.watch, "record", "--once", "--quiet", "--games", "UT2004,Q3",
                                     "--master", m.address, "--db", db])
            servers = [support.Serve(OPTIONS, db) for db in dbs]
            try:
                def strip(value):
                    if isinstance(value, dict):
                        return {k: strip(v) for k, v in value.items()
                                if k not in ("since", "first_seen", "listed", "time", "now", "last_listed",
                                             "first_listed", "from", "last_seen", "until")}
                    if isinstance(value, list):
                        return [strip(v) for v in value]
                    return value
                for path, params in [("/api/v1/games/UT2004/servers", {"filter": "players>0", "limit": 1000}),
                                     ("/api/v1/games/UT2004/servers", {"q": "the", "sort": "name"}),
                                     ("/api/v1/games/Q3/servers", {"sort": "map", "order": "desc"}),
                                     ("/api/v1/games/UT2004/servers/192.0.2.251:7777", {})]:
                    answers = [strip(s.api(path, **params)) for s in servers]
                    self.assertEqual(answers[0], answers[1], path)
                totals = [s.api("/api/v1/games/UT2004/history", step=3600)["players"] for s in servers]
                self.assertEqual([p for p in totals[0] if p is not None], [p for p in totals[1] if p is not None])
                status, _, body = servers[1].get("/metrics")
                self.assertEqual(status, 200)
                self.assertIn(b'tarnpoll_watch_players{game="UT2004"} ', body)
            finally:
                for s in servers:
                    s.stop()
        finally:
            cluster.stop()

    def test_record_serve_serves_while_it_records(self):
        folder = tempfile.mkdtemp(dir=self.folder.path)
        path = os.path.join(folder, "list.txt")
        with open(path, "wb") as f:
            f.write(support.cycle_lists(OPTIONS.sample, 1)[0])
        db = os.path.join(folder, "live.db")
        with support.tarnpoll_programs.start([OPTIONS.master, "--port", "0", "--servers", path]) as m:
            with support.tarnpoll_programs.start(
                    [OPTIONS.watch, "record", "--serve", "--listen", "127.0.0.1:0", "--every", "1",
                     "--quiet", "--games", "UT2004,Q3",
                     # A master that is down first: an event in the first cycle.
                     "--master", "127.0.0.1:%d" % support.unused_port(),
                     "--master", m.address, "--db", db]) as watch:
                serve = support.Serve.__new__(support.Serve)
                serve.port = watch.port
                serve.base = "http://127.0.0.1:%d" % watch.port
                deadline = time.monotonic() + 60
                while True:
                    games = serve.api("/api/v1/games")["games"]
                    cycles = serve.api("/api/v1/games/UT2004/history", step=1,
                                       **{"from": int(time.time()) - 60})["complete"]
                    if len(games) == 2 and sum(cycles) >= 2:
                        break
                    self.assertLess(time.monotonic(), deadline, games)
                    time.sleep(0.2)
                # The recorder beside it gives it the events of its cycles.
                metrics = serve.get("/metrics")[2].decode()
                appeared = re.search(r'tarnpoll_watch_events_total\{event="master_down"\} (\d+)', metrics)
                self.assertIsNotNone(appeared, metrics)
                self.assertGreater(int(appeared.group(1)), 0)
                self.assertEqual(watch.stop(), 0)


if __name__ == "__main__":
    unittest.main(argv=REST, verbosity=2)
