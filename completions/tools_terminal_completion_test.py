#!/usr/bin/env python3
"""The bash completion of tarnpoll-master, tarnpoll-json, tarnpoll-watch and
tarnpoll-diff in an interactive bash on a terminal: readline splits the words
(--servers=FILE at its '=', SS:TFE at its ':') and inserts the reply, and the
command line is read back. The terminal is driven as in
terminal_completion_test.py. Every wait is bounded.
  tools_terminal_completion_test.py --master SCRIPT --json SCRIPT --watch SCRIPT --diff SCRIPT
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
    ("watch", "tarnpoll-watch rec\t", "tarnpoll-watch record "),
    ("watch", "tarnpoll-watch record --gam\t", "tarnpoll-watch record --games "),
    ("watch", "tarnpoll-watch record --games ut2004,cod4\t", "tarnpoll-watch record --games ut2004,CoD4 "),
    ("watch", "tarnpoll-watch record --games=SS:TF\t", "tarnpoll-watch record --games=SS:TFE "),
    ("watch", "tarnpoll-watch record --games=al\t", "tarnpoll-watch record --games=all "),
    ("watch", "tarnpoll-watch record --filter country=it\t", "tarnpoll-watch record --filter country=IT "),
    ("watch", "tarnpoll-watch record --filter 'players>0 coun\t",
     "tarnpoll-watch record --filter 'players>0 country'"),
    ("watch", "tarnpoll-watch record --master master.ex\t",
     "tarnpoll-watch record --master master.example.org "),
    ("watch", "tarnpoll-watch status --db=sa\t", "tarnpoll-watch status --db=saved.kvt "),
    ("diff", "tarnpoll-diff --game SS:TS\t", "tarnpoll-diff --game SS:TSE "),
    ("diff", "tarnpoll-diff --game Q3 sa\t", "tarnpoll-diff --game Q3 saved.kvt "),
    ("diff", "tarnpoll-diff --pl\t", "tarnpoll-diff --players-above "),
]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--master", required=True)
    parser.add_argument("--json", required=True)
    parser.add_argument("--watch", required=True)
    parser.add_argument("--diff", required=True)
    args = parser.parse_args()
    scripts = {name: os.path.abspath(getattr(args, name))
               for name in ("master", "json", "watch", "diff")}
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
