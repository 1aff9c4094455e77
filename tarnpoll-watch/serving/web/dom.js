// Building the page out of elements and text nodes, the formats of
// numbers and times in the viewer's locale (local time or UTC, as the
// header's switch says), and the page's own URLs. Every text from the
// server goes in as a text node (textContent): a host name such as
// "<script>" stays those characters.

// el("td", {class: "num", title: "..."}, child, ...): an element with
// attributes set one by one (never parsed as markup) and children that are
// nodes or texts.
export function el(tag, attributes, ...children) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes || {})) {
    if (value === undefined || value === null || value === false) continue;
    if (name === "dataset") {
      Object.assign(node.dataset, value);
    } else {
      node.setAttribute(name, value === true ? "" : String(value));
    }
  }
  append(node, ...children);
  return node;
}

export function append(node, ...children) {
  for (const child of children) {
    if (child === undefined || child === null || child === false) continue;
    node.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
  return node;
}

export function clear(node) {
  node.replaceChildren();
  return node;
}

// ---- numbers ------------------------------------------------------------

const integer = new Intl.NumberFormat(undefined, { maximumFractionDigits: 0 });
const oneDecimal = new Intl.NumberFormat(undefined, { maximumFractionDigits: 1 });

// A count, or a dash for none (an outage has none: it is not a zero).
export function count(value) {
  return value === null || value === undefined ? "–" : integer.format(value);
}

export function average(value) {
  return value === null || value === undefined ? "–" : oneDecimal.format(value);
}

// ---- times --------------------------------------------------------------

const timesKey = "tarnpoll-watch.times";
let utc = false;
try {
  utc = window.localStorage.getItem(timesKey) === "utc";
} catch {
  utc = false;
}

export function usesUtc() {
  return utc;
}

export function setUtc(on) {
  utc = on;
  try {
    window.localStorage.setItem(timesKey, on ? "utc" : "local");
  } catch {
    // Not kept across visits (storage off): still this page's choice.
  }
  formats.clear();
}

const formats = new Map();
function format(name, options) {
  if (!formats.has(name)) {
    formats.set(name, new Intl.DateTimeFormat(undefined, { ...options, timeZone: utc ? "UTC" : undefined }));
  }
  return formats.get(name);
}

// A date and time: "2 Jan 2027, 09:12" (as the locale writes it), with
// "UTC" when the times are UTC.
export function time(seconds) {
  if (seconds === null || seconds === undefined) return "–";
  const options = { year: "numeric", month: "short", day: "numeric", hour: "2-digit", minute: "2-digit" };
  if (utc) options.timeZoneName = "short";
  return format("time", options).format(new Date(seconds * 1000));
}

// The chart's time axis: a time of day, a day, or a month, by how far
// apart its ticks are.
export function axisTime(seconds, increment) {
  const date = new Date(seconds * 1000);
  if (increment >= 28 * 86400) return format("month", { month: "short", year: "numeric" }).format(date);
  if (increment >= 86400) return format("day", { month: "short", day: "numeric" }).format(date);
  const day = format("day", { month: "short", day: "numeric" });
  const clock = format("clock", { hour: "2-digit", minute: "2-digit" });
  // Midnight shows its day instead.
  const parts = format("hm", { hour: "numeric", minute: "numeric", hourCycle: "h23" }).formatToParts(date);
  const hour = Number(parts.find((p) => p.type === "hour")?.value);
  const minute = Number(parts.find((p) => p.type === "minute")?.value);
  return hour === 0 && minute === 0 ? day.format(date) : clock.format(date);
}

// "3 min ago", relative to now (Unix seconds).
export function ago(seconds, now) {
  if (seconds === null || seconds === undefined) return "never";
  const d = Math.max(0, now - seconds);
  if (d < 90) return `${Math.round(d)} s ago`;
  if (d < 90 * 60) return `${Math.round(d / 60)} min ago`;
  if (d < 36 * 3600) return `${Math.round(d / 3600)} h ago`;
  return `${Math.round(d / 86400)} days ago`;
}

export function nowSeconds() {
  return Date.now() / 1000;
}

// An "x s ago" that keeps ticking (app.js updates every [data-ago] once a
// second), with the time itself in its title.
export function agoNode(seconds) {
  if (seconds === null || seconds === undefined) return el("span", {}, "never");
  return el("time", { datetime: new Date(seconds * 1000).toISOString(), title: time(seconds), dataset: { ago: String(seconds) } },
    ago(seconds, nowSeconds()));
}

export function tickAgo(root) {
  const now = nowSeconds();
  for (const node of root.querySelectorAll("[data-ago]")) {
    const text = ago(Number(node.dataset.ago), now);
    if (node.textContent !== text) node.textContent = text;
  }
}

// "2 h 5 min"
export function span(seconds) {
  if (seconds < 90) return `${Math.round(seconds)} s`;
  if (seconds < 90 * 60) return `${Math.round(seconds / 60)} min`;
  if (seconds < 48 * 3600) return `${Math.floor(seconds / 3600)} h ${Math.round((seconds % 3600) / 60)} min`;
  return `${Math.round(seconds / 86400)} days`;
}

// ---- the page's URLs ----------------------------------------------------

// A link within the page: the router (app.js) follows it without loading
// the page again.
export function link(href, ...children) {
  return el("a", { href, "data-nav": true }, ...children);
}

// The page's path of a game and of a server, their parts escaped: a game
// named "a/b?c#d%" is one part of the path, not four.
export function gamePath(game) {
  return `/game/${encodeURIComponent(game)}`;
}

export function serverPath(game, address) {
  return `${gamePath(game)}/server/${encodeURIComponent(address)}`;
}

// A parameter of the page's URL that is a whole number, or null.
export function integerParam(query, name) {
  const v = query.get(name);
  return v !== null && /^\d{1,12}$/.test(v) ? Number(v) : null;
}

// The current URL with some parameters changed (null removes one).
export function urlWith(changes) {
  const query = new URLSearchParams(window.location.search);
  for (const [name, value] of Object.entries(changes)) {
    if (value === null || value === undefined || value === "") query.delete(name);
    else query.set(name, String(value));
  }
  const text = query.toString();
  return window.location.pathname + (text ? `?${text}` : "");
}

// A table of points for a screen reader or a copy: built when its
// <details> is opened, so that a month of points costs nothing before.
export function pointsTable(caption, columns, rows) {
  const details = el("details", { class: "points" }, el("summary", {}, caption));
  details.addEventListener("toggle", () => {
    if (!details.open || details.querySelector("table")) return;
    const body = el("tbody");
    for (const row of rows()) body.append(el("tr", {}, ...row.map((cell, i) => el(i === 0 ? "th" : "td", i === 0 ? { scope: "row" } : { class: "num" }, cell))));
    details.append(el("table", { class: "list compact" },
      el("thead", {}, el("tr", {}, ...columns.map((c) => el("th", { scope: "col" }, c)))), body));
  });
  return details;
}
