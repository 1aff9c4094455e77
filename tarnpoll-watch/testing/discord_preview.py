#!/usr/bin/env python3
"""A picture of the Discord message that tarnpoll-watch sends, rendered
from the payload itself as Discord lays out a webhook's embeds (dark theme):
for docs/discord-message.png.

    discord_preview.py --watch W --master M --out PNG [--chromium C]

It records three cycles of a small list from tarnpoll-master (a server
comes, one changes its map, one goes, one fills up), delivers them to a
local HTTPS endpoint that plays Discord (fake_receiver.py), and draws the
last message the endpoint got, and the status message, with headless
Chromium. Standard library only, besides the programs.
"""

import argparse
import datetime
import html
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "support"))
import fake_receiver  # noqa: E402
import tarnpoll_programs  # noqa: E402

STYLE = """
body { margin: 0; background: #313338; color: #dbdee1; font: 16px/1.375 "DejaVu Sans", sans-serif; }
.message { display: flex; gap: 16px; padding: 16px 16px 8px; }
.avatar { width: 40px; height: 40px; border-radius: 50%; background: #5865f2; flex: none;
          display: flex; align-items: center; justify-content: center; color: #fff; font-weight: 700; }
.head { margin-bottom: 4px; }
.name { color: #f2f3f5; font-weight: 600; }
.bot { background: #5865f2; color: #fff; font-size: 10px; font-weight: 700; border-radius: 3px;
       padding: 1px 4px; margin-left: 4px; vertical-align: 2px; }
.when { color: #949ba4; font-size: 12px; margin-left: 6px; }
.embed { background: #2b2d31; border-left: 4px solid; border-radius: 4px; max-width: 520px;
         padding: 8px 16px 16px 12px; margin: 4px 0; }
.title { color: #f2f3f5; font-weight: 600; margin-top: 8px; }
.title a { color: #00a8fc; text-decoration: none; }
.fields { display: grid; grid-template-columns: repeat(3, 1fr); gap: 8px 16px; margin-top: 8px; }
.field.wide { grid-column: 1 / -1; }
.field .label { color: #f2f3f5; font-weight: 600; font-size: 14px; }
.field .value { font-size: 14px; white-space: pre-wrap; word-break: break-word; }
.footer { color: #b5bac1; font-size: 12px; margin-top: 8px; }
"""


def markdown(text):
    """The little of Discord's Markdown the payloads use: escapes, and a
    link [text](url)."""
    out = html.escape(re.sub(r"\\(.)", r"\1", re.sub(r"\[page\]\(([^)]*)\)", "\0\\1\0", text)))
    out = re.sub("\0([^\0]*)\0", r'<a href="\1" style="color:#00a8fc">page</a>', out)
    # No emoji font here: Discord's own circles as coloured dots.
    return out.replace("\U0001F7E2", '<span style="color:#23a55a">\u25cf</span>').replace(
        "\U0001F534", '<span style="color:#f23f43">\u25cf</span>')


def embed_html(e):
    colour = "#%06x" % e.get("color", 0)
    title = markdown(e.get("title", ""))
    if e.get("url"):
        title = '<a href="%s">%s</a>' % (html.escape(e["url"]), title)
    fields = "".join(
        '<div class="field%s"><div class="label">%s</div><div class="value">%s</div></div>' % (
            "" if f.get("inline") else " wide", markdown(f["name"]), markdown(f["value"]))
        for f in e.get("fields", []))
    when = ""
    if e.get("timestamp"):
        t = datetime.datetime.strptime(e["timestamp"], "%Y-%m-%dT%H:%M:%SZ")
        when = " \u2022 " + t.strftime("%d/%m/%Y %H:%M")
    footer = html.escape(e.get("footer", {}).get("text", "")) + when
    return ('<div class="embed" style="border-color:%s"><div class="title">%s</div>'
            '<div class="fields">%s</div><div class="footer">%s</div></div>') % (
                colour, title, fields, footer)


def page(messages):
    body = ""
    for m in messages:
        body += ('<div class="message"><div class="avatar">tw</div><div><div class="head">'
                 '<span class="name">tarnpoll-watch</span><span class="bot">BOT</span>'
                 '<span class="when">Today at 12:00</span></div>%s</div></div>') % "".join(
                     embed_html(e) for e in m["embeds"])
    return "<!DOCTYPE html><meta charset=utf-8><style>%s</style>%s" % (STYLE, body)


def main():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--watch", required=True)
    p.add_argument("--master", required=True)
    p.add_argument("--out", required=True)
    p.add_argument("--chromium", default=shutil.which("chromium") or "chromium")
    o = p.parse_args()
    folder = tempfile.mkdtemp(prefix="tarnpoll-discord-preview.")
    receiver = fake_receiver.Receiver(folder)
    try:
        url = os.path.join(folder, "url")
        with open(url, "w") as f:
            f.write(receiver.base + "/api/webhooks/1/token\n")
        conf = os.path.join(folder, "watch.conf")
        with open(conf, "w") as f:
            f.write("games = UT2004\ndb = %s/w.db\ngone-after = 1\nplayers-above = 12\n"
                    "public-url = https://watch.example.net\n\n[destination community]\n"
                    "type = discord\nurl-file = %s\nca-file = %s\nstatus-message = yes\n"
                    "status-interval = 10\n" % (folder, url, receiver.ca))
        base = ["192.0.2.7 7777 7778 UT2004 9 16 0 0 DE DM-Rankin dm - DM ^1[DE] ^7Frag Central",
                "192.0.2.8 7777 7778 UT2004 4 20 0 0 NL CTF-Face ctf - CTF Capture ^4Club",
                "192.0.2.9 7777 7778 UT2004 0 12 0 0 FR DM-Deck16 dm - DM Le Serveur"]
        lists = [base,
                 [base[0].replace("DM-Rankin", "DM-Curse4").replace(" 9 16", " 14 16"), base[1],
                  "198.51.100.3 7777 7778 UT2004 2 10 0 0 US DM-Gael dm - DM New Arena @everyone"]]
        for k, rows in enumerate(lists):
            path = os.path.join(folder, "list-%d.txt" % k)
            with open(path, "w") as f:
                f.write("\n".join(rows) + "\n")
            with tarnpoll_programs.start([o.master, "--port", "0", "--servers", path]) as m:
                subprocess.run([o.watch, "record", "--once", "--quiet", "--config", conf,
                                "--master", m.address], check=False, timeout=120)
        bodies = [json.loads(r["body"]) for r in receiver.answered("discord")]
        events = [b for b in bodies if b["embeds"] and "event" in b["embeds"][0]["footer"]["text"]]
        status = list(receiver.discord_messages.values())
        status = [s for s in status if "kept up to date" in s["embeds"][0]["footer"]["text"]]
        html_path = os.path.join(folder, "preview.html")
        with open(html_path, "w") as f:
            f.write(page(events[-1:] + status[-1:]))
        subprocess.run([o.chromium, "--headless", "--disable-gpu", "--no-sandbox",
                        "--hide-scrollbars", "--window-size=640,1000",
                        "--screenshot=" + os.path.abspath(o.out), "file://" + html_path],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=120)
        with open(os.path.splitext(o.out)[0] + ".json", "w") as f:
            json.dump(events[-1], f, indent=1)
    finally:
        receiver.stop()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
