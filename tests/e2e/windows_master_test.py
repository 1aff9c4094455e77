#!/usr/bin/env python3
"""tarnpoll-master.exe, the Windows build of the master, under Wine.

Each run starts the master through scripts/wine-run on a free loopback port,
queries it with the Windows client (tarnpoll.exe, under Wine too) and with
the Linux client, and stops it: by Ctrl-C (Wine turns SIGINT into the
console's Ctrl-C) or by --max-connections. Every wait is bounded; a master
left running is killed by its process id.
  windows_master_test.py --wine-run SCRIPT --master-exe EXE --client-exe EXE
                         --client LINUX_CLIENT --sample servers.txt
"""

import argparse
import os
import selectors
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

ARGS = None
START_WAIT = 120
RUN_WAIT = 120


class Master:
    def __init__(self, *args):
        self.err = tempfile.NamedTemporaryFile(prefix="tarnpoll-master-exe", delete=False)
        self.process = subprocess.Popen([ARGS.wine_run, ARGS.master_exe, "--port", "0", *args],
                                        stdout=subprocess.PIPE, stderr=self.err)
        line = b""
        selector = selectors.DefaultSelector()
        selector.register(self.process.stdout, selectors.EVENT_READ)
        deadline = time.monotonic() + START_WAIT
        while not line.endswith(b"\n") and time.monotonic() < deadline:
            if selector.select(timeout=0.5):
                chunk = os.read(self.process.stdout.fileno(), 64)
                if not chunk:
                    break
                line += chunk
        selector.close()
        # The Windows build ends its lines in CR LF.
        if not line.endswith(b"\r\n") or not line.strip().isdigit():
            self.close()
            raise AssertionError("no port line: %r, %s" % (line, self.stderr()))
        self.port = int(line)
        self.address = "127.0.0.1:%d" % self.port

    def stderr(self):
        self.err.flush()
        with open(self.err.name, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def wait(self):
        try:
            return self.process.wait(timeout=RUN_WAIT)
        except subprocess.TimeoutExpired:
            self.kill()
            raise

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait(timeout=30)

    def close(self):
        self.kill()
        self.process.stdout.close()
        self.err.close()
        if os.path.exists(self.err.name):
            os.unlink(self.err.name)


def linux_client(*options):
    run = subprocess.run([ARGS.client, *options], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         timeout=RUN_WAIT)
    return run.returncode, run.stdout.decode("latin-1")


def windows_client(*options):
    run = subprocess.run([ARGS.wine_run, ARGS.client_exe, *options], stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, timeout=RUN_WAIT)
    return run.returncode, run.stdout.decode("latin-1").replace("\r\n", "\n")


def sample_lines(game):
    """The ip:port lines of the sample servers of game (every game for "")."""
    lines = []
    with open(ARGS.sample, "rb") as f:
        for raw in f.read().split(b"\n"):
            fields = raw.split()
            if len(fields) < 14 or fields[0].startswith(b"#"):
                continue
            if game == "" or fields[3].decode() == game:
                lines.append("%s:%s" % (fields[0].decode(), fields[1].decode()))
    return sorted(lines)


class MasterExe(unittest.TestCase):
    def test_both_clients_get_every_list_and_ctrl_c_stops_it(self):
        master = Master("--servers", ARGS.sample, "--log")
        try:
            for client in (linux_client, windows_client):
                for game in ("UT2004", "", "SoF2"):
                    status, out = client("-x", master.address, "-n", game, "-o", "5", "-q")
                    self.assertEqual(status, 0, (client.__name__, game))
                    self.assertEqual(sorted(out.splitlines()), sample_lines(game),
                                     (client.__name__, game))
                # Filtered: built by a reply thread, which wakes the loop
                # through its socket.
                status, out = client("-x", master.address, "-n", "CoD4,UT2004", "-f",
                                     "players>=0", "-o", "5", "-q")
                self.assertEqual(status, 0, client.__name__)
                self.assertEqual(sorted(out.splitlines()),
                                 sorted(sample_lines("CoD4") + sample_lines("UT2004")))
            # Ctrl-C: what Wine makes of SIGINT for a console program.
            master.process.send_signal(signal.SIGINT)
            self.assertEqual(master.wait(), 0)
            log = master.stderr().replace("\r\n", "\n")
            self.assertEqual(log.count(" request kind=query "), 2 * (3 + 2), log)
            self.assertIn("tarnpoll-master: SIGINT, stopping (0 replies in flight)\n", log)
            self.assertIn("tarnpoll-master: stopped after ", log)
        finally:
            master.close()

    def test_a_compressed_list_the_waits_and_the_end_after_max_connections(self):
        master = Master("--generate", "10000", "--game", "Q3", "--first-byte-wait", "0.5",
                        "--max-connections", "3")
        try:
            # A connection that sends nothing is closed after its wait.
            with socket.create_connection(("127.0.0.1", master.port), timeout=30) as silent:
                silent.settimeout(30)
                self.assertEqual(silent.recv(16), b"")
            for client in (linux_client, windows_client):
                status, out = client("-x", master.address, "-n", "Q3", "-o", "5", "-q")
                self.assertEqual(status, 0, client.__name__)
                self.assertEqual(len(set(out.splitlines())), 10000, client.__name__)
            self.assertEqual(master.wait(), 0)
            log = master.stderr().replace("\r\n", "\n")
            self.assertIn("tarnpoll-master: no request for 0.5 s; connection closed\n", log)
        finally:
            master.close()

    def test_a_port_in_use_and_a_bad_option(self):
        master = Master("--generate", "5")
        try:
            run = subprocess.run([ARGS.wine_run, ARGS.master_exe, "--generate", "5", "--port",
                                  str(master.port)], stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, timeout=RUN_WAIT)
            self.assertEqual(run.returncode, 1, run.stderr)
            # In words, as the Linux build says it, never "error 10048".
            self.assertEqual(run.stderr, b"Error: cannot listen on 127.0.0.1:%d: "
                                         b"Address already in use\r\n" % master.port)
        finally:
            master.close()
        run = subprocess.run([ARGS.wine_run, ARGS.master_exe, "--generate", "5", "--workers", "1"],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=RUN_WAIT)
        self.assertEqual(run.returncode, 2)
        self.assertEqual(run.stderr, b"Error: --workers needs a whole number from 2 to 64, not '1'"
                                     b"\r\nUse --help for the options.\r\n")


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    for name in ("--wine-run", "--master-exe", "--client-exe", "--client", "--sample"):
        parser.add_argument(name, required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], "-v", *rest])


if __name__ == "__main__":
    main()
