"""What the tests of `tarnpoll-watch serve` share (serve_http_test.py,
serve_browser_test.py): the programs, a database that the recorder filled
from tarnpoll-master lists over many cycles, a database with a generated
month, a started `serve`, and plain HTTP. Standard library only; the
programs are started and stopped by their ids (tests/support/
tarnpoll_programs.py).
"""

import argparse
import http.client
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "support"))
import tarnpoll_programs  # noqa: E402

# Every wait of these tests has a limit.
COMMAND_TIMEOUT = 120

# Hostile rows for the master's server file: texts that break markup,
# attributes, titles and scripts, a line separator (U+2028 as UTF-8), zero
# and high bytes. None of them may become markup or run; each must be shown
# as the text the API gives.
HOSTILE_ROWS = [
    b"192.0.2.250 7777 7778 UT2004 3 16 0 0 DE <svg/onload=window.__pwned=1> dm - DM "
    b"<script>window.__pwned=1</script>\"'><img src=x onerror=window.__pwned=1></title>",
    b"192.0.2.251 7777 7778 UT2004 1 16 0 0 DE DM-\xe9\x01\x7f dm - DM "
    b"Line\xe2\x80\xa8Sep\xe2\x80\xa9 zero\x00byte \xff\xfe\xc0 high ^1red^7 \x1b[31mesc",
    b"192.0.2.252 7777 7778 UT2004 2 16 0 0 DE \"onmouseover=\"window.__pwned=1 dm - DM "
    b"' onfocus='window.__pwned=1' autofocus x=' &lt;b&gt;not bold&lt;/b&gt; ${alert(1)}",
]


def arguments(extra=None):
    """The programs' paths from the command line (set by CMake)."""
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--watch", required=True)
    parser.add_argument("--master", required=True)
    parser.add_argument("--generator", required=True)
    parser.add_argument("--client")
    parser.add_argument("--sample", required=True)
    if extra:
        extra(parser)
    options, rest = parser.parse_known_args()
    return options, [sys.argv[0]] + rest


def unused_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def run(argv, cwd=None, check=True):
    result = subprocess.run([str(a) for a in argv], cwd=cwd, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, timeout=COMMAND_TIMEOUT)
    if check and result.returncode != 0:
        raise AssertionError("%s: exit status %d\n%s" % (argv, result.returncode,
                                                          result.stderr.decode("utf-8", "replace")))
    return result


def sample_rows(sample, games=(b"UT2004", b"Q3")):
    rows = []
    with open(sample, "rb") as f:
        for line in f.read().split(b"\n"):
            fields = line.split()
            if len(fields) >= 14 and not line.startswith(b"#") and fields[3] in games:
                rows.append(line)
    return rows


def cycle_lists(sample, cycles=10):
    """The server files of the recorded cycles, None for a cycle without a
    master. From the sample list: players that change, a server that
    changes its map, one that goes away (gone after three lists), one that
    comes, and the hostile rows throughout."""
    base = sample_rows(sample)
    lists = []
    for k in range(cycles):
        if k == 6:
            lists.append(None)
            continue
        rows = []
        for j, line in enumerate(base):
            fields = line.split(None, 13)
            if j == 7 and k >= 4:
                continue
            if j % 3 == 0:
                most = int(fields[5])
                fields[4] = str((int(fields[4]) + k * (j + 1)) % (most + 1)).encode()
            if j == 5 and k >= 3:
                fields[9] = b"DM-Changed"
            rows.append(b" ".join(fields))
        if k >= 2:
            rows.append(b"198.51.100.77 7777 7778 UT2004 4 12 0 0 NL DM-Newcomer dm - DM A new server")
        rows.extend(HOSTILE_ROWS)
        lists.append(b"\n".join(rows) + b"\n")
    return lists


def record_cycles(options, folder, cycles=10):
    """A database the recorder filled, one `record --once` a cycle, each from
    a master started on its list. Returns its path."""
    db = os.path.join(folder, "recorded.db")
    for k, text in enumerate(cycle_lists(options.sample, cycles)):
        if text is None:
            # Nobody listens there: an outage, stored as one (status 1).
            result = run([options.watch, "record", "--once", "--quiet", "--games", "UT2004,Q3",
                          "--master", "127.0.0.1:%d" % unused_port(), "--db", db], check=False)
            assert result.returncode == 1, result.stderr
            continue
        path = os.path.join(folder, "list-%d.txt" % k)
        with open(path, "wb") as f:
            f.write(text)
        with tarnpoll_programs.start([options.master, "--port", "0", "--servers", path]) as m:
            run([options.watch, "record", "--once", "--quiet", "--games", "UT2004,Q3",
                 "--master", m.address, "--db", db])
    return db


