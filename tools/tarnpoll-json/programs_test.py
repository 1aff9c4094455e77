#!/usr/bin/env python3
"""tarnpoll-json on what the real client writes about the sample list.

tarnpoll-master serves examples/servers.txt on a free loopback port; the
client's detail lines and list lines go through tarnpoll-json, and every
object is read back with Python's json module (and jq) and compared field by
field with the sample file. Run by CTest with the paths of the programs.
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests",
                                "support"))
# No __pycache__ in the source tree (which may be read-only).
sys.dont_write_bytecode = True
import tarnpoll_programs  # noqa: E402

ARGS = None
MASTER = None
MASTER_ADDRESS = None

# The sample file's fields, in order; the host name runs to the end of the line.
FIELDS = ["address", "port", "hostport", "gamename", "players", "maxplayers", "spectators",
          "password", "country", "map", "gamemode", "mod", "gametype", "hostname"]
BLANKS = b" \t\r\v\f"


def read_sample(path):
    """The servers of the sample file as dicts of bytes, in file order."""
    servers = []
    with open(path, "rb") as f:
        for raw in f.read().split(b"\n"):
            line = raw.strip(BLANKS)
            if not line or line.startswith(b"#"):
                continue
            parts = line.replace(b"\t", b" ").split(None, len(FIELDS) - 1)
            assert len(parts) == len(FIELDS), raw
            server = dict(zip(FIELDS, parts))
            for key in server:
                if server[key] == b"-":
                    server[key] = b""
            servers.append(server)
    return servers


def start_master():
    global MASTER, MASTER_ADDRESS
    MASTER = tarnpoll_programs.start([ARGS.master, "--port", "0", "--servers", ARGS.sample])
    MASTER_ADDRESS = MASTER.address


def stop_master():
    if MASTER is not None:
        MASTER.stop()


def client(*options, cwd=None):
    """Standard output of the client against the master, progress left out."""
    run = subprocess.run([ARGS.client, "-x", MASTER_ADDRESS, "-q", *options], cwd=cwd,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    assert run.returncode == 0, run.stderr
    return run.stdout


def convert(data, expect_status=0):
    """tarnpoll-json on data: the decoded objects and standard error."""
    run = subprocess.run([ARGS.json], input=data, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, timeout=60)
    assert run.returncode == expect_status, (run.returncode, run.stderr)
    # Valid UTF-8 whatever the input bytes, and valid JSON line by line,
    # for Python and for jq alike.
    text = run.stdout.decode("utf-8")
    lines = text.split("\n")
    assert lines[-1] == "", "output does not end in a line feed"
    objects = [json.loads(line) for line in lines[:-1]]
    jq = subprocess.run([ARGS.jq, "-c", "."], input=run.stdout, stdout=subprocess.PIPE,
                        stderr=subprocess.PIPE, timeout=60)
    assert jq.returncode == 0, jq.stderr
    # split, not splitlines: U+0085 and U+001C-U+001E are line breaks to Python.
    assert [json.loads(line) for line in jq.stdout.decode().split("\n")[:-1]] == objects
    return objects, run.stderr.decode("utf-8", "replace")


def crlf(data):
    return data.replace(b"\n", b"\r\n")


class DetailLines(unittest.TestCase):
    def setUp(self):
        self.sample = read_sample(ARGS.sample)

    def test_raw_texts_match_the_sample_field_by_field(self):
        # -C: the texts arrive as the file has them, Latin-1 bytes included.
        output = client("-n", "", "-X", "none", "-C")
        for data in (output, crlf(output)):
            objects, errors = convert(data)
            self.assertEqual(errors, "")
            self.assertEqual(len(objects), len(self.sample))
            by_address = {(o["ip"], o["port"]): o for o in objects}
            self.assertEqual(len(by_address), len(self.sample))
            for server in self.sample:
                key = (server["address"].decode(), int(server["port"]))
                got = by_address[key]
                expected = {
                    "ip": key[0], "port": key[1],
                    "hostport": int(server["hostport"]),
                    "gamename": server["gamename"].decode("latin-1"),
                    "hostname": server["hostname"].decode("latin-1").replace("\\", "/"),
                    "numplayers": int(server["players"]),
                    "maxplayers": int(server["maxplayers"]),
                    "spectators": int(server["spectators"]),
                    "password": int(server["password"]),
                    "mapname": server["map"].decode("latin-1"),
                    "gamemode": server["gamemode"].decode("latin-1"),
                    "gamemod": server["mod"].decode("latin-1"),
                    "gametype": server["gametype"].decode("latin-1"),
                }
                self.assertEqual(got, expected)
                self.assertEqual(list(got), list(expected), "members in the documented order")

    def test_cleaned_texts_match_the_detail_lines(self):
        # Without -C the client cleans the texts; the objects must say what
        # the lines said, read here by splitting at the backslashes.
        output = client("-n", "", "-X", "none")
        objects, errors = convert(output)
        self.assertEqual(errors, "")
        lines = output.decode("ascii").splitlines()
        self.assertEqual(len(objects), len(lines))
        self.assertEqual(len(objects), len(self.sample))
        for line, got in zip(lines, objects):
            address, details = line.split(" ", 1)
            pieces = details.split("\\")[1:]
            fields = dict(zip(pieces[0::2], pieces[1::2]))
            ip, port = address.split(":")
            self.assertEqual((got["ip"], got["port"]), (ip, int(port)))
            for key, value in fields.items():
                self.assertEqual(got[key], int(value) if isinstance(got[key], int) else value)
            for key, value in got.items():
                if key not in fields and key not in ("ip", "port"):
                    self.assertIn(value, ("", 0), key)


    def test_lines_across_reads_are_read_whole(self):
        # Three copies of the whole sample's detail lines: far more than one
        # read of the reader takes, so lines are split between reads.
        output = client("-n", "", "-X", "none", "-C") * 3
        self.assertGreater(len(output), 2 * 65536)
        lines = output.split(b"\n")[:-1]
        objects, errors = convert(output)
        self.assertEqual(errors, "")
        self.assertEqual(len(objects), len(lines))
        self.assertEqual(len(objects), 3 * len(self.sample))
        # A line split at any place is the same line: the first copy's
        # objects come back in the two others.
        third = len(self.sample)
        self.assertEqual(objects[:third], objects[third:2 * third])
        self.assertEqual(objects[:third], objects[2 * third:])


class ListLines(unittest.TestCase):
    def test_every_list_form_gives_ip_and_port(self):
        sample = read_sample(ARGS.sample)
        expected = [{"ip": s["address"].decode(), "port": int(s["port"])}
                    for s in sample if s["gamename"] == b"UT2004"]
        with tempfile.TemporaryDirectory() as work:
            forms = {
                "mode 0": client("-n", "UT2004", cwd=work),
                "mode 5": client("-n", "UT2004", "-o", "5", cwd=work),
            }
            client("-n", "UT2004", "-o", "1", cwd=work)
            with open(os.path.join(work, "UT2004.kvt"), "rb") as f:
                forms["mode 1"] = f.read()
        for name, data in forms.items():
            for variant in (data, crlf(data)):
                objects, errors = convert(variant)
                self.assertEqual(errors, "", name)
                self.assertEqual(sorted(objects, key=lambda o: (o["ip"], o["port"])),
                                 sorted(expected, key=lambda o: (o["ip"], o["port"])), name)


class Bytes(unittest.TestCase):
    def test_every_byte_value_gives_valid_utf8_and_json(self):
        # Every byte but the three the client never leaves in a text.
        text = bytes(b for b in range(256) if b not in b"\\\n\r")
        line = (b"192.0.2.1:7777 \\hostport\\7778\\hostname\\" + text +
                b"\\numplayers\\1\\maxplayers\\2\\password\\0\\mapname\\" + text[::-1])
        for data in (line, line + b"\n", line + b"\r\n"):
            objects, errors = convert(data)
            self.assertEqual(errors, "")
            self.assertEqual(len(objects), 1)
            self.assertEqual(objects[0]["hostname"], text.decode("latin-1"))
            self.assertEqual(objects[0]["mapname"], text[::-1].decode("latin-1"))


class Malformed(unittest.TestCase):
    def test_malformed_lines_are_reported_by_number_and_skipped(self):
        data = (b"192.0.2.1:7777\n"
                b"Gamename:    UT2004\n"
                b"\n"
                b"192.0.2.2:7777 \\hostport\\x\\numplayers\\1\\maxplayers\\2\\password\\0\r\n"
                b"    192.0.2.3   7777\n"
                b"192.0.2.4:99999")
        objects, errors = convert(data, expect_status=1)
        self.assertEqual(objects, [{"ip": "192.0.2.1", "port": 7777},
                                   {"ip": "192.0.2.3", "port": 7777}])
        reported = errors.splitlines()
        self.assertEqual(len(reported), 3, errors)
        for line, number in zip(reported, (2, 4, 6)):
            self.assertTrue(line.startswith("tarnpoll-json: (standard input):%d: " % number),
                            line)

    def test_files_are_named_in_messages_and_a_missing_file_is_status_2(self):
        with tempfile.TemporaryDirectory() as work:
            good = os.path.join(work, "good.txt")
            bad = os.path.join(work, "bad.txt")
            with open(good, "wb") as f:
                f.write(b"192.0.2.1:1\n")
            with open(bad, "wb") as f:
                f.write(b"192.0.2.2:2\nnonsense\n")
            run = subprocess.run([ARGS.json, good, bad], stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, timeout=60)
            self.assertEqual(run.returncode, 1)
            self.assertEqual(run.stdout.decode().splitlines(),
                             ['{"ip":"192.0.2.1","port":1}', '{"ip":"192.0.2.2","port":2}'])
            self.assertTrue(run.stderr.decode().startswith("tarnpoll-json: %s:2: " % bad))
            run = subprocess.run([ARGS.json, good, os.path.join(work, "missing")],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
            self.assertEqual(run.returncode, 2)
            self.assertEqual(run.stdout, b'{"ip":"192.0.2.1","port":1}\n')
            self.assertIn(b"missing", run.stderr)


class Version(unittest.TestCase):
    def test_version_is_the_one_of_the_client_banner(self):
        run = subprocess.run([ARGS.json, "--version"], stdout=subprocess.PIPE, timeout=60)
        self.assertEqual(run.returncode, 0)
        self.assertEqual(run.stdout.decode(), "tarnpoll-json %s\n" % ARGS.version)
        # The build's version text and the client's banner are written in
        # two places; the packages carry the first.
        banner = subprocess.run([ARGS.client, "-h"], stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, timeout=60).stderr.decode()
        self.assertIn("\nTarnpoll %s\n" % ARGS.version, banner)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    for name in ("client", "master", "json", "jq", "sample", "version"):
        parser.add_argument("--" + name, required=True)
    ARGS, rest = parser.parse_known_args()
    start_master()
    try:
        result = unittest.main(argv=[sys.argv[0], "-v", *rest], exit=False).result
    finally:
        stop_master()
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
