"""A local HTTPS endpoint that plays the services tarnpoll-watch's
destinations post to (delivery_test.py, bench/alerts-bench): Discord's
webhooks (a message, ?wait=true, its edit), Matrix's client-server API (a
room message by transaction id, the same event for the same id), Slack's
incoming webhooks and a plain receiver, on 127.0.0.1 and a free port, under
a certificate of a test CA made here with openssl.

Every request is recorded (method, path, headers, body, time). What it
answers can be scripted per kind of path: a list of steps taken one a
request, each "ok", ("status", CODE, HEADERS, BODY), ("slow", SECONDS) (then
ok) or "close" (the connection closed without an answer). Standard library
only.
"""

import http.server
import json
import os
import socket
import ssl
import subprocess
import threading
import time
import urllib.parse


def make_ca(folder):
    """A CA and a certificate for 127.0.0.1 signed by it, made with openssl
    in folder: (ca.pem, cert.pem, key.pem)."""
    ca_key = os.path.join(folder, "ca-key.pem")
    ca = os.path.join(folder, "ca.pem")
    key = os.path.join(folder, "key.pem")
    request = os.path.join(folder, "request.pem")
    cert = os.path.join(folder, "cert.pem")
    extensions = os.path.join(folder, "extensions.cnf")
    with open(extensions, "w") as f:
        f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")

    def openssl(*args):
        subprocess.run(["openssl"] + list(args), check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, timeout=60)

    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key, "-out", ca,
            "-days", "2", "-subj", "/CN=tarnpoll-watch test CA")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", request, "-subj",
            "/CN=127.0.0.1")
    openssl("x509", "-req", "-in", request, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial",
            "-out", cert, "-days", "2", "-extfile", extensions)
    return ca, cert, key


def kind_of(path):
    if path.startswith("/api/webhooks/"):
        return "discord"
    if path.startswith("/_matrix/"):
        return "matrix"
    if path.startswith("/services/"):
        return "slack"
    return "webhook"


class Receiver:
    """The endpoint, serving on threads of its own until stop()."""

    MATRIX_TOKEN = "syt_test_token"

    def __init__(self, folder):
        self.ca, cert, key = make_ca(folder)
        self.requests = []
        self.scripts = {}  # kind -> list of steps
        self.lock = threading.Lock()
        self.discord_messages = {}  # id -> the last body posted or patched
        self.matrix_events = {}  # txn id -> event id
        self._next_id = 1000
        receiver = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"
            # The headers and the body go out in two writes: without this,
            # the client's delayed ACK holds every answer up by 40 ms.
            disable_nagle_algorithm = True

            def log_message(self, *args):
                pass

            def handle_one(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length) if length else b""
                receiver.answer(self, body)

            do_POST = do_PUT = do_PATCH = handle_one

        class Server(http.server.ThreadingHTTPServer):
            daemon_threads = True

            def handle_error(self, request, client_address):
                pass  # a client gone in the middle (killed, or it gave up)

        self.server = Server(("127.0.0.1", 0), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        self.port = self.server.server_address[1]
        self.base = "https://127.0.0.1:%d" % self.port
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def script(self, kind, steps):
        with self.lock:
            self.scripts[kind] = list(steps)

    def of(self, kind):
        with self.lock:
            return [r for r in self.requests if r["kind"] == kind]

    def answered(self, kind):
        """The requests of kind that were answered 2xx."""
        return [r for r in self.of(kind) if 200 <= r.get("status", 0) < 300]

    def _take_step(self, kind):
        with self.lock:
            steps = self.scripts.get(kind)
            return steps.pop(0) if steps else "ok"

    def _new_id(self):
        with self.lock:
            self._next_id += 1
            return self._next_id

    def answer(self, handler, body):
        parsed = urllib.parse.urlsplit(handler.path)
        kind = kind_of(parsed.path)
        record = {"kind": kind, "method": handler.command, "path": parsed.path,
                  "query": parsed.query, "headers": {k.lower(): v for k, v in handler.headers.items()},
                  "body": body, "time": time.monotonic()}
        with self.lock:
            self.requests.append(record)
        step = self._take_step(kind)
        if step == "close":
            record["status"] = 0
            handler.close_connection = True
            try:
                handler.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            return
        if isinstance(step, tuple) and step[0] == "slow":
            time.sleep(step[1])
            step = "ok"
        if isinstance(step, tuple) and step[0] == "status":
            _, code, headers, text = step
            self._send(handler, record, code, text.encode() if isinstance(text, str) else text,
                       headers)
            return
        code, text = self._service(kind, handler, parsed, body)
        self._send(handler, record, code, text)

    def _service(self, kind, handler, parsed, body):
        if kind == "discord":
            parts = parsed.path.split("/")
            if handler.command == "PATCH" and len(parts) >= 7 and parts[5] == "messages":
                message = parts[6]
                if message not in self.discord_messages:
                    return 404, b'{"message": "Unknown Message", "code": 10008}'
                self.discord_messages[message] = json.loads(body)
                return 200, json.dumps({"id": message}).encode()
            message = str(self._new_id())
            self.discord_messages[message] = json.loads(body)
            if "wait=true" not in parsed.query:
                return 204, b""
            return 200, json.dumps({"id": message, "channel_id": "1"}).encode()
        if kind == "matrix":
            if handler.headers.get("Authorization") != "Bearer " + self.MATRIX_TOKEN:
                return 401, b'{"errcode": "M_UNKNOWN_TOKEN", "error": "Invalid access token"}'
            txn = parsed.path.rsplit("/", 1)[-1]
            with self.lock:
                if txn not in self.matrix_events:
                    self._next_id += 1
                    self.matrix_events[txn] = "$event%d:example.org" % self._next_id
                event = self.matrix_events[txn]
            return 200, json.dumps({"event_id": event}).encode()
        if kind == "slack":
            return 200, b"ok"
        return 200, b'{"ok": true}'

    def _send(self, handler, record, code, text, headers=None):
        record["status"] = code
        handler.send_response(code)
        for name, value in (headers or {}).items():
            handler.send_header(name, value)
        if code != 204:
            handler.send_header("Content-Type", "application/json")
            handler.send_header("Content-Length", str(len(text)))
        handler.end_headers()
        if code != 204:
            handler.wfile.write(text)

    def stop(self):
        self.server.shutdown()
        self.server.server_close()
        self.thread.join(timeout=10)
