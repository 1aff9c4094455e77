#!/usr/bin/env python3
"""The embeds of tarnpoll-watch serve (/embed/...): SVG badges parsed as XML,
the card and the widget, their headers (cached until the next cycle, usable
by other sites, the card framed only where --embed-ancestors says, every
other answer framed nowhere), hostile host names kept as text; and with
--browser, in headless Chromium: a page of another origin that shows the
card in an iframe and the badges as images, while an iframe of the pages
themselves is refused. Screenshots to --screenshots.

With --browser, exit status 77 (skipped) when Chromium, chromedriver or
selenium is missing.
"""

import http.server
import json
import os
import shutil
import sys
import tempfile
import threading
import unittest
import xml.etree.ElementTree as ElementTree

# No __pycache__ in the source tree (which may be read-only).
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testing"))
import serve_test_support as support  # noqa: E402

SKIP = 77


def browser_options(parser):
    parser.add_argument("--browser", action="store_true")
    parser.add_argument("--chromium", default=os.environ.get("TARNPOLL_CHROMIUM", ""))
    parser.add_argument("--chromedriver", default=os.environ.get("TARNPOLL_CHROMEDRIVER", ""))
    parser.add_argument("--screenshots", default="")


OPTIONS, REST = support.arguments(browser_options)

# A name that closes the SVG and the card and opens a script in each.
HOSTILE_NAME = b"</text></svg><script>window.__pwned=1</script>\"'><b>&amp;x"
HOSTILE = b"192.0.2.253 7777 7778 UT2004 5 16 0 0 DE </title><script>window.__pwned=2</script> " \
          b"dm - DM " + HOSTILE_NAME
SVG = "{http://www.w3.org/2000/svg}"


def record(folder):
    """Two cycles of UT2004 with the hostile server among the sample's."""
    db = os.path.join(folder, "embeds.db")
    rows = support.sample_rows(OPTIONS.sample, (b"UT2004",)) + [HOSTILE]
    path = os.path.join(folder, "list.txt")
    with open(path, "wb") as f:
        f.write(b"\n".join(rows) + b"\n")
    with support.tarnpoll_programs.start([OPTIONS.master, "--port", "0", "--servers", path]) as m:
        for _ in range(2):
            support.run([OPTIONS.watch, "record", "--once", "--quiet", "--games", "UT2004",
                         "--master", m.address, "--db", db])
    return db


