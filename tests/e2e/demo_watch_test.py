#!/usr/bin/env python3
"""make demo-watch as a new user runs it: scripts/demo-watch on this
build's programs (TARNPOLL_BUILD_DIR), in a process group of its own as a
terminal would start it.

The page's address comes on standard output; the game's 1-hour range, as
the API gives it to the page, reaches a point recorded after the start from
a line that goes on from the generated month (two neighbouring points with
numbers); the same line is drawn in headless Chromium (skipped without
Chromium, chromedriver or selenium); and Ctrl-C, a real SIGINT to the
whole process group, ends the script and leaves none of the processes it
started behind (found by a mark in their environment, whatever session
they moved to). Every wait has a limit; the time to a drawn line is printed.
"""

import argparse
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.request

sys.dont_write_bytecode = True

# The brief's promise to a new user: a line within two minutes.
LINE_SECONDS = 120
START_SECONDS = 120
STOP_SECONDS = 30


def arguments():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--script", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--chromium", default=os.environ.get("TARNPOLL_CHROMIUM", ""))
    parser.add_argument("--chromedriver", default=os.environ.get("TARNPOLL_CHROMEDRIVER", ""))
    return parser.parse_args()


def marked_processes(mark):
    """The ids of the live processes whose environment holds mark: every
    process the demo started, whatever session or parent it has now."""
    found = []
    needle = ("TARNPOLL_DEMO_TEST_MARK=%s" % mark).encode()
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/environ" % name, "rb") as f:
                environment = f.read().split(b"\0")
            with open("/proc/%s/stat" % name, "rb") as f:
                stat = f.read()
        except OSError:
            continue
        if needle in environment and stat[stat.rindex(b")") + 2:][:1] != b"Z":
            found.append(int(name))
    return found


def fetch(url):
    with urllib.request.urlopen(url, timeout=30) as r:
        return json.load(r)


def live_segment(series, newest):
    """Whether the newest two points with numbers are neighbours and the
    newer one holds the cycle at time newest."""
    times, players, step = series["time"], series["players"], series["step"]
    numbered = [i for i, p in enumerate(players) if p is not None]
    if len(numbered) < 2:
        return False
    last, before = numbered[-1], numbered[-2]
    return last == before + 1 and times[last] <= newest < times[last] + step


def live_cycle(base, started):
    """The time of UT2004's newest cycle when it was recorded after started
    with numbers, else None."""
    newest = fetch(base + "api/v1/games/UT2004")["game"]["newest"]
    if newest and newest["time"] >= int(started) and newest["outcome"] == "ok":
        return newest["time"]
    return None


def browser_line(base, newest):
    """The chart's own data in Chromium: None when it can't run here, else
    whether its line reaches the cycle at time newest."""
    chromium = OPTIONS.chromium or shutil.which("chromium") or shutil.which("chromium-browser")
    chromedriver = OPTIONS.chromedriver or shutil.which("chromedriver")
    try:
        from selenium import webdriver
        from selenium.webdriver.chrome.options import Options
        from selenium.webdriver.chrome.service import Service
        from selenium.webdriver.support.ui import WebDriverWait
    except ImportError:
        return None
    if not chromium or not chromedriver:
        return None
    profile = tempfile.mkdtemp(prefix="tarnpoll-chromium.")
    o = Options()
    o.binary_location = chromium
    for a in ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
              "--disable-component-update", "--disable-sync", "--user-data-dir=" + profile]:
        o.add_argument(a)
    if os.geteuid() == 0:
        o.add_argument("--no-sandbox")
    o.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    driver = webdriver.Chrome(service=Service(chromedriver), options=o)
    try:
        driver.set_page_load_timeout(60)
        driver.get(base + "game/UT2004?range=1h")
        WebDriverWait(driver, 60, poll_frequency=0.05).until(
            lambda d: d.execute_script("return document.body && document.body.dataset.ready") == "true")
        data = driver.execute_script(
            "const c = document.querySelector('#chart [data-chart=players]').tarnpollChart;"
            "return c.data.map(series => Array.from(series));")
        errors = [e["message"] for e in driver.get_log("browser") if e["level"] == "SEVERE"]
        if errors:
            raise AssertionError("console errors: %s" % errors)
        times, players = data[0], data[1]
        step = times[1] - times[0] if len(times) > 1 else 60
        return live_segment({"time": times, "players": players, "step": step}, newest)
    finally:
        driver.quit()
        shutil.rmtree(profile, ignore_errors=True)


