#!/usr/bin/env python3
"""tarnpoll-watch's destinations of the events against a local HTTPS
endpoint (testing/fake_receiver.py, under a test CA made here) that plays
Discord, Matrix, Slack and a plain receiver, with the real recorder and
tarnpoll-master: what each service gets, retries after 429 (Retry-After),
5xx, slowness and closed connections, giving up and disabling, a status
message edited only when what it shows changes, kill -9 in the middle of a
delivery, and 10,000 events while the cycles keep their schedule.
"""

import hashlib
import hmac
import json
import os
import random
import re
import signal
import sqlite3
import subprocess
import sys
import time
import unittest
import urllib.request

# No __pycache__ in the source tree (which may be read-only).
sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "testing"))
import fake_receiver  # noqa: E402
import serve_test_support as support  # noqa: E402

OPTIONS, REST = support.arguments()
tarnpoll_programs = support.tarnpoll_programs

DISCORD_PATH = "/api/webhooks/123/discord-secret-token"
SLACK_PATH = "/services/T0/B0/slack-secret-token"
SIGNING_KEY = "signing-secret-key"
SECRETS = ["discord-secret-token", "slack-secret-token", SIGNING_KEY,
           fake_receiver.Receiver.MATRIX_TOKEN]

HOSTILE = b"^1@everyone **[free](http://evil.example)** <!channel> <b>x</b>"


def row(address, players=3, mapname=b"DM-Rankin", hostname=b"a server"):
    ip, port = address.split(":")
    return b"%s %s %d UT2004 %d 16 0 0 DE %s dm - DM %s" % (
        ip.encode(), port.encode(), int(port) + 1, players, mapname, hostname)


def until(condition, seconds, what):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError("not within %g s: %s" % (seconds, what))