class embeds(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = support.Folder()
        cls.db = record(cls.folder.path)
        cls.serve = support.Serve(OPTIONS, cls.db,
                                  ["--embed-ancestors", "https://forum.example.net 'self'"])

    @classmethod
    def tearDownClass(cls):
        cls.serve.stop()
        cls.folder.remove()

    def get(self, path):
        status, headers, body = self.serve.get(path)
        self.assertEqual(status, 200, "%s: %s" % (path, body))
        return headers, body

    def test_badges_are_svg_with_hostile_names_as_text(self):
        server = "/embed/game/UT2004/server/192.0.2.253:7777"
        for path, label, value in [
                ("/embed/game/UT2004/badge.svg", "players", "/"),
                ("/embed/game/UT2004/badge.svg?show=status", "UT2004", "online"),
                ("/embed/game/UT2004/badge.svg?show=uptime", "uptime 24h", "%"),
                (server + "/badge.svg", "players", "5/16"),
                (server + "/badge.svg?show=status", "</svg><script>", "online"),
                (server + "/badge.svg?show=players&label=%3C%2Fsvg%3Eclan", "</svg>clan", "5/16")]:
            headers, body = self.get(path)
            self.assertEqual(headers["content-type"], "image/svg+xml; charset=utf-8")
            root = ElementTree.fromstring(body)  # well-formed XML, or this raises
            self.assertEqual(root.tag, SVG + "svg")
            tags = {e.tag for e in root.iter()}
            self.assertNotIn(SVG + "script", tags)
            self.assertNotIn("script", tags)
            texts = [e.text for e in root.iter(SVG + "text")]
            self.assertEqual(len(texts), 4, path)
            self.assertIn(label, texts[0], path)
            self.assertIn(value, texts[2], path)
            self.assertEqual(headers["cross-origin-resource-policy"], "cross-origin")
            self.assertEqual(headers["content-security-policy"], "default-src 'none'")
            self.assertRegex(headers["cache-control"], r"^public, max-age=\d+$")
        # The hostile name is the label of the status badge, as text.
        _, body = self.get(server + "/badge.svg?show=status")
        title = ElementTree.fromstring(body).find(SVG + "title").text
        self.assertEqual(title, "</text></svg><script>window.__pwned=1</script>\"'><b>&amp;x: "
                                "online")

    def test_the_card_may_be_framed_where_it_is_told_and_the_pages_nowhere(self):
        headers, body = self.get("/embed/game/UT2004/server/192.0.2.253:7777/card")
        self.assertEqual(headers["content-type"], "text/html; charset=utf-8")
        self.assertIn("frame-ancestors https://forum.example.net 'self'",
                      headers["content-security-policy"])
        self.assertIn("default-src 'none'", headers["content-security-policy"])
        self.assertNotIn("x-frame-options", headers)
        self.assertNotIn(b"<script>", body)
        self.assertIn(b"&lt;/text&gt;&lt;/svg&gt;&lt;script&gt;window.__pwned=1&lt;/script&gt;"
                      b"&quot;&#39;&gt;&lt;b&gt;&amp;amp;x", body)
        self.assertIn(b'href="/game/UT2004/server/192.0.2.253:7777"', body)
        for path in ["/", "/api/v1/games", "/game/UT2004"]:
            status, page_headers, _ = self.serve.get(path)
            self.assertEqual(page_headers["x-frame-options"], "DENY", path)
            self.assertIn("frame-ancestors 'none'", page_headers["content-security-policy"])

    def test_the_widget_is_small_json_for_dashboards(self):
        headers, body = self.get("/embed/game/UT2004/widget.json")
        game = json.loads(body)
        self.assertEqual(headers["access-control-allow-origin"], "*")
        self.assertEqual(game["servers"], 41)
        self.assertTrue(game["online"])
        self.assertEqual(game["players_text"], "%d/%d" % (game["players"], game["slots"]))
        self.assertGreaterEqual(game["next_update"], game["updated"])
        _, body = self.get("/embed/game/UT2004/server/192.0.2.253:7777/widget.json")
        server = json.loads(body)
        self.assertEqual(server["name"], HOSTILE_NAME.decode())
        self.assertEqual((server["players"], server["slots"]), (5, 16))
        self.assertEqual(server["address"], "192.0.2.253:7777")

    def test_what_is_not_there_or_not_allowed(self):
        for path, status in [("/embed/game/NoSuch/badge.svg", 404),
                             ("/embed/game/UT2004/server/192.0.2.99:1/card", 404),
                             ("/embed/game/UT2004/server/nonsense/card", 400),
                             ("/embed/game/UT2004/badge.svg?show=everything", 400),
                             ("/embed/game/UT2004/card?x=1", 400),
                             ("/embed/game/UT2004/other", 404)]:
            self.assertEqual(self.serve.get(path)[0], status, path)


class browser(unittest.TestCase):
    """A page of another origin with the card framed and the badges shown."""

    @classmethod
    def setUpClass(cls):
        cls.folder = support.Folder()
        cls.db = record(cls.folder.path)
        cls.serve = support.Serve(OPTIONS, cls.db)
        base = cls.serve.base
        server = base + "/embed/game/UT2004/server/192.0.2.253:7777"
        page = ("<!DOCTYPE html><html><head><meta charset=utf-8><title>a clan page</title></head>"
                "<body><h1>Our server</h1>"
                "<iframe id=card src='%s/card' width=380 height=110></iframe>"
                "<p><img id=players src='%s/badge.svg'> <img id=status "
                "src='%s/badge.svg?show=status'> <img id=uptime src='%s/badge.svg?show=uptime'>"
                "<p><iframe id=page src='%s/' width=380 height=110></iframe>"
                "</body></html>") % (server, server, server, server, base)
        site = os.path.join(cls.folder.path, "site")
        os.makedirs(site)
        with open(os.path.join(site, "index.html"), "w") as f:
            f.write(page)

        class Quiet(http.server.SimpleHTTPRequestHandler):
            def __init__(self, *args, **kwargs):
                super().__init__(*args, directory=site, **kwargs)

            def log_message(self, *args):
                pass

        # Another origin: "localhost" and a port of its own.
        cls.site = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Quiet)
        threading.Thread(target=cls.site.serve_forever, daemon=True).start()
        cls.site_url = "http://localhost:%d/index.html" % cls.site.server_address[1]
        cls.profile = tempfile.mkdtemp(prefix="tarnpoll-chromium.")
        cls.driver = start_browser(cls.profile)

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        shutil.rmtree(cls.profile, ignore_errors=True)
        cls.site.shutdown()
        cls.site.server_close()
        cls.serve.stop()
        cls.folder.remove()

    def test_a_page_of_another_site_shows_the_card_and_the_badges(self):
        d = self.driver
        d.get(self.site_url)
        WebDriverWait(d, 60).until(lambda d: d.execute_script(
            "return [...document.images].every(i => i.complete)"))
        for badge in ["players", "status", "uptime"]:
            width = d.execute_script("return document.getElementById(arguments[0]).naturalWidth",
                                     badge)
            self.assertGreater(width, 40, badge)
        if OPTIONS.screenshots:
            os.makedirs(OPTIONS.screenshots, exist_ok=True)
            d.save_screenshot(os.path.join(OPTIONS.screenshots, "embeds.png"))
        # The card: its name as text, its style loaded, nothing run.
        d.switch_to.frame(d.find_element(By.ID, "card"))
        WebDriverWait(d, 60).until(lambda d: d.execute_script(
            "return document.readyState === 'complete' && !!document.querySelector('.name')"))
        self.assertEqual(d.execute_script("return document.querySelector('.name').textContent"),
                         HOSTILE_NAME.decode())
        self.assertEqual(d.execute_script("return document.querySelectorAll('script').length"), 0)
        self.assertNotEqual(d.execute_script(
            "return getComputedStyle(document.querySelector('.card')).borderLeftWidth"), "0px")
        self.assertIsNone(d.execute_script("return window.__pwned || null"))
        d.switch_to.default_content()
        self.assertIsNone(d.execute_script("return window.__pwned || null"))
        # The pages refuse to be framed: the frame shows no page of theirs.
        d.switch_to.frame(d.find_element(By.ID, "page"))
        self.assertIsNone(d.execute_script("return document.querySelector('#view')"))
        d.switch_to.default_content()


