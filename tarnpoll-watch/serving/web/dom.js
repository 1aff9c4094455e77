// Building the page out of elements and text nodes, the formats of
// numbers and times, and the page's own URLs. Every text from the server goes in as a text node
// (textContent): a host name such as "<script>" stays those characters.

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

const integer = new Intl.NumberFormat(undefined, { maximumFractionDigits: 0 });
const oneDecimal = new Intl.NumberFormat(undefined, { maximumFractionDigits: 1 });

// A count, or a dash for none (an outage has none: it is not a zero).
export function count(value) {
  return value === null || value === undefined ? "–" : integer.format(value);
}

export function average(value) {
  return value === null || value === undefined ? "–" : oneDecimal.format(value);
}

const dateTime = new Intl.DateTimeFormat(undefined, {
  year: "numeric", month: "short", day: "numeric", hour: "2-digit", minute: "2-digit",
});

export function time(seconds) {
  return seconds === null || seconds === undefined ? "–" : dateTime.format(new Date(seconds * 1000));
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

// "2 h 5 min"
export function span(seconds) {
  if (seconds < 90) return `${Math.round(seconds)} s`;
  if (seconds < 90 * 60) return `${Math.round(seconds / 60)} min`;
  if (seconds < 48 * 3600) return `${Math.floor(seconds / 3600)} h ${Math.round((seconds % 3600) / 60)} min`;
  return `${Math.round(seconds / 86400)} days`;
}

// A link within the page: the router (app.js) follows it without loading
// the page again.
export function link(href, ...children) {
  return el("a", { href, "data-nav": true }, ...children);
}

// The page's path of a game and of a server, their parts escaped.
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
