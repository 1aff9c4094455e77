#!/usr/bin/env python3
"""The bash completion of tarnpoll in an interactive bash on a terminal.

The COMP_WORDS test fixes the words as bash splits them; this one lets a real
bash and readline split them and insert the reply, and reads the command line
back, so that the two agree. Every wait is bounded.
  terminal_completion_test.py --bash COMPLETION_SCRIPT
"""

import argparse
import os
import pty
import select
import signal
import sys
import tempfile
import time

# Typed text (a tab completes) and the command line readline makes of it.
CASES = [
    ("tarnpoll -n SS:TF\t", "tarnpoll -n SS:TFE "),
    ("tarnpoll -n ut2004,cod4\t", "tarnpoll -n ut2004,CoD4 "),
    ("tarnpoll -n 'SS:TF\t", "tarnpoll -n 'SS:TFE' "),
    ("tarnpoll -f country=it\t", "tarnpoll -f country=IT "),
    ("tarnpoll -f players>=1,coun\t", "tarnpoll -f players>=1,country"),
    # A single match inside a quote closes it; the value goes on after it.
    ('tarnpoll -f "players>0 coun\t', 'tarnpoll -f "players>0 country"'),
    ('tarnpoll -f "players>0 country"=it\t', 'tarnpoll -f "players>0 country"=IT '),
    ('tarnpoll -f "players>0 country=U\tK', 'tarnpoll -f "players>0 country=UK'),
    ("tarnpoll -o 5\t", "tarnpoll -o 5 "),
    ("tarnpoll -o ?\t", "tarnpoll -o \\? "),
    ("tarnpoll -o sa\t", "tarnpoll -o saved.kvt "),
    ("tarnpoll -X n\t", "tarnpoll -X none "),
    ("tarnpoll -x master.ex\t", "tarnpoll -x master.example.org "),
    ("tarnpoll --he\t", "tarnpoll --help "),
]

MARK = b"@LINE@"


def read_until(fd, needle, seconds):
    data = b""
    deadline = time.monotonic() + seconds
    while needle not in data:
        left = deadline - time.monotonic()
        if left <= 0:
            raise TimeoutError("waited for %r, got %r" % (needle, data[-300:]))
        ready, _, _ = select.select([fd], [], [], min(left, 0.2))
        if ready:
            try:
                chunk = os.read(fd, 4096)
            except OSError:
                chunk = b""
            if not chunk:
                raise EOFError("bash ended; got %r" % data[-300:])
            data += chunk
    return data


def complete(script, work, typed):
    rc = os.path.join(work, "rc")
    with open(rc, "w") as f:
        f.write("PS1='$ '\n")
        f.write("HOSTFILE=%s/hosts\n" % work)
        f.write("source '%s'\n" % script)
        # Ctrl-X Ctrl-P prints the command line between marks.
        f.write("bind -x '\"\\C-x\\C-p\": printf \"\\n@LINE@%s@LINE@\\n\" \"$READLINE_LINE\"'\n")
        f.write("echo ready\n")
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(work)
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "TERM": "dumb",
               "HOME": work, "INPUTRC": "/dev/null", "LC_ALL": "C"}
        os.execvpe("bash", ["bash", "--noprofile", "--rcfile", rc, "-i"], env)
    try:
        read_until(fd, b"ready", 30)
        os.write(fd, typed.encode())
        # Let readline finish the completion before asking for the line.
        time.sleep(0.3)
        os.write(fd, b"\x18\x10")
        data = read_until(fd, MARK + b"\r\n", 30)
        start = data.rindex(MARK, 0, data.rindex(MARK))
        return data[start + len(MARK):data.rindex(MARK)].decode()
    finally:
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
        os.close(fd)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bash", required=True)
    args = parser.parse_args()
    failures = 0
    with tempfile.TemporaryDirectory(prefix="tarnpoll-terminal") as work:
        with open(os.path.join(work, "hosts"), "w") as f:
            f.write("127.0.0.1 master.example.org\n")
        open(os.path.join(work, "saved.kvt"), "w").close()
        for typed, expected in CASES:
            try:
                got = complete(os.path.abspath(args.bash), work, typed)
            except (TimeoutError, EOFError) as e:
                got = "<%s>" % e
            if got != expected:
                failures += 1
                print("FAIL: typed %r\n  expected %r\n  got      %r" % (typed, expected, got))
    if failures:
        print("%d of %d terminal completions failed" % (failures, len(CASES)))
        return 1
    print("all %d terminal completions passed" % len(CASES))
    return 0


if __name__ == "__main__":
    sys.exit(main())