def main():
    mark = "%d-%d" % (os.getpid(), time.time_ns())
    environment = dict(os.environ, TARNPOLL_BUILD_DIR=OPTIONS.build, TARNPOLL_DEMO_TEST_MARK=mark)
    out = tempfile.TemporaryFile()
    started = time.time()
    # As from a terminal: a session and process group of its own, SIGINT
    # at its default (a test runner may have it ignored, and bash then
    # could not catch it).
    demo = subprocess.Popen([OPTIONS.script], stdin=subprocess.DEVNULL, stdout=out,
                            stderr=subprocess.STDOUT, env=environment, start_new_session=True,
                            preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
    failures = []
    try:
        base = None
        deadline = time.monotonic() + START_SECONDS
        while base is None and time.monotonic() < deadline and demo.poll() is None:
            out.seek(0)
            text = out.read().decode("utf-8", "replace")
            found = re.search(r"^    (http://127\.0\.0\.1:\d+/)$", text, re.M)
            base = found.group(1) if found else None
            time.sleep(0.05)
        if base is None:
            out.seek(0)
            raise AssertionError("no address from the demo:\n" + out.read().decode("utf-8", "replace"))
        print("address after %.1f s: %s" % (time.time() - started, base))

        deadline = time.monotonic() + LINE_SECONDS
        newest = None
        while True:
            newest = live_cycle(base, started)
            series = fetch(base + "api/v1/games/UT2004/history?range=1h")
            if newest is not None and live_segment(series, newest):
                print("a live point on the 1-hour line after %.1f s" % (time.time() - started))
                break
            if time.monotonic() >= deadline:
                failures.append("no live point on the 1-hour line in %d s: %s" %
                                (LINE_SECONDS, json.dumps(series)[-600:]))
                break
            time.sleep(0.5)
        overview = fetch(base + "api/v1/games")
        names = sorted(g["name"] for g in overview["games"])
        if names != ["BF2", "CoD4", "Q3", "UT2004"]:
            failures.append("games %s" % names)
        drawn = browser_line(base, newest) if newest is not None else False
        if drawn is None:
            print("the browser check skipped: no Chromium, chromedriver or selenium")
        elif not drawn:
            failures.append("Chromium's chart has no line to a point after the start")
        else:
            print("drawn in Chromium after %.1f s" % (time.time() - started))
    finally:
        os.killpg(demo.pid, signal.SIGINT)
        try:
            status = demo.wait(timeout=STOP_SECONDS)
        except subprocess.TimeoutExpired:
            status = None
        deadline = time.monotonic() + STOP_SECONDS
        left = marked_processes(mark)
        while left and time.monotonic() < deadline:
            time.sleep(0.1)
            left = marked_processes(mark)
        if left:
            failures.append("left behind after Ctrl-C: %s" % left)
            for pid in left:
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
        if status is None:
            failures.append("the script did not end on Ctrl-C")
            demo.kill()
            demo.wait()
        elif status != 130:
            out.seek(0)
            failures.append("exit status %s after Ctrl-C:\n%s" %
                            (status, out.read().decode("utf-8", "replace")))
    for failure in failures:
        print("FAIL: " + failure)
    return 1 if failures else 0


OPTIONS = arguments()
if __name__ == "__main__":
    sys.exit(main())
