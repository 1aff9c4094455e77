#!/usr/bin/env python3
"""tarnpoll-watch's pages in a real browser: Debian's headless Chromium,
driven by chromedriver through Debian's python3-selenium, against `serve` on
a database the recorder filled from tarnpoll-master lists over many cycles
and on one with a generated month.

Each page loads with no console error and nothing from outside the
program; the charts draw the points the API gave (read from the chart's own
data); sorting and filtering by clicks give the rows the API gives; a
bookmark restores its view and the back button the one before; hostile texts
stay text and run nothing; a phone's width shows the table without sideways
scrolling. Screenshots of every page go to --screenshots.

Exit status 77 (skipped) when Chromium, chromedriver or selenium is missing.
"""

import json
import os
import shutil
import sys
import tempfile
import unittest
import urllib.request

# No __pycache__ in the source tree (which may be read-only).
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testing"))
import serve_test_support as support  # noqa: E402

SKIP = 77
READY_SECONDS = 60


def chromium_options(parser):
    parser.add_argument("--chromium", default=os.environ.get("TARNPOLL_CHROMIUM", ""))
    parser.add_argument("--chromedriver", default=os.environ.get("TARNPOLL_CHROMEDRIVER", ""))
    parser.add_argument("--screenshots", default="")


OPTIONS, REST = support.arguments(chromium_options)

try:
    from selenium import webdriver
    from selenium.common.exceptions import TimeoutException
    from selenium.webdriver.chrome.options import Options
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.support.ui import WebDriverWait
except ImportError as error:
    print("skipped: python3-selenium is missing (%s)" % error)
    sys.exit(SKIP)

CHROMIUM = OPTIONS.chromium or shutil.which("chromium") or shutil.which("chromium-browser")
CHROMEDRIVER = OPTIONS.chromedriver or shutil.which("chromedriver")
if not CHROMIUM or not CHROMEDRIVER:
    print("skipped: no chromium or chromedriver (install chromium and chromium-driver, "
          "or set TARNPOLL_CHROMIUM and TARNPOLL_CHROMEDRIVER)")
    sys.exit(SKIP)


def start_browser(profile):
    o = Options()
    o.binary_location = CHROMIUM
    for a in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
              "--disable-background-networking", "--disable-component-update", "--disable-sync",
              "--user-data-dir=" + profile, "--window-size=1280,1000"]:
        o.add_argument(a)
    # Chromium's sandbox refuses to run as root; only then it goes.
    if os.geteuid() == 0:
        o.add_argument("--no-sandbox")
    o.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=o)
    driver.set_page_load_timeout(READY_SECONDS)
    driver.set_script_timeout(READY_SECONDS)
    return driver