def month_database(options, folder, games=3, servers=300):
    db = os.path.join(folder, "month.db")
    run([options.generator, "--db", db, "--games", games, "--servers", servers, "--days", 31])
    return db


def record_one(options, folder, db, text, games="UT2004,Q3"):
    """One more cycle into db, from a master started on the list text."""
    path = os.path.join(folder, "one-more.txt")
    with open(path, "wb") as f:
        f.write(text)
    with tarnpoll_programs.start([options.master, "--port", "0", "--servers", path]) as m:
        run([options.watch, "record", "--once", "--quiet", "--games", games, "--master", m.address,
             "--db", db])


class Serve:
    """`tarnpoll-watch serve` on db and a free port of 127.0.0.1 (or port)."""

    def __init__(self, options, db, extra=(), port=0):
        self.options, self.db, self.extra = options, db, list(extra)
        self.program = tarnpoll_programs.start(
            [options.watch, "serve", "--db", db, "--listen", "127.0.0.1:%d" % port] + self.extra)
        self.port = self.program.port
        self.base = "http://127.0.0.1:%d" % self.port

    def restart(self):
        """Stopped, then started again on the same port."""
        self.stop()
        self.program = tarnpoll_programs.start(
            [self.options.watch, "serve", "--db", self.db, "--listen",
             "127.0.0.1:%d" % self.port] + self.extra)

    def url(self, path):
        return self.base + path

    def get(self, path, method="GET", headers=None):
        """status, headers (a dict of lower-case names) and body bytes."""
        c = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        try:
            c.request(method, path, headers=headers or {})
            r = c.getresponse()
            return r.status, {k.lower(): v for k, v in r.getheaders()}, r.read()
        finally:
            c.close()

    def api(self, path, **params):
        query = urllib.parse.urlencode({k: v for k, v in params.items() if v is not None})
        status, _, body = self.get(path + ("?" + query if query else ""))
        if status != 200:
            raise AssertionError("%s?%s: %d %s" % (path, query, status, body))
        return json.loads(body)

    def stop(self):
        return self.program.stop()


class NoPostgreSQL(Exception):
    """No PostgreSQL server programs on this machine."""


class PgCluster:
    """A throw-away PostgreSQL server on a Unix socket of a temporary folder
    (as root it runs as nobody, since PostgreSQL refuses root)."""

    def __init__(self, settings=()):
        root = "/usr/lib/postgresql"
        versions = sorted((d for d in (os.listdir(root) if os.path.isdir(root) else [])
                           if os.path.exists("%s/%s/bin/initdb" % (root, d))),
                          key=lambda d: [int(x) for x in d.split(".") if x.isdigit()])
        if not versions:
            raise NoPostgreSQL("no PostgreSQL server programs (/usr/lib/postgresql/*/bin)")
        bindir = "/usr/lib/postgresql/%s/bin" % versions[-1]
        self.dir = tempfile.mkdtemp(prefix="tarnpoll-pg.")
        prefix = []
        if os.geteuid() == 0:
            os.chown(self.dir, 65534, 65534)
            os.chmod(self.dir, 0o755)
            prefix = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"]
        run(prefix + [bindir + "/initdb", "-D", self.dir + "/data", "-U", "tarnpoll", "-A",
                              "trust", "-E", "UTF8", "--locale=C", "--no-sync"], cwd=self.dir)
        self.log = open(os.path.join(self.dir, "server.log"), "wb")
        self.server = subprocess.Popen(
            prefix + [bindir + "/postgres", "-D", self.dir + "/data", "-k", self.dir, "-p", "5432",
                      "-c", "listen_addresses=", "-c", "fsync=off"] + list(settings),
            cwd=self.dir, stdout=self.log, stderr=self.log)
        deadline = time.monotonic() + 60
        while not os.path.exists(os.path.join(self.dir, ".s.PGSQL.5432")):
            if time.monotonic() > deadline or self.server.poll() is not None:
                self.stop()
                raise AssertionError("PostgreSQL did not start")
            time.sleep(0.05)
        time.sleep(0.2)
        self.conninfo = "host=%s port=5432 user=tarnpoll dbname=postgres" % self.dir

    def stop(self):
        if self.server.poll() is None:
            self.server.send_signal(signal.SIGINT)
            try:
                self.server.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.server.kill()
                self.server.wait()
        self.log.close()
        subprocess.run(["rm", "-rf", self.dir], check=False)


class Folder:
    """A temporary folder, removed at the end."""

    def __init__(self):
        self.path = tempfile.mkdtemp(prefix="tarnpoll-serve-test.")

    def remove(self):
        shutil.rmtree(self.path, ignore_errors=True)