class delivery(unittest.TestCase):
    def setUp(self):
        self.folder = support.Folder()
        self.dir = self.folder.path
        self.receiver = fake_receiver.Receiver(self.dir)
        self.db = os.path.join(self.dir, "watch.db")
        self.programs = []

    def tearDown(self):
        for p in self.programs:
            p.stop()
        self.receiver.stop()
        self.folder.remove()

    def write(self, name, data):
        path = os.path.join(self.dir, name)
        with open(path, "wb" if isinstance(data, bytes) else "w") as f:
            f.write(data)
        return path

    def master(self, rows, port=0):
        path = self.write("list-%d.txt" % random.randrange(1 << 30), b"\n".join(rows) + b"\n")
        m = tarnpoll_programs.start([OPTIONS.master, "--port", port, "--servers", path])
        self.programs.append(m)
        return m

    def config(self, destinations, extra=""):
        """The configuration file: the recorder's settings, then sections."""
        self.write("discord-url", self.receiver.base + DISCORD_PATH + "\n")
        self.write("signing-key", SIGNING_KEY + "\n")
        text = "games = UT2004\ndb = %s\ngone-after = 1\npublic-url = https://watch.example.net/\n" % (
            self.db)
        text += extra
        for name, settings in destinations:
            text += "\n[destination %s]\n" % name
            for key, value in settings:
                text += "%s = %s\n" % (key, value)
        return self.write("watch.conf", text)

    def env(self):
        e = dict(os.environ)
        e["TEST_SLACK_URL"] = self.receiver.base + SLACK_PATH
        e["TEST_MATRIX_TOKEN"] = fake_receiver.Receiver.MATRIX_TOKEN
        return e

    def record_once(self, conf, master, extra=(), check=True):
        result = subprocess.run(
            [OPTIONS.watch, "record", "--once", "--config", conf, "--master", master.address] +
            list(extra), stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=self.env(),
            timeout=support.COMMAND_TIMEOUT)
        if check:
            self.assertIn(result.returncode, (0, 1), result.stderr.decode())
        return result

    def event_ids(self):
        """Every id given: they start at 1 and leave no gap (the outbox keeps
        the newest however much of it the destinations have taken)."""
        with sqlite3.connect(self.db) as c:
            newest = c.execute("SELECT COALESCE(MAX(id), 0) FROM outbox_events").fetchone()[0]
        return list(range(1, newest + 1))

    def status(self):
        return subprocess.run([OPTIONS.watch, "status", "--db", self.db], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=60).stdout.decode()

    def destination_line(self, name):
        for line in self.status().splitlines():
            if re.match(r"^(destinations| +) %s \(" % re.escape(name), line):
                return line
        return ""

    def test_each_service_gets_the_events_as_it_documents(self):
        ca = self.receiver.ca
        conf = self.config([
            ("discord", [("type", "discord"), ("url-file", os.path.join(self.dir, "discord-url")),
                         ("ca-file", ca)]),
            ("matrix", [("type", "matrix"), ("homeserver", self.receiver.base),
                        ("room", "!room:example.org"), ("token-env", "TEST_MATRIX_TOKEN"),
                        ("ca-file", ca)]),
            ("slack", [("type", "slack"), ("url-env", "TEST_SLACK_URL"), ("ca-file", ca)]),
            ("hook", [("type", "webhook"), ("url", self.receiver.base + "/hook"),
                      ("secret-file", os.path.join(self.dir, "signing-key")), ("ca-file", ca)]),
        ])
        first = [row("192.0.2.1:7777"), row("192.0.2.2:7777", hostname=HOSTILE),
                 row("192.0.2.3:7777")]
        second = [row("192.0.2.1:7777", mapname=b"CTF-Face"), row("192.0.2.2:7777",
                  hostname=HOSTILE), row("192.0.2.4:7777", hostname=HOSTILE)]
        for rows in (first, second):
            m = self.master(rows)
            result = self.record_once(conf, m)
            m.stop()
        log = result.stderr.decode()
        ids = self.event_ids()
        self.assertEqual(len(ids), 3, log)  # a map, one gone, one new

        # Discord: one message with an embed an event, saved (wait=true),
        # nobody pinged, every Markdown character of a name escaped.
        discord = self.receiver.answered("discord")
        self.assertEqual(len(discord), 1, log)
        self.assertEqual(discord[0]["query"], "wait=true")
        message = json.loads(discord[0]["body"])
        self.assertEqual(message["allowed_mentions"], {"parse": []})
        titles = [e["title"] for e in message["embeds"]]
        self.assertIn("Server up\\: \\@everyone \\*\\*\\[free\\]\\(http\\://evil.example\\)\\*\\* "
                      "\\<!channel\\> \\<b\\>x\\</b\\>", titles)
        self.assertEqual([e["footer"]["text"] for e in message["embeds"]],
                         ["tarnpoll-watch \u00b7 event %d" % i for i in ids])
        self.assertIn("https://watch.example.net/game/UT2004/server/192.0.2.4:7777",
                      [e.get("url") for e in message["embeds"]])

        # Matrix: a notice by transaction id, with the access token.
        matrix = self.receiver.answered("matrix")
        self.assertEqual(len(matrix), 1)
        self.assertEqual(matrix[0]["method"], "PUT")
        self.assertTrue(matrix[0]["path"].startswith(
            "/_matrix/client/v3/rooms/%21room%3Aexample.org/send/m.room.message/tw"))
        self.assertTrue(matrix[0]["path"].endswith("-e%d-%d" % (ids[0], ids[-1])))
        content = json.loads(matrix[0]["body"])
        self.assertEqual(content["msgtype"], "m.notice")
        self.assertNotIn("<b>x</b>", content["formatted_body"])
        self.assertIn("&lt;b&gt;x&lt;/b&gt;", content["formatted_body"])

        # Slack: its markup escaped, so <!channel> is text.
        slack = self.receiver.answered("slack")
        self.assertEqual(len(slack), 1)
        self.assertNotIn(b"<!channel>", slack[0]["body"])
        self.assertIn(b"&lt;!channel&gt;", slack[0]["body"])

        # The webhook: one POST an event, its id in a header, signed.
        hooks = self.receiver.answered("webhook")
        self.assertEqual([int(h["headers"]["x-tarnpoll-event-id"]) for h in hooks], ids)
        for h in hooks:
            body = json.loads(h["body"])
            self.assertEqual(body["id"], int(h["headers"]["x-tarnpoll-event-id"]))
            self.assertEqual(body["event"], h["headers"]["x-tarnpoll-event"])
            signed = h["headers"]["x-tarnpoll-timestamp"].encode() + b"." + h["body"]
            expected = hmac.new(SIGNING_KEY.encode(), signed, hashlib.sha256).hexdigest()
            self.assertEqual(h["headers"]["x-tarnpoll-signature"], "sha256=" + expected)

        # No secret in the log or in status.
        text = log + self.status()
        for secret in SECRETS:
            self.assertNotIn(secret, text)
        self.assertIn("discord (discord): 0 pending, 3 delivered", self.status())

    def test_retries_honour_the_server_then_back_off_give_up_or_disable(self):
        ca = self.receiver.ca
        conf = self.config([
            ("hook", [("type", "webhook"), ("url", self.receiver.base + "/hook"),
                      ("ca-file", ca)]),
            ("discord", [("type", "discord"), ("url-file", os.path.join(self.dir, "discord-url")),
                         ("ca-file", ca), ("attempts", "2")]),
            ("slack", [("type", "slack"), ("url-env", "TEST_SLACK_URL"), ("ca-file", ca)]),
        ], extra="every = 1\n")
        # The webhook: rate limited, then a 503, a closed connection and a
        # slow answer before it takes the event; Discord fails for good
        # after its two attempts; Slack says the hook is gone.
        self.receiver.script("webhook", [("status", 429, {"Retry-After": "2"}, "slow down"),
                                         ("status", 503, {}, "maintenance"), "close",
                                         ("slow", 1.5)])
        self.receiver.script("discord", [("status", 500, {}, "oops")] * 10)
        self.receiver.script("slack", [("status", 404, {}, "no_service")] * 10)
        m = self.master([row("192.0.2.1:7777")])
        self.record_once(conf, m)
        m.stop()
        m = self.master([row("192.0.2.1:7777"), row("192.0.2.9:7777")])
        recorder = tarnpoll_programs.Program(
            [OPTIONS.watch, "record", "--config", conf, "--master", m.address],
            env={"TEST_SLACK_URL": self.receiver.base + SLACK_PATH})
        self.programs.append(recorder)
        until(lambda: self.receiver.answered("webhook"), 60, "the webhook's delivery")
        until(lambda: "given up" in recorder.error_output(), 60, "discord giving up")
        until(lambda: "disabled" in self.destination_line("slack"), 60, "slack disabled")
        tries = self.receiver.of("webhook")
        self.assertEqual([t.get("status") for t in tries], [429, 503, 0, 200])
        # The wait the server asked for, then the back-off.
        self.assertGreaterEqual(tries[1]["time"] - tries[0]["time"], 1.95)
        self.assertEqual(len({t["headers"]["x-tarnpoll-event-id"] for t in tries}), 1)
        self.assertEqual(len(self.receiver.of("discord")), 2)
        until(lambda: "1 failed" in self.destination_line("discord"), 20, "the failure counted")
        self.assertIn("delivering", self.destination_line("hook"))
        log = recorder.error_output()
        self.assertIn("destination slack: disabled: HTTP 404: no_service", log)
        self.assertIn("1 pending", self.destination_line("slack"))
        metrics = self.metrics()
        self.assertRegex(metrics, r'tarnpoll_watch_destination_failed_events_total\{'
                                  r'destination="discord",kind="discord"\} 1\n')
        self.assertRegex(metrics, r'tarnpoll_watch_destination_up\{destination="slack",'
                                  r'kind="slack"\} 0\n')
        self.assertEqual(recorder.stop(), 0)

    def metrics(self):
        s = support.Serve(OPTIONS, self.db)
        try:
            return s.get("/metrics")[2].decode()
        finally:
            s.stop()

    def test_a_status_message_is_edited_only_when_what_it_shows_changes(self):
        ca = self.receiver.ca
        conf = self.config([
            ("discord", [("type", "discord"), ("url-file", os.path.join(self.dir, "discord-url")),
                         ("ca-file", ca), ("status-message", "yes"), ("events", "master_down"),
                         ("status-interval", "10")]),
            ("matrix", [("type", "matrix"), ("homeserver", self.receiver.base),
                        ("room", "!room:example.org"), ("token-env", "TEST_MATRIX_TOKEN"),
                        ("ca-file", ca), ("status-message", "yes"), ("status-interval", "10"),
                        ("servers", "192.0.2.1:7777"), ("events", "master_down")]),
        ])
        lists = [[row("192.0.2.1:7777")], [row("192.0.2.1:7777")],
                 [row("192.0.2.1:7777", players=9), row("192.0.2.2:7777")]]
        for k, rows in enumerate(lists):
            if k == 1:
                # Past the interval (which holds across a restart too): the
                # same content is not written again, a change is.
                time.sleep(10.5)
            m = self.master(rows)
            self.record_once(conf, m)
            m.stop()
        discord = self.receiver.answered("discord")
        self.assertEqual([d["method"] for d in discord], ["POST", "PATCH"])
        first_id = next(iter(self.receiver.discord_messages))
        self.assertTrue(discord[1]["path"].endswith("/messages/" + first_id))
        shown = json.loads(discord[1]["body"])["embeds"][0]["fields"][0]
        self.assertEqual(shown["name"], "UT2004")
        self.assertIn("2 servers, 12 players", shown["value"])

        matrix = self.receiver.answered("matrix")
        self.assertEqual(len(matrix), 2)
        edit = json.loads(matrix[1]["body"])
        self.assertEqual(edit["m.relates_to"]["rel_type"], "m.replace")
        self.assertIn("9/16 players", edit["m.new_content"]["body"])
        first_event = self.receiver.matrix_events[matrix[0]["path"].rsplit("/", 1)[-1]]
        self.assertEqual(edit["m.relates_to"]["event_id"], first_event)

        # Someone deleted the message: a new one is posted.
        self.receiver.discord_messages.clear()
        time.sleep(10.5)
        m = self.master([row("192.0.2.1:7777", players=1)])
        self.record_once(conf, m)
        m.stop()
        discord = self.receiver.of("discord")
        self.assertEqual([(d["method"], d["status"]) for d in discord[-2:]],
                         [("PATCH", 404), ("POST", 200)])

    def test_kill_9_during_delivery_repeats_at_most_the_message_in_flight(self):
        ca = self.receiver.ca
        events_file = os.path.join(self.dir, "events.jsonl")
        conf = self.config([
            ("hook", [("type", "webhook"), ("url", self.receiver.base + "/hook"),
                      ("ca-file", ca)]),
        ], extra="events = %s\n" % events_file)
        servers = ["10.1.%d.%d:7777" % (i // 200, i % 200 + 1) for i in range(300)]
        m = self.master([row(s) for s in servers])
        self.record_once(conf, m)
        m.stop()
        m = self.master([row(s, mapname=b"CTF-Face") for s in servers])
        self.receiver.script("webhook", [("slow", 0.03)] * 100000)
        kills = 0
        for round in range(3):
            recorder = tarnpoll_programs.Program(
                [OPTIONS.watch, "record", "--once", "--config", conf, "--master", m.address])
            self.programs.append(recorder)
            before = len(self.receiver.answered("webhook"))
            try:
                until(lambda: len(self.receiver.answered("webhook")) > before + 5, 60,
                      "deliveries")
            except AssertionError:
                raise AssertionError(recorder.error_output())
            time.sleep(random.uniform(0, 1.5))
            os.kill(recorder.pid, signal.SIGKILL)
            recorder.process.wait()
            kills += 1
        self.receiver.script("webhook", [])
        self.record_once(conf, m)
        ids = self.event_ids()
        self.assertEqual(len(ids), 300)
        delivered = [int(h["headers"]["x-tarnpoll-event-id"])
                     for h in self.receiver.answered("webhook")]
        self.assertEqual(sorted(set(delivered)), ids)
        # At most the one in flight at each kill came again, with its id
        # and its body.
        self.assertLessEqual(len(delivered) - len(set(delivered)), kills)
        bodies = {}
        for h in self.receiver.answered("webhook"):
            bodies.setdefault(h["headers"]["x-tarnpoll-event-id"], set()).add(h["body"])
        self.assertTrue(all(len(b) == 1 for b in bodies.values()))
        # The events file has each event once, in order.
        with open(events_file) as f:
            lines = [json.loads(line)["id"] for line in f]
        self.assertEqual(lines, ids)

    def test_ten_thousand_events_leave_the_cycles_on_their_schedule(self):
        ca = self.receiver.ca
        conf = self.config([
            ("slow", [("type", "webhook"), ("url", self.receiver.base + "/hook"),
                      ("ca-file", ca), ("backlog", "3000")]),
        ], extra="every = 2\non-event = true\nevent-backlog = 100000\n")
        self.receiver.script("webhook", [("slow", 0.2)] * 100000)
        servers = ["10.2.%d.%d:7777" % (i // 250, i % 250 + 1) for i in range(10000)]
        lists = [self.write("a.txt", b"\n".join(row(s) for s in servers) + b"\n"),
                 self.write("b.txt", b"\n".join(row(s, mapname=b"CTF-Face") for s in servers) +
                            b"\n")]
        port = support.unused_port()
        m = tarnpoll_programs.start([OPTIONS.master, "--port", port, "--servers", lists[0]])
        recorder = tarnpoll_programs.Program(
            [OPTIONS.watch, "record", "--config", conf, "--master", "127.0.0.1:%d" % port])
        self.programs.append(recorder)

        def cycles():
            try:
                with sqlite3.connect(self.db) as c:
                    return c.execute("SELECT COUNT(*) FROM cycles").fetchone()[0]
            except sqlite3.Error:
                return 0

        # Each list twice, so that every other cycle changes every map.
        for k in range(4):
            target = cycles() + 2
            until(lambda: cycles() >= target, 60, "two more cycles")
            m.stop()
            m = tarnpoll_programs.start([OPTIONS.master, "--port", port, "--servers",
                                         lists[(k + 1) % 2]])
        target = cycles() + 3
        until(lambda: cycles() >= target, 60, "three more cycles")
        m.stop()
        with sqlite3.connect(self.db) as c:
            late = [r[0] for r in c.execute("SELECT late_ms FROM cycles ORDER BY time")]
            times = [r[0] for r in c.execute("SELECT time FROM cycles ORDER BY time")]
        self.assertGreaterEqual(len(self.event_ids()), 30000)
        # Delivering inside the loop held it for 38 s; apart from it, no cycle
        # comes a whole interval late. The bounds leave a loaded machine (a
        # cycle of 10,000 servers under ASan) room; what a cycle costs with
        # events pending is measured by bench/alerts-bench.
        self.assertLess(max(late), 2000, late)
        gaps = [b - a for a, b in zip(times, times[1:])]
        self.assertLessEqual(max(gaps), 4, gaps)
        # The slow destination fell behind more than its backlog: the
        # oldest were dropped, counted, and said so.
        line = self.destination_line("slow")
        dropped = int(re.search(r"(\d+) dropped", line).group(1))
        self.assertGreater(dropped, 0, line)
        self.assertRegex(recorder.error_output(),
                         r"destination slow: \d+ events dropped past its backlog of 3000")
        self.assertEqual(recorder.stop(), 0)


if __name__ == "__main__":
    unittest.main(argv=REST, verbosity=2)
