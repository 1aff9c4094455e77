#!/usr/bin/env python3
"""tarnpoll-watch's pages in a real browser: Debian's headless Chromium,
driven by chromedriver through Debian's python3-selenium, against `serve` on
a database the recorder filled from tarnpoll-master lists over many cycles
and on one with a generated month.

Each page loads with no console error and nothing from outside the
program; the charts draw the points the API gave (read from the chart's own
data); at 30 days every outage of the masters shows on the chart, and a
vanished server's gap reaches the range's end; the axes' labels fit them in
every locale; sorting and filtering by clicks give the rows the API gives; a
bookmark restores its view and the back button the one before; hostile texts
(a game named with /?#%) stay text and run nothing; long host names are cut
and no column wraps; a phone's width shows the tables without sideways
scrolling and the overview of 50 games in under 3,000 pixels; a new cycle
reaches an open page without a reload, and a server stopped and started
again shows a banner and then the page recovers by itself; touch and keys
zoom; axe-core finds nothing; the whole goes through nginx with TLS once.
Screenshots of every page go to --screenshots.

Exit status 77 (skipped) when Chromium, chromedriver or selenium is missing.
"""

import json
import os
import re
import shutil
import ssl
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse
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
    parser.add_argument("--axe", default="", help="axe-core's axe.min.js (npm, package-lock.json)")
    parser.add_argument("--nginx", default=shutil.which("nginx") or "/usr/sbin/nginx")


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
              "--user-data-dir=" + profile, "--window-size=1366,900"]:
        o.add_argument(a)
    # The certificate of the nginx test is made at test time.
    o.set_capability("acceptInsecureCerts", True)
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
        cls.recorded_db = support.record_cycles(OPTIONS, cls.folder.path)
        cls.recorded = support.Serve(OPTIONS, cls.recorded_db)
        cls.month_db = support.month_database(OPTIONS, cls.folder.path)
        cls.month = support.Serve(OPTIONS, cls.month_db)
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
        self.driver.execute_cdp_cmd("Emulation.setLocaleOverride", {})
        self.driver.execute_cdp_cmd("Emulation.setTimezoneOverride", {"timezoneId": "UTC"})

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

    def chart_data(self, key="players"):
        return self.js("const c = document.querySelector(`#chart [data-chart=${arguments[0]}]`).tarnpollChart;"
                       "return c.data.map(series => Array.from(series));", key)

    def rows(self):
        return self.js("return Array.from(document.querySelectorAll('#servers tbody tr'))"
                       ".map(tr => tr.dataset.address)")

    def table_source(self):
        return self.js("return document.getElementById('servers').dataset.source")

    def assert_chart_matches_api(self, server, keys):
        source = self.js("return document.getElementById('chart').dataset.source")
        # A named range ends now: asked again over the range that was drawn.
        drawn = self.js("const c = document.getElementById('chart').dataset; return c.from ? [c.from, c.to] : null")
        if drawn and "range=" in source:
            source = re.sub(r"range=[^&]*", "from=%s&to=%s" % tuple(drawn), source)
        api = self.fetch(server, source)
        for key in keys:
            data = self.chart_data(key)
            self.assertEqual(data[0], api["time"], source)
            self.assertEqual(data[1], api[key], "%s of %s" % (key, source))
        return api

    def band_painted(self, key, seconds, down=4):
        """Whether the chart of key is painted at the time seconds, a few
        pixels below its plot's top (where no line of these data runs):
        True for a band, False for the plain background."""
        return self.js("""
            const u = document.querySelector(`#chart [data-chart=${arguments[0]}]`).tarnpollChart;
            const x = Math.round(u.valToPos(arguments[1], 'x', true));
            const y = Math.round(u.bbox.top + arguments[2] * devicePixelRatio);
            const near = [];
            for (let dx = -1; dx <= 1; dx++) near.push(...u.ctx.getImageData(x + dx, y, 1, 1).data);
            return near.some((v, i) => i % 4 === 3 ? v > 0 : false);
        """, key, seconds, down)

    def axe(self):
        """axe-core's violations on the page as it is (none expected)."""
        if not OPTIONS.axe or not os.path.exists(OPTIONS.axe):
            self.skipTest("no axe-core (--axe)")
        with open(OPTIONS.axe, encoding="utf-8") as f:
            self.js(f.read())
        return self.driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            axe.run(document, {resultTypes: ['violations']}).then(
                r => done(r.violations.map(v => [v.id, v.impact, v.nodes.map(n => n.target.join(' ')).slice(0, 3)])),
                e => done([['axe failed', String(e), []]]));
        """)

    def leave(self):
        """Leaves the page (its live link with it) before its server stops."""
        self.driver.get("about:blank")

    def copy_db(self, db, name):
        path = os.path.join(self.folder.path, name)
        for suffix in ("", "-wal", "-shm"):
            if os.path.exists(db + suffix):
                shutil.copyfile(db + suffix, path + suffix)
        return path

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
        # A recording of minutes: its last hour by default.
        self.assertEqual(self.js("return document.querySelector('.ranges a[aria-current]').textContent"), "1h")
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
        self.assertEqual(self.js("return getComputedStyle(document.querySelector('#servers tbody tr')).display"),
                         "flex")

    def test_at_30_days_every_outage_shows_and_a_vanished_server_shows_its_gap(self):
        self.open(self.month, "/game/UT2004?range=30d")
        self.shot("game-30d-outages")
        h = self.fetch(self.month, self.js("return document.getElementById('chart').dataset.source"))
        outages = [o for o in self.fetch(self.month, "/api/v1/masters?outages=1000")["masters"][0]["outages"]
                   if o["ended"] and o["started"] >= h["from"] and o["ended"] <= h["to"]]
        self.assertGreaterEqual(len(outages), 8)
        for o in outages:
            middle = (o["started"] + o["ended"]) // 2
            self.assertTrue(self.band_painted("players", middle), o)
            # The API says so too: its bucket has cycles without a list.
            bucket = (middle - h["from"]) // h["step"]
            self.assertGreater(h["missing"][bucket], 0, o)
        # Away from every outage: the plain background.
        quiet = h["from"] + h["step"] * 5
        while any(o["started"] - 2 * h["step"] <= quiet <= o["ended"] + 2 * h["step"] for o in outages):
            quiet += h["step"] * 7
        self.assertFalse(self.band_painted("players", quiet), quiet)

        # A server gone (the recorded database's eighth sample row): its line
        # ends where it went and the band runs to the end of the range.
        row = support.sample_rows(OPTIONS.sample)[7].split()
        game, address = row[3].decode(), "%s:%s" % (row[0].decode(), row[1].decode())
        self.open(self.recorded, "/game/%s/server/%s?range=1h" % (game, address.replace(":", "%3A")))
        self.shot("server-gone")
        u_max, to = self.js("const u = document.querySelector('#chart [data-chart=players]').tarnpollChart;"
                            "return [u.scales.x.max, Number(new URL(document.getElementById('chart').dataset.source,"
                            " location.href).searchParams.get('to'))]")
        self.assertEqual(u_max, to)
        bands = self.js("return document.querySelector('#chart [data-chart=players]').tarnpollBands")
        self.assertTrue(bands and bands[-1]["kind"] == "gone" and bands[-1]["to"] == to, bands)
        self.assertTrue(self.band_painted("players", (bands[-1]["from"] + to) // 2))
        self.assertTrue(self.band_painted("players", to - 1))
        self.assertTrue(self.js("return document.getElementById('last-seen') !== null"))

    def test_the_axes_labels_fit_them_in_every_locale(self):
        big = os.path.join(self.folder.path, "big.db")
        support.run([OPTIONS.generator, "--db", big, "--games", 1, "--servers", 12000, "--days", 2])
        serve = support.Serve(OPTIONS, big)
        try:
            game = serve.api("/api/v1/games")["games"][0]["name"]
            for locale in ["en-US", "de-DE", "hi-IN", "ar-EG", "fr-FR"]:
                for phone in [False, True]:
                    with self.subTest(locale=locale, phone=phone):
                        self.phone(phone)
                        self.driver.execute_cdp_cmd("Emulation.setLocaleOverride", {"locale": locale})
                        self.open(serve, "/game/%s?range=24h" % game)
                        if locale == "de-DE" and not phone:
                            self.shot("game-de")
                        fits = self.js("""
                            return Array.from(document.querySelectorAll('#chart .chart-one')).map(h => {
                              const u = h.tarnpollChart;
                              return u.axes.map((a, i) => {
                                if (!a._values || !a._values.length || a.side !== 3) return null;
                                u.ctx.save(); u.ctx.font = a.font[0];
                                const widest = Math.max(...a._values.map(v => u.ctx.measureText(v).width)) / devicePixelRatio;
                                u.ctx.restore();
                                return [a._values, widest, a._size, a.ticks.size, a.gap];
                              }).filter(x => x);
                            }).flat();
                        """)
                        self.assertEqual(len(fits), 2)
                        sizes = set()
                        for values, widest, size, ticks, gap in fits:
                            self.assertLessEqual(widest + ticks + gap, size, (values, widest, size))
                            # Whole numbers only.
                            self.assertFalse(any(re.search(r"[.,٫]\d$", v) and len(re.sub(r"\D", "", v)) < 3
                                                 for v in values), values)
                            sizes.add(size)
                        # The same width on both charts: their times line up.
                        self.assertEqual(len(sizes), 1, fits)
                        players = max(p for p in self.fetch(serve, self.js(
                            "return document.getElementById('chart').dataset.source"))["players"] if p)
                        self.assertGreater(players, 10000)
        finally:
            self.driver.execute_cdp_cmd("Emulation.setLocaleOverride", {})
            self.leave()
            serve.stop()

    def test_long_host_names_are_cut_and_no_column_wraps(self):
        rows = support.sample_rows(OPTIONS.sample)[:20]
        long_name = (("Very long host name " * 20)[:299] + "!").encode()
        medium = b"A host name of 32 characters ok!"
        self.assertEqual(len(medium), 32)
        rows.append(b"198.51.100.1 7777 7778 UT2004 5 16 0 0 DE DM-Rankin dm - DM " + long_name)
        rows.append(b"198.51.100.2 7777 7778 UT2004 6 16 0 0 DE DM-Rankin dm - DM " + medium)
        # The longest address there is.
        rows.append(b"223.255.255.254 65535 65535 UT2004 32 32 0 0 DE DM-Rankin dm - DM Widest")
        db = os.path.join(self.folder.path, "long.db")
        support.record_one(OPTIONS, self.folder.path, db, b"\n".join(rows) + b"\n")
        serve = support.Serve(OPTIONS, db)
        try:
            for phone in [False, True]:
                with self.subTest(phone=phone):
                    self.phone(phone)
                    self.open(serve, "/game/UT2004?sort=name")
                    self.js("document.getElementById('count').scrollIntoView()")
                    self.shot("phone-long-names" if phone else "game-long-names")
                    heights = self.js("""
                        return Array.from(document.querySelectorAll('#servers tbody tr')).map(tr => [
                          tr.dataset.address, tr.getBoundingClientRect().height,
                          Array.from(tr.cells).map(td => [td.getClientRects().length ? td.getBoundingClientRect().height : 0,
                                                          td.scrollWidth > td.clientWidth || (td.firstElementChild && td.firstElementChild.scrollWidth > td.firstElementChild.clientWidth),
                                                          td.title])]);
                    """)
                    by = {a: (h, cells) for a, h, cells in heights}
                    normal = [h for a, (h, _) in by.items() if not a.startswith("198.51.100.")]
                    for address in ["198.51.100.1:7777", "198.51.100.2:7777"]:
                        h, cells = by[address]
                        # As high as a row of short names.
                        self.assertLessEqual(h, max(normal) + 1, (address, h, normal))
                    name_cell = by["198.51.100.1:7777"][1][0]
                    self.assertTrue(name_cell[1], "the long name is not cut")
                    self.assertEqual(name_cell[2], long_name.decode())
                    for address, (h, cells) in by.items():
                        # Only texts are cut: an address or a count always shows whole.
                        self.assertFalse(cells[1][1], ("address cut", address))
                        self.assertFalse(cells[2][1], ("players cut", address))
                    if not phone:
                        # One line a cell: no cell higher than the row's line.
                        line = self.js("return parseFloat(getComputedStyle(document.querySelector('#servers td')).lineHeight)")
                        for address, (h, cells) in by.items():
                            self.assertLess(h, 2 * line + 12, address)
            # The server's page shows the name whole.
            self.phone(False)
            self.open(serve, "/game/UT2004/server/198.51.100.1%3A7777")
            self.assertEqual(self.js("return document.getElementById('server-name').textContent"), long_name.decode())
            self.assertLessEqual(self.js("return document.documentElement.scrollWidth"), self.js("return innerWidth"))
            self.shot("server-long-name")
        finally:
            self.leave()
            serve.stop()

    def test_a_new_cycle_reaches_an_open_page_and_a_lost_server_is_waited_for(self):
        db = self.copy_db(self.recorded_db, "live.db")
        serve = support.Serve(OPTIONS, db)
        try:
            self.open(serve, "/game/UT2004")
            self.js("window.__sameDocument = 'yes'")
            before = int(self.js("return document.body.dataset.cycle || 0") or 0)
            updates = int(self.js("return document.body.dataset.updates || 0"))
            support.record_one(OPTIONS, self.folder.path, db, support.cycle_lists(OPTIONS.sample, 11)[10])
            WebDriverWait(self.driver, 30, poll_frequency=0.05).until(
                lambda d: int(d.execute_script("return document.body.dataset.cycle || 0")) > before
                and int(d.execute_script("return document.body.dataset.updates || 0")) > updates
                and d.execute_script("return document.body.dataset.ready") == "true")
            newest = int(self.js("return document.body.dataset.cycle"))
            self.assertEqual(self.js("return window.__sameDocument"), "yes")
            h = self.fetch(serve, self.js("return document.getElementById('chart').dataset.source"))
            data = self.chart_data("players")
            self.assertEqual(data[1], h["players"])
            last = max(t for t, p in zip(h["time"], h["players"]) if p is not None)
            self.assertGreaterEqual(last + h["step"], newest)
            self.assertIn(self.js("return document.querySelector('#summary time').title"),
                          self.js("return document.getElementById('summary').textContent"))

            # The server goes: a banner, the last data kept; it comes back: the
            # page by itself.
            serve.stop()
            WebDriverWait(self.driver, 60, poll_frequency=0.1).until(
                lambda d: d.execute_script("const b = document.getElementById('banner'); return !b.hidden"))
            self.assertIn("cannot be reached", self.js("return document.getElementById('banner').textContent"))
            self.assertEqual(len(self.rows()), len(h and self.rows()))
            self.assertGreater(len(self.rows()), 0)
            self.shot("game-server-lost")
            updates = int(self.js("return document.body.dataset.updates || 0"))
            serve.restart()
            WebDriverWait(self.driver, 90, poll_frequency=0.1).until(
                lambda d: d.execute_script("return document.getElementById('banner').hidden")
                and int(d.execute_script("return document.body.dataset.updates || 0")) > updates)
            self.assertEqual(self.js("return window.__sameDocument"), "yes")
            self.assertEqual(self.js("return document.body.dataset.live"), "connected")
            # The browser's "failed to load" of the stopped server is expected.
            self.driver.get_log("browser")
        finally:
            self.leave()
            serve.stop()

    def test_empty_databases_say_what_comes(self):
        db = self.copy_db(self.recorded_db, "empty.db")
        subprocess.run(["sqlite3", db, "DELETE FROM totals; DELETE FROM rollups; DELETE FROM state_history; "
                                       "DELETE FROM servers; DELETE FROM history_marks; DELETE FROM outages; DELETE FROM cycles; "
                                       "UPDATE games SET first_listed = NULL, last_listed = NULL"],
                       check=True, timeout=30)
        serve = support.Serve(OPTIONS, db)
        try:
            self.open(serve, "/")
            self.assertIn("Nothing recorded yet", self.js("return document.querySelector('.empty').textContent"))
            self.open(serve, "/game/UT2004")
            text = self.js("return document.getElementById('empty').textContent")
            self.assertIn("No cycle of UT2004 yet", text)
            self.assertIn("shows here as soon as it is stored", text)
            self.shot("game-empty")
        finally:
            self.leave()
            serve.stop()

    def test_the_overview_sorts_totals_and_is_compact_on_a_phone(self):
        many = os.path.join(self.folder.path, "fifty.db")
        support.run([OPTIONS.generator, "--db", many, "--games", 50, "--servers", 20, "--days", 2])
        serve = support.Serve(OPTIONS, many)
        try:
            self.open(serve, "/")
            games = self.fetch(serve, "/api/v1/games")["games"]
            self.assertEqual(len(games), 50)
            self.after_click(self.driver.find_element(By.CSS_SELECTOR, "th[data-column='players'] button").click)
            self.assertIn("sort=players", self.driver.current_url)
            shown = self.js("return Array.from(document.querySelectorAll('#games tbody tr')).map(tr => tr.dataset.game)")
            players = {g["name"]: (g["listed"] or {}).get("players") or 0 for g in games}
            self.assertEqual([players[g] for g in shown], sorted(players.values(), reverse=True))
            self.assertEqual(self.js("return document.getElementById('total-players').textContent"),
                             "{:,}".format(sum(players.values())))
            self.after_click(self.driver.find_element(By.CSS_SELECTOR, "th[data-column='players'] button").click)
            self.assertIn("order=asc", self.driver.current_url)
            shown = self.js("return Array.from(document.querySelectorAll('#games tbody tr')).map(tr => tr.dataset.game)")
            self.assertEqual([players[g] for g in shown], sorted(players.values()))
            self.phone(True)
            self.open(serve, "/")
            height = self.js("return document.documentElement.scrollHeight")
            self.assertLess(height, 3000)
            self.assertLessEqual(self.js("return document.documentElement.scrollWidth"), 390)
            self.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
                "width": 390, "height": height, "deviceScaleFactor": 1, "mobile": True})
            self.shot("phone-overview-50")
        finally:
            self.leave()
            serve.stop()

    def test_times_in_local_time_or_utc_and_touch_and_keys_zoom(self):
        self.driver.execute_cdp_cmd("Emulation.setTimezoneOverride", {"timezoneId": "Asia/Kolkata"})
        self.open(self.month, "/game/UT2004?range=7d")
        local = self.js("return document.querySelector('#summary time').title")
        self.assertNotIn("UTC", local)
        self.after_click(self.driver.find_element(By.ID, "tz").click)
        utc = self.js("return document.querySelector('#summary time').title")
        self.assertIn("UTC", utc)
        self.assertNotEqual(local, utc)
        self.assertEqual(self.driver.find_element(By.ID, "tz").get_attribute("aria-pressed"), "true")
        # Kept for the next visit.
        self.open(self.month, "/game/UT2004?range=7d")
        self.assertIn("UTC", self.js("return document.querySelector('#summary time').title"))
        self.after_click(self.driver.find_element(By.ID, "tz").click)

        # Two fingers apart on the chart: a shorter range.
        box = self.js("const r = document.querySelector('#chart .u-over').getBoundingClientRect();"
                      "return [r.left, r.top, r.width, r.height]")
        x, y, w, hh = box
        middle = y + hh / 2

        def touch(kind, points):
            self.driver.execute_cdp_cmd("Input.dispatchTouchEvent", {
                "type": kind, "touchPoints": [{"x": px, "y": middle, "id": i} for i, px in enumerate(points)]})

        self.js("document.body.dataset.ready = 'pending'")
        touch("touchStart", [x + w * 0.45, x + w * 0.55])
        for step in range(1, 6):
            touch("touchMove", [x + w * (0.45 - 0.05 * step), x + w * (0.55 + 0.05 * step)])
        touch("touchEnd", [])
        self.wait_ready()
        self.assertIn("from=", self.driver.current_url)
        api = self.fetch(self.month, self.js("return document.getElementById('chart').dataset.source"))
        self.assertLess(api["to"] - api["from"], 7 * 86400 / 2)
        # Keys: + zooms in again, Escape goes back to the whole range.
        chart = self.driver.find_element(By.ID, "chart")
        zoomed = api["to"] - api["from"]
        self.after_click(lambda: chart.send_keys("+"))
        api = self.fetch(self.month, self.js("return document.getElementById('chart').dataset.source"))
        self.assertLess(api["to"] - api["from"], zoomed)
        self.after_click(lambda: self.driver.find_element(By.ID, "chart").send_keys(Keys.ESCAPE))
        self.assertNotIn("from=", self.driver.current_url)

    def test_a_game_named_with_url_characters_has_its_pages(self):
        db = self.copy_db(self.month_db, "odd-name.db")
        odd = "a/b?c#d%e &x"
        subprocess.run(["sqlite3", db, "UPDATE games SET name = '%s' WHERE name = 'Q3'" % odd], check=True, timeout=30)
        serve = support.Serve(OPTIONS, db)
        try:
            self.open(serve, "/")
            self.after_click(self.driver.find_element(By.LINK_TEXT, odd).click)
            self.assertEqual(self.js("return document.querySelector('h1').textContent"), odd)
            self.assertTrue(self.js("return document.getElementById('chart').dataset.source").startswith(
                "/api/v1/games/a%2Fb%3Fc%23d%25e%20%26x/history"))
            self.assertGreater(len(self.rows()), 0)
            first = self.driver.find_element(By.CSS_SELECTOR, "#servers tbody tr td.name a")
            self.after_click(first.click)
            self.assertEqual(self.js("return document.querySelector('.back a').textContent"), "← " + odd)
            self.after_click(self.driver.back)
            self.after_click(self.driver.back)
            self.assertEqual(self.driver.current_url, serve.url("/"))
        finally:
            self.leave()
            serve.stop()

    def test_the_trackers_numbers_are_the_apis_and_peak_times_move_with_the_zone(self):
        db = os.path.join(self.folder.path, "tracker.db")
        support.run([OPTIONS.generator, "--db", db, "--games", 1, "--servers", 40, "--days", 9,
                     "--rollups", "yes"])
        serve = support.Serve(OPTIONS, db)
        try:
            rank = self.fetch(serve, "/api/v1/games/UT2004/rank?limit=10")
            self.assertEqual(len(rank["servers"]), 10)
            self.open(serve, "/game/UT2004")
            self.js("document.getElementById('rank').scrollIntoView()")
            self.shot("game-tracker")
            shown = self.js("return Array.from(document.querySelectorAll('#rank-table tbody tr'))"
                            ".map(tr => tr.cells[2].textContent)")
            self.assertEqual(shown, [s["hostname"] for s in rank["servers"]])

            # The heatmap in UTC, then in Tokyo: each cell 9 hours later.
            def cells():
                return self.js("return Array.from(document.querySelectorAll('#heatmap tbody tr'))"
                               ".map(tr => Array.from(tr.querySelectorAll('td')).map(td => td.textContent))")
            utc = cells()
            self.assertEqual(self.js("return document.getElementById('heatmap').dataset.tz"), "UTC")
            self.driver.execute_cdp_cmd("Emulation.setTimezoneOverride", {"timezoneId": "Asia/Tokyo"})
            self.open(serve, "/game/UT2004")
            self.assertEqual(self.js("return document.getElementById('heatmap').dataset.tz"),
                             "Asia/Tokyo")
            tokyo = cells()
            self.assertTrue(any(v != "–" for row in utc for v in row))
            for d in range(7):
                for h in range(24):
                    moved = tokyo[(d + (h + 9) // 24) % 7][(h + 9) % 24]
                    self.assertEqual(moved, utc[d][h], (d, h))
            self.driver.execute_cdp_cmd("Emulation.setTimezoneOverride", {"timezoneId": "UTC"})

            # A server's uptime on its page is the API's, in the page's locale.
            first = rank["servers"][0]
            address = urllib.parse.quote("%s:%d" % (first["ip"], first["port"]))
            uptime = self.fetch(serve, "/api/v1/games/UT2004/servers/%s/uptime" % address)
            self.open(serve, "/game/UT2004/server/" + address)
            self.js("document.getElementById('uptime').scrollIntoView()")
            self.shot("server-tracker")
            for w in uptime["windows"]:
                shown = self.js("return document.querySelector("
                                "`#uptime-table tr[data-window='${arguments[0]}'] .uptime`).textContent",
                                w["window"])
                expected = self.js("return arguments[0] === null ? '–' : new Intl.NumberFormat("
                                   "undefined, {style: 'percent', maximumFractionDigits: 2})"
                                   ".format(arguments[0] / 100)", w["uptime_percent"])
                self.assertEqual(shown, expected, w["window"])
            self.assertEqual(self.js("return document.getElementById('rank').textContent"), "#1")

            # The year view: a day a point, the API's averages.
            days = self.fetch(serve, "/api/v1/games/UT2004/servers/%s/rollups?range=1y&span=day"
                              % address)
            self.open(serve, "/game/UT2004/server/%s?range=1y" % address)
            self.shot("server-year")
            times, values = self.chart_data("players")
            drawn = {t: v for t, v in zip(times, values) if v is not None}
            self.assertEqual(drawn, {t: v for t, v in zip(days["start"], days["players_avg"])
                                     if v is not None})
        finally:
            self.leave()
            serve.stop()

    def test_a_favourite_survives_a_reload_and_has_its_overview(self):
        path = "/game/UT2004/server/10.0.0.8%3A7778"
        self.open(self.month, path)
        button = self.driver.find_element(By.ID, "favourite")
        self.assertEqual(button.get_attribute("aria-pressed"), "false")
        button.click()
        self.assertEqual(button.get_attribute("aria-pressed"), "true")
        self.open(self.month, path)
        self.assertEqual(self.driver.find_element(By.ID, "favourite").get_attribute("aria-pressed"),
                         "true")
        # The overview lists it with its players now, as the API has them.
        self.open(self.month, "/")
        state = self.fetch(self.month, "/api/v1/games/UT2004/servers/10.0.0.8%3A7778")["state"]
        rows = self.js("return Array.from(document.querySelectorAll('#favourites tbody tr'))"
                       ".map(tr => [tr.dataset.address, tr.querySelector('.players').textContent])")
        expected = self.js("const f = new Intl.NumberFormat(undefined, {maximumFractionDigits: 0});"
                           "return f.format(arguments[0]) + ' of ' + f.format(arguments[1])",
                           state["numplayers"], state["maxplayers"])
        self.assertEqual(rows, [["10.0.0.8:7778", expected]])
        self.shot("overview-favourites")
        # Unmarked again: no favourites, no section.
        self.open(self.month, path)
        self.driver.find_element(By.ID, "favourite").click()
        self.open(self.month, "/")
        self.assertEqual(self.js("return document.getElementById('favourites')"), None)

    def test_games_picked_on_the_overview_compare_on_one_chart_with_the_apis_numbers(self):
        self.open(self.month, "/")
        self.driver.find_element(By.CSS_SELECTOR, "#compare-pick summary").click()
        boxes = self.driver.find_elements(By.CSS_SELECTOR, "#compare-pick input[type=checkbox]")
        picked = [b.get_attribute("value") for b in boxes[:2]]
        for b in boxes[:2]:
            b.click()
        self.after_click(lambda: self.driver.find_element(By.ID, "compare-games").click())
        self.assertEqual(urllib.parse.unquote(urllib.parse.urlparse(self.driver.current_url).query),
                         "games=" + ",".join(picked))
        self.shot("compare-games")
        api = self.fetch(self.month, self.js("return document.getElementById('compare-chart').dataset.source"))
        self.assertEqual([s["name"] for s in api["series"]], picked)
        # The chart draws the API's series, one line each, gaps and all.
        data = self.js("return document.getElementById('compare-chart').tarnpollChart.data"
                       ".map(s => Array.from(s))")
        self.assertEqual(data, [api["time"]] + [s["players"] for s in api["series"]])
        # The legend names each series; the table holds its numbers in the
        # page's locale, a dash for unknown time.
        legend = self.js("return Array.from(document.querySelectorAll('#compare-legend li'))"
                         ".map(li => [li.dataset.series, li.textContent])")
        self.assertEqual(legend, [[n, n] for n in picked])
        cells = self.js("return Array.from(document.querySelectorAll('#compare-table tbody tr'))"
                        ".map(tr => Array.from(tr.querySelectorAll('td')).map(td => td.textContent))")
        expected = self.js("const f = new Intl.NumberFormat(undefined, {maximumFractionDigits: 1});"
                           "return arguments[0].map((_, k) => arguments[1].map(s => s.players[k] === null"
                           " ? '–' : f.format(s.players[k])))", api["time"], api["series"])
        self.assertEqual(len(cells), len(expected))
        for k, (shown, wanted) in enumerate(zip(cells, expected)):
            self.assertEqual(shown, wanted, "row %d" % k)
        self.assertTrue(any(v != "–" for row in cells for v in row))

        # Favourites compare from the overview: servers' lines, named by host.
        path = "/game/UT2004/server/10.0.0.8%3A7778"
        self.open(self.month, path)
        self.driver.find_element(By.ID, "favourite").click()
        try:
            self.open(self.month, "/")
            self.after_click(lambda: self.driver.find_element(
                By.CSS_SELECTOR, "#favourites-section a[href^='/compare']").click())
            source = self.js("return document.getElementById('compare-chart').dataset.source")
            self.assertIn("servers=UT2004%2F10.0.0.8%3A7778", source)
            api = self.fetch(self.month, source)
            self.assertEqual(api["kind"], "servers")
            data = self.js("return document.getElementById('compare-chart').tarnpollChart.data"
                           ".map(s => Array.from(s))")
            self.assertEqual(data, [api["time"], api["series"][0]["players"]])
            legend = self.js("return document.querySelector('#compare-legend li').textContent")
            self.assertIn(api["series"][0]["hostname"].strip(), legend)
            self.assertIn("10.0.0.8:7778", legend)
        finally:
            self.open(self.month, path)
            self.driver.find_element(By.ID, "favourite").click()

    def test_axe_core_finds_nothing(self):
        for server, path in [(self.month, "/"), (self.month, "/game/UT2004?range=7d"),
                             (self.month, "/game/UT2004/server/10.0.0.8%3A7778"),
                             (self.recorded, "/game/UT2004?sort=address"),
                             (self.month, "/compare?games=UT2004,Q3")]:
            for phone in [False, True]:
                with self.subTest(path=path, phone=phone):
                    self.phone(phone)
                    self.open(server, path)
                    self.assertEqual(self.axe(), [], path)

    def test_through_nginx_with_tls_once(self):
        if not os.path.exists(OPTIONS.nginx):
            self.skipTest("no nginx (%s)" % OPTIONS.nginx)
        work = tempfile.mkdtemp(dir=self.folder.path)
        os.chmod(self.folder.path, 0o755)
        os.chmod(work, 0o755)
        db = self.copy_db(self.recorded_db, "proxied.db")
        # A cycle a minute, the newest now: answers kept for up to a minute.
        subprocess.run(["sqlite3", db, "UPDATE cycles SET time = -time; "
                                       "UPDATE cycles SET time = CAST(strftime('%s', 'now') AS INTEGER) - "
                                       "60 * (SELECT COUNT(*) FROM cycles c WHERE c.time < cycles.time)"],
                       check=True, timeout=30)
        serve = support.Serve(OPTIONS, db, ["--max-connections-per-address", "0"])
        nginx = None
        try:
            support.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                         "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost",
                         "-keyout", os.path.join(work, "key.pem"), "-out", os.path.join(work, "cert.pem")])
            port = support.unused_port()
            here = os.path.dirname(os.path.abspath(__file__))
            with open(os.path.join(here, "..", "..", "docs", "tarnpoll-watch-nginx.conf")) as f:
                site = f.read()
            # The documented file with this test's ports and files.
            for old, new in [("/var/cache/nginx/tarnpoll-watch", os.path.join(work, "cache")),
                             ("server 127.0.0.1:8080;", "server 127.0.0.1:%d;" % serve.port),
                             ("listen 443 ssl http2;", "listen 127.0.0.1:%d ssl http2;" % port),
                             ("listen 80;", "listen 127.0.0.1:%d;" % support.unused_port()),
                             ("server_name watch.example.net;", "server_name localhost;"),
                             ("/etc/ssl/certs/watch.example.net.pem", os.path.join(work, "cert.pem")),
                             ("/etc/ssl/private/watch.example.net.key", os.path.join(work, "key.pem"))]:
                self.assertIn(old, site)
                site = site.replace(old, new)
            with open(os.path.join(work, "nginx.conf"), "w") as f:
                f.write("%s\npid %s/nginx.pid;\nerror_log %s/error.log;\nevents { worker_connections 256; }\n"
                        "http {\n  access_log off;\n  client_body_temp_path %s/body;\n  proxy_temp_path %s/proxy;\n"
                        "  fastcgi_temp_path %s/fastcgi;\n  uwsgi_temp_path %s/uwsgi;\n  scgi_temp_path %s/scgi;\n"
                        "  types { text/html html; }\n%s\n}\n"
                        % ("user root;" if os.geteuid() == 0 else "", work, work, work, work, work, work, work, site))
            nginx = subprocess.Popen([OPTIONS.nginx, "-p", work, "-c", os.path.join(work, "nginx.conf"),
                                      "-g", "daemon off;"], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            base = "https://localhost:%d" % port
            context = ssl.create_default_context(cafile=os.path.join(work, "cert.pem"))

            def get(path, headers=None):
                request = urllib.request.Request(base + path, headers=headers or {})
                with urllib.request.urlopen(request, timeout=30, context=context) as r:
                    return r.status, {k.lower(): v for k, v in r.getheaders()}, r.read()

            deadline = time.monotonic() + 30
            while True:
                try:
                    get("/")
                    break
                except OSError:
                    self.assertIsNone(nginx.poll(), nginx.stderr.read() if nginx.poll() is not None else "")
                    self.assertLess(time.monotonic(), deadline)
                    time.sleep(0.1)
            # The API kept by nginx as long as serve says (until the next
            # cycle is due), then checked again by its tag.
            statuses = []
            for _ in range(3):
                statuses.append(get("/api/v1/games/UT2004")[1].get("x-cache-status"))
                time.sleep(0.5)
            self.assertEqual(statuses[0], "MISS")
            self.assertTrue(set(statuses[1:]) <= {"HIT", "REVALIDATED"}, statuses)
            self.assertEqual(get("/assets/app.js")[1]["vary"], "Accept-Encoding")
            self.assertIn("max-age=", get("/api/v1/games")[1]["cache-control"])
            # The page in the browser, live through the proxy.
            self.driver.get(base + "/game/UT2004")
            self.wait_ready()
            self.shot("game-through-nginx")
            resources = self.js("return performance.getEntriesByType('resource').map(e => e.name)")
            self.assertTrue(all(u.startswith(base + "/") for u in resources), resources)
            WebDriverWait(self.driver, 30).until(lambda d: d.execute_script("return document.body.dataset.live") == "connected")
            before = int(self.js("return document.body.dataset.cycle"))
            support.record_one(OPTIONS, self.folder.path, db, support.cycle_lists(OPTIONS.sample, 11)[10])
            WebDriverWait(self.driver, 30, poll_frequency=0.05).until(
                lambda d: int(d.execute_script("return document.body.dataset.cycle || 0")) > before)
            self.assertEqual(self.console_errors(), [])
        finally:
            self.leave()
            if nginx:
                nginx.terminate()
                try:
                    nginx.wait(timeout=20)
                except subprocess.TimeoutExpired:
                    nginx.kill()
                    nginx.wait()
            serve.stop()



if __name__ == "__main__":
    unittest.main(argv=REST, verbosity=2)
