// The page's live link to the server: the newest cycle as Server-Sent
// Events (/api/v1/events), so that every view follows the recording
// without a reload. Server-Sent Events rather than asking again at the
// cycle's interval: a new cycle reaches the page within a second of its
// commit (the server looks every half second), whatever the interval, and
// an idle page costs one quiet connection rather than a request a cycle.
//
// A browser keeps at most six HTTP/1.1 connections to one server, and a
// stream holds one: a page that is hidden (another tab) or left (kept in
// the back-forward cache) closes its stream, and opens it again when it is
// shown, then brought up to date if a cycle came meanwhile.
//
// When the server cannot be reached (the stream ends, or a request of a
// view fails), a banner says so and says when the next try is, with a
// button to try at once; the tries back off from 1 to 30 seconds, the
// views keep their last data, and once the server answers again they are
// brought up to date.
import { el } from "./dom.js";

const listeners = new Set();
let source = null;
let snapshot = null;
let lost = false;
let lostSince = null;
let delay = 1000;
let retryTimer = null;
let retryAt = 0;
let countdown = null;

// fn(snapshot, {recovered}) for every new cycle, and once the server
// answers again after it was lost.
export function onCycle(fn) {
  listeners.add(fn);
  return () => listeners.delete(fn);
}

export function newest() {
  return snapshot;
}

export function isLost() {
  return lost;
}

function banner() {
  return document.getElementById("banner");
}

function showBanner() {
  const b = banner();
  if (!b) return;
  const seconds = Math.max(0, Math.ceil((retryAt - Date.now()) / 1000));
  const since = new Date(lostSince).toLocaleTimeString(undefined, { hour: "2-digit", minute: "2-digit", second: "2-digit" });
  const button = el("button", { type: "button", id: "retry-now" }, "Try now");
  button.addEventListener("click", () => connect());
  b.replaceChildren(
    el("span", {}, `The server cannot be reached (since ${since}). `),
    el("span", { id: "retry-in" }, retryTimer ? `Trying again in ${seconds} s. ` : "Trying again… "),
    "What you see is the last data it sent. ",
    button,
  );
  b.hidden = false;
  document.body.dataset.live = "lost";
}

function hideBanner() {
  const b = banner();
  if (b) {
    b.hidden = true;
    b.replaceChildren();
  }
  document.body.dataset.live = "connected";
}

function notify(s, recovered) {
  for (const fn of listeners) {
    try {
      fn(s, { recovered });
    } catch (error) {
      console.warn(error);
    }
  }
}

// A view's request found no server: the banner now, rather than at the
// stream's next try.
export function reportLost() {
  if (lost) return;
  lost = true;
  lostSince = Date.now();
  source?.close();
  source = null;
  schedule();
}

function schedule() {
  clearTimeout(retryTimer);
  retryAt = Date.now() + delay;
  retryTimer = setTimeout(() => {
    retryTimer = null;
    connect();
  }, delay);
  delay = Math.min(delay * 2, 30000);
  showBanner();
  if (!countdown) countdown = setInterval(() => { if (lost) showBanner(); }, 1000);
}

function connect() {
  clearTimeout(retryTimer);
  retryTimer = null;
  source?.close();
  if (lost) showBanner();
  source = new EventSource("/api/v1/events");
  source.addEventListener("cycle", (event) => {
    let s;
    try {
      s = JSON.parse(event.data);
    } catch {
      return;
    }
    const recovered = lost;
    const changed = !snapshot || s.time !== snapshot.time || s.readable !== snapshot.readable;
    snapshot = s;
    delay = 1000;
    if (recovered) {
      lost = false;
      clearInterval(countdown);
      countdown = null;
    }
    hideBanner();
    document.body.dataset.cycle = String(s.time);
    if (changed || recovered) notify(s, recovered);
  });
  source.addEventListener("error", () => {
    // The browser would try again at the server's retry; the back-off and
    // the banner are ours.
    source?.close();
    source = null;
    if (!lost) {
      lost = true;
      lostSince = Date.now();
    }
    schedule();
  });
}

function pause() {
  clearTimeout(retryTimer);
  retryTimer = null;
  source?.close();
  source = null;
}

export function start() {
  document.addEventListener("visibilitychange", () => {
    if (document.visibilityState === "hidden") pause();
    else if (!source) connect();
  });
  window.addEventListener("pagehide", pause);
  window.addEventListener("pageshow", (event) => {
    if (event.persisted && !source) connect();
  });
  if (document.visibilityState !== "hidden") connect();
}
