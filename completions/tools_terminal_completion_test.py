#!/usr/bin/env python3
"""The bash completion of tarnpoll-master and tarnpoll-json in an interactive
bash on a terminal: readline splits the words (--servers=FILE at its '=')
and inserts the reply, and the command line is read back. The terminal is
driven as in terminal_completion_test.py. Every wait is bounded.
  tools_terminal_completion_test.py --master SCRIPT --json SCRIPT
"""

import argparse
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from terminal_completion_test import complete  # noqa: E402

# (which script, typed text (a tab completes), the command line made of it)
CASES = [
    ("master", "tarnpoll-master --ser\t", "tarnpoll-master --servers="),
    ("master", "tarnpoll-master --servers=sa\t", "tarnpoll-master --servers=saved.kvt "),
    ("master", "tarnpoll-master --servers sa\t", "tarnpoll-master --servers saved.kvt "),
    ("master", "tarnpoll-master --lo\t", "tarnpoll-master --log "),
    ("master", "tarnpoll-master --scramble=\t2", "tarnpoll-master --scramble=2"),
    ("master", "tarnpoll-master --port 0 --idle\t", "tarnpoll-master --port 0 --idle-wait="),
    ("json", "tarnpoll-json sa\t", "tarnpoll-json saved.kvt "),
    ("json", "tarnpoll-json --ver\t", "tarnpoll-json --version "),
]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--master", required=True)
    parser.add_argument("--json", required=True)
    args = parser.parse_args()
    scripts = {"master": os.path.abspath(args.master), "json": os.path.abspath(args.json)}
    failures = 0
    with tempfile.TemporaryDirectory(prefix="tarnpoll-tools-terminal") as work:
        with open(os.path.join(work, "hosts"), "w") as f:
            f.write("127.0.0.1 master.example.org\n")
        open(os.path.join(work, "saved.kvt"), "w").close()
        for which, typed, expected in CASES:
            try:
                got = complete(scripts[which], work, typed)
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