def start_browser(profile):
    o = Options()
    o.binary_location = CHROMIUM
    for a in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
              "--disable-background-networking", "--disable-component-update", "--disable-sync",
              "--user-data-dir=" + profile, "--window-size=900,600"]:
        o.add_argument(a)
    if os.geteuid() == 0:
        o.add_argument("--no-sandbox")
    driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=o)
    driver.set_page_load_timeout(60)
    return driver


if __name__ == "__main__":
    if OPTIONS.browser:
        try:
            from selenium import webdriver
            from selenium.webdriver.chrome.options import Options
            from selenium.webdriver.chrome.service import Service
            from selenium.webdriver.common.by import By
            from selenium.webdriver.support.ui import WebDriverWait
        except ImportError as error:
            print("skipped: python3-selenium is missing (%s)" % error)
            sys.exit(SKIP)
        CHROMIUM = OPTIONS.chromium or shutil.which("chromium") or shutil.which("chromium-browser")
        CHROMEDRIVER = OPTIONS.chromedriver or shutil.which("chromedriver")
        if not CHROMIUM or not CHROMEDRIVER:
            print("skipped: no chromium or chromedriver")
            sys.exit(SKIP)
        suite = unittest.defaultTestLoader.loadTestsFromTestCase(browser)
    else:
        suite = unittest.defaultTestLoader.loadTestsFromTestCase(embeds)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)