class pages(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = support.Folder()
        cls.recorded = support.Serve(OPTIONS, support.record_cycles(OPTIONS, cls.folder.path))
        cls.month = support.Serve(OPTIONS, support.month_database(OPTIONS, cls.folder.path))
        cls.profile = tempfile.mkdtemp(prefix="tarnpoll-chromium.")
        cls.driver = start_browser(cls.profile)
        cls.shots = OPTIONS.screenshots
        if cls.shots:
            os.makedirs(cls.shots, exist_ok=True)

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        shutil.rmtree(cls.profile, ignore_errors=True)
        cls.recorded.stop()
        cls.month.stop()
        cls.folder.remove()

    def setUp(self):
        self.driver.get_log("browser")  # what earlier tests left
        self.phone(False)

    def tearDown(self):
        errors = self.console_errors()
        self.assertEqual(errors, [], "console errors")

    # ---- helpers ------------------------------------------------------

    def console_errors(self):
        return [e["message"] for e in self.driver.get_log("browser") if e["level"] == "SEVERE"]

    def phone(self, on):
        if on:
            self.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
                "width": 390, "height": 844, "deviceScaleFactor": 2, "mobile": True})
        else:
            self.driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def wait_ready(self):
        try:
            WebDriverWait(self.driver, READY_SECONDS, poll_frequency=0.02).until(
                lambda d: d.execute_script("return document.body && document.body.dataset.ready") == "true")
        except TimeoutException:
            self.fail("not ready in %d s: %s" % (READY_SECONDS, self.driver.current_url))
        error = self.js("const e = document.querySelector('#view > .error'); return e ? e.textContent : null")
        self.assertIsNone(error, self.driver.current_url)

    def open(self, server, path):
        self.driver.get(server.url(path))
        self.wait_ready()

    def shot(self, name):
        if self.shots:
            self.driver.save_screenshot(os.path.join(self.shots, name + ".png"))

    def after_click(self, action):
        """Runs action (a click, a key), then waits for the view it asks for."""
        self.js("document.body.dataset.ready = 'pending'")
        action()
        self.wait_ready()

    def fetch(self, server, url):
        with urllib.request.urlopen(server.url(url), timeout=30) as r:
            return json.load(r)

    def chart_data(self):
        return self.js("const c = document.getElementById('chart').tarnpollChart;"
                       "return c.data.map(series => Array.from(series));")

    def rows(self):
        return self.js("return Array.from(document.querySelectorAll('#servers tbody tr'))"
                       ".map(tr => tr.dataset.address)")

    def table_source(self):
        return self.js("return document.getElementById('servers').dataset.source")

    def assert_chart_matches_api(self, server, keys):
        source = self.js("return document.getElementById('chart').dataset.source")
        api = self.fetch(server, source)
        data = self.chart_data()
        self.assertEqual(len(data[0]), len(api["time"]), source)
        self.assertEqual(data[0], api["time"], source)
        for i, key in enumerate(keys, start=1):
            self.assertEqual(data[i], api[key], "%s of %s" % (key, source))
        return api

    # ---- tests --------------------------------------------------------

    def test_every_page_loads_with_nothing_from_outside_and_no_console_error(self):
        views = [
            (self.recorded, "/", "overview-recorded"),
            (self.recorded, "/game/UT2004", "game-recorded"),
            (self.recorded, "/game/Q3?range=all", "game-q3-all"),
            (self.recorded, "/game/UT2004/server/198.51.100.77%3A7777", "server-recorded"),
            (self.month, "/", "overview"),
            (self.month, "/game/UT2004?range=7d", "game"),
            (self.month, "/game/UT2004/server/10.0.0.8%3A7778?range=30d", "server"),
        ]
        for server, path, name in views:
            with self.subTest(path=path):
                self.open(server, path)
                self.shot(name)
                resources = self.js("return performance.getEntriesByType('resource').map(e => e.name)")
                self.assertTrue(resources, path)
                for url in resources:
                    self.assertTrue(url.startswith(server.base + "/"), url)
                self.assertEqual(self.console_errors(), [], path)
        # The overview lists every game with its numbers and a chart.
        self.open(self.month, "/")
        games = self.fetch(self.month, "/api/v1/games")["games"]
        cells = self.js("return Array.from(document.querySelectorAll('#games tbody tr'))"
                        ".map(tr => [tr.cells[0].textContent, tr.cells[2].textContent,"
                        " tr.cells[3].firstChild.tarnpollChart.data[1].length])")
        self.assertEqual([c[0] for c in cells], [g["name"] for g in games])
        self.assertEqual([c[2] for c in cells], [24] * len(games))
        masters = self.js("return document.querySelectorAll('#masters tbody tr').length")
        self.assertEqual(masters, 2)

    def test_the_chart_draws_the_points_the_api_returned(self):
        for path in ["/game/UT2004", "/game/UT2004?range=7d", "/game/UT2004?range=30d",
                     "/game/Q3?range=all"]:
            with self.subTest(path=path):
                self.open(self.month, path)
                api = self.assert_chart_matches_api(self.month, ["players", "servers"])
                self.assertGreater(len(api["time"]), 300)
                # The generated month has outages of 20 to 90 minutes: gaps
                # at the totals' steps, never zeros (an hour's average keeps
                # its complete cycles).
                self.assertNotIn(0, api["players"])
                if api["source"] == "totals" and "range" in path:
                    self.assertIn(None, api["players"])
        # The recorded database: its cycles, its outage a gap.
        self.open(self.recorded, "/game/UT2004?range=all")
        api = self.assert_chart_matches_api(self.recorded, ["players", "servers"])
        self.assertGreaterEqual(sum(1 for p in api["players"] if p is not None), 5)
        self.assertIn(None, api["players"])
        # A server's players, as a step line.
        self.open(self.month, "/game/UT2004/server/10.0.0.8%3A7778?range=30d")
        self.assert_chart_matches_api(self.month, ["players"])

    def test_dragging_across_the_chart_zooms_and_back_returns(self):
        self.open(self.month, "/game/UT2004?range=7d")
        before = self.driver.current_url
        step_before = int(self.js("return document.getElementById('chart').dataset.step"))
        over = self.driver.find_element(By.CSS_SELECTOR, "#chart .u-over")
        width = over.size["width"]
        self.after_click(lambda: ActionChains(self.driver)
                         .move_to_element_with_offset(over, -width // 10, 0).click_and_hold()
                         .move_by_offset(width // 8, 0).release().perform())
        self.assertIn("from=", self.driver.current_url)
        self.assertIn("to=", self.driver.current_url)
        api = self.assert_chart_matches_api(self.month, ["players", "servers"])
        self.assertLess(api["step"], step_before)
        self.assertLess(api["to"] - api["from"], 7 * 86400 / 4)
        self.shot("game-zoomed")
        self.after_click(self.driver.back)
        self.assertEqual(self.driver.current_url, before)
        self.assertEqual(int(self.js("return document.getElementById('chart').dataset.step")), step_before)

    def test_sorting_and_filtering_by_clicks_give_the_rows_of_the_api(self):
        self.open(self.recorded, "/game/UT2004")
        api = self.recorded.api("/api/v1/games/UT2004/servers", limit=100)
        self.assertEqual(self.rows(), [s["address"] for s in api["servers"]])

        def click_header(column):
            button = self.driver.find_element(By.CSS_SELECTOR, "th[data-column='%s'] button" % column)
            self.after_click(button.click)

        for column, order in [("players", "asc"), ("map", "asc"), ("map", "desc"), ("name", "asc"),
                              ("address", "asc")]:
            click_header(column)
            api = self.recorded.api("/api/v1/games/UT2004/servers", sort=column, order=order, limit=100)
            self.assertEqual(self.rows(), [s["address"] for s in api["servers"]], (column, order))
            self.assertIn("sort=%s" % column, self.driver.current_url)
            sorted_th = self.js("return document.querySelector('th[aria-sort]').dataset.column")
            self.assertEqual(sorted_th, column)

        field = self.driver.find_element(By.ID, "filter")
        field.clear()
        field.send_keys("players>0 contry=IT country=IT map=dm-antalus")
        self.after_click(lambda: field.send_keys(Keys.ENTER))
        api = self.recorded.api("/api/v1/games/UT2004/servers", sort="address", order="asc",
                                limit=100, filter="players>0 contry=IT country=IT map=dm-antalus")
        self.assertTrue(api["servers"])
        self.assertLess(api["matched"], api["total"])
        self.assertEqual(self.rows(), [s["address"] for s in api["servers"]])
        notes = self.js("return Array.from(document.querySelectorAll('#filter-notes .note'))"
                        ".map(n => [n.className, n.textContent])")
        self.assertIn(["note dropped", "contry=IT: dropped (unknown key)"], notes)
        self.assertIn(["note applied", "players>0"], notes)
        self.assertTrue(any(c == "note ignored" and t.startswith("country=IT") for c, t in notes))
        self.shot("game-filtered")

        search = self.driver.find_element(By.ID, "q")
        self.after_click(lambda: search.send_keys("rusty"))
        api = self.recorded.api("/api/v1/games/UT2004/servers", sort="address", order="asc",
                                limit=100, filter="players>0 contry=IT country=IT map=dm-antalus",
                                q="rusty")
        self.assertEqual(self.rows(), [s["address"] for s in api["servers"]])
        self.assertIn("q=rusty", self.driver.current_url)

    def test_a_bookmark_restores_its_view_and_back_goes_to_the_one_before(self):
        path = "/game/UT2004?range=30d&filter=players%3E0&q=o&sort=map&order=desc"
        self.open(self.recorded, path)
        self.assertEqual(self.driver.find_element(By.ID, "filter").get_attribute("value"), "players>0")
        self.assertEqual(self.driver.find_element(By.ID, "q").get_attribute("value"), "o")
        self.assertEqual(self.js("return document.querySelector('th[aria-sort]').dataset.column"), "map")
        self.assertEqual(self.js("return document.querySelector('th[aria-sort]').getAttribute('aria-sort')"),
                         "descending")
        self.assertEqual(self.js("return document.querySelector('.ranges a[aria-current]').textContent"), "30d")
        api = self.recorded.api("/api/v1/games/UT2004/servers", filter="players>0", q="o", sort="map",
                                order="desc", limit=100)
        self.assertEqual(self.rows(), [s["address"] for s in api["servers"]])
        source = self.js("return document.getElementById('chart').dataset.source")
        history = self.fetch(self.recorded, source)
        self.assertGreaterEqual(history["to"] - history["from"], 30 * 86400)

        # Overview, a game, its 7 days, a server: back and back again.
        self.open(self.recorded, "/")
        self.after_click(self.driver.find_element(By.LINK_TEXT, "UT2004").click)
        self.assertTrue(self.driver.current_url.endswith("/game/UT2004"))
        self.after_click(self.driver.find_element(By.LINK_TEXT, "7d").click)
        self.assertTrue(self.driver.current_url.endswith("/game/UT2004?range=7d"))
        first = self.driver.find_element(By.CSS_SELECTOR, "#servers tbody tr td.name a")
        self.after_click(first.click)
        self.assertIn("/server/", self.driver.current_url)
        self.after_click(self.driver.back)
        self.assertTrue(self.driver.current_url.endswith("/game/UT2004?range=7d"))
        self.assertEqual(self.js("return document.querySelector('.ranges a[aria-current]').textContent"), "7d")
        self.after_click(self.driver.back)
        self.assertTrue(self.driver.current_url.endswith("/game/UT2004"))
        self.assertEqual(self.js("return document.querySelector('.ranges a[aria-current]').textContent"), "24h")
        self.after_click(self.driver.back)
        self.assertEqual(self.driver.current_url, self.recorded.url("/"))
        self.assertTrue(self.js("return document.getElementById('games') !== null"))

    def test_hostile_texts_stay_text_and_run_nothing(self):
        api = self.recorded.api("/api/v1/games/UT2004/servers", sort="address", limit=1000)
        hostile = {s["address"]: s for s in api["servers"] if s["ip"].startswith("192.0.2.25")}
        self.assertEqual(set(hostile), {"192.0.2.250:7777", "192.0.2.251:7777", "192.0.2.252:7777"})
        self.open(self.recorded, "/game/UT2004?sort=address")
        cells = self.js("return Array.from(document.querySelectorAll('#servers tbody tr'))"
                        ".filter(tr => tr.dataset.address.startsWith('192.0.2.25'))"
                        ".map(tr => [tr.dataset.address, tr.cells[0].textContent, tr.cells[3].textContent])")
        self.assertEqual(len(cells), 3)
        for address, name, mapname in cells:
            self.assertEqual(name, hostile[address]["name"], address)
            self.assertEqual(mapname, hostile[address]["mapname"], address)
        self.shot("game-hostile")
        for address in sorted(hostile):
            with self.subTest(address=address):
                self.open(self.recorded, "/game/UT2004/server/" + address.replace(":", "%3A"))
                s = self.recorded.api("/api/v1/games/UT2004/servers/" + address)
                self.assertEqual(self.js("return document.getElementById('raw-hostname').textContent"),
                                 s["state"]["hostname"])
                self.assertEqual(self.js("return document.getElementById('server-name').textContent"),
                                 s["state"]["name"])
                self.assertEqual(self.js("return document.getElementById('mapname').textContent"),
                                 s["state"]["mapname"])
                self.assertEqual(self.driver.title, "%s – UT2004 – tarnpoll-watch" % s["state"]["name"])
                self.shot("server-hostile-" + address.split(":")[0].split(".")[-1])
                self.assertIsNone(self.js("return window.__pwned === undefined ? null : window.__pwned"))
                self.assertEqual(self.js("return document.querySelectorAll('img, svg, iframe, object').length"), 0)
                self.assertEqual(self.js("return document.querySelectorAll('script').length"), 1)
                self.assertEqual(self.js("return document.querySelectorAll('[onerror], [onload], [onmouseover],"
                                         " [onfocus], [autofocus]').length"), 0)
        self.assertIn("<script>window.__pwned=1</script>", hostile["192.0.2.250:7777"]["hostname"])
        self.assertIn("\u00e2\u0080\u00a8", hostile["192.0.2.251:7777"]["hostname"])  # U+2028's bytes, as Latin-1
        self.assertIn("\u0000", hostile["192.0.2.251:7777"]["hostname"])

    def test_a_phone_shows_the_table_without_sideways_scrolling(self):
        self.phone(True)
        for server, path, name in [(self.month, "/game/UT2004?range=7d", "phone-game"),
                                   (self.recorded, "/game/UT2004?sort=address", "phone-hostile"),
                                   (self.month, "/", "phone-overview"),
                                   (self.month, "/game/UT2004/server/10.0.0.8%3A7778", "phone-server")]:
            with self.subTest(path=path):
                self.open(server, path)
                self.shot(name)
                width = self.js("return window.innerWidth")
                self.assertEqual(width, 390)
                self.assertLessEqual(self.js("return document.documentElement.scrollWidth"), width)
                widest = self.js("return Math.max(...Array.from(document.querySelectorAll('main *'))"
                                 ".map(e => e.getBoundingClientRect().right))")
                self.assertLessEqual(widest, width, path)
        self.open(self.month, "/game/UT2004")
        self.assertEqual(len(self.rows()), 100)
        self.assertTrue(self.js("return getComputedStyle(document.querySelector('#servers tbody tr')).display")
                        == "block")


if __name__ == "__main__":
    unittest.main(argv=REST, verbosity=2)
