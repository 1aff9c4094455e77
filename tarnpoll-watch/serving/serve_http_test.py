#!/usr/bin/env python3
"""tarnpoll-watch serve over HTTP, without a browser: what it answers and
what it refuses (methods, bodies, oversized and slow requests, too many
connections), the headers of every answer, the database left as it was,
the default address, the client's filter language giving the servers that
tarnpoll itself gets from the master for the same filter, PostgreSQL
answering as SQLite does for the same lists, and `record --serve`.
"""

import gzip
import hashlib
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
        self.assertEqual(get[1]["cache-control"], "no-store")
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
        status, headers, body = self.serve.get("/assets/uPlot.esm.js")
        self.assertEqual(status, 200)
        self.assertEqual(headers["content-type"], "text/javascript; charset=utf-8")
        tag = headers["etag"]
        status, headers, body = self.serve.get("/assets/uPlot.esm.js", headers={"If-None-Match": tag})
        self.assertEqual(status, 304)
        self.assertEqual(body, b"")
        status, headers, body = self.serve.get("/assets/uPlot.esm.js", headers={"Accept-Encoding": "gzip"})
        self.assertEqual(headers.get("content-encoding"), "gzip")
        self.assertIn(b"uPlot", gzip.decompress(body))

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
            # Half a request, then nothing: the head's 10 seconds end it.
            "slow": b"GET / HTTP/1.1\r\nHost: x\r\n",
            # A whole request, then nothing: 5 seconds of idle end it.
            "idle": b"GET /api/v1/games HTTP/1.1\r\nHost: x\r\n\r\n",
        }
        threads = [threading.Thread(target=run, args=item) for item in cases.items()]
        for t in threads:
            t.start()
        for t in threads:
            t.join(60)
        for name in ["long", "many", "url"]:
            got, seconds = results[name]
            self.assertFalse(got.startswith(b"HTTP/1.1 200"), name)
            self.assertLess(seconds, 5, name)
        got, seconds = results["slow"]
        self.assertFalse(got.startswith(b"HTTP/1.1 200"))
        self.assertTrue(9 <= seconds < 15, seconds)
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
                # Two served (idle, each holding its worker) and two waiting.
                for _ in range(4):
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
                (["--max-connections", "0"], 2, b"max-connections must be a number from 1 to 1024"),
                (["--listen", "127.0.0.1:%d" % taken], 4, b"cannot listen on 127.0.0.1:%d" % taken),
            ]:
                result = support.run([OPTIONS.watch, "serve", "--db", self.db] + args, check=False)
                self.assertEqual(result.returncode, status, args)
                self.assertIn(says, result.stderr, args)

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
            m = re.fullmatch(r'([a-z_]+)(\{[a-z]+="(?:[^"\\]|\\.)*"\})? (-?[0-9.]+)', line)
            self.assertIsNotNone(m, line)
            self.assertIn(m.group(1), families, line)
        for name in ["tarnpoll_watch_players", "tarnpoll_watch_servers", "tarnpoll_watch_master_up",
                     "tarnpoll_watch_last_cycle_duration_seconds", "tarnpoll_watch_last_cycle_age_seconds"]:
            self.assertIn(name, families)
        self.assertIn(b'tarnpoll_watch_players{game="UT2004"} ', body)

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
                     "--quiet", "--games", "UT2004,Q3", "--master", m.address, "--db", db]) as watch:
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
                self.assertEqual(watch.stop(), 0)


if __name__ == "__main__":
    unittest.main(argv=REST, verbosity=2)
