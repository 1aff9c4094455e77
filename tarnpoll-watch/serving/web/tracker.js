// What the pages show from the rollups (tarnpoll-watch(1), "UPTIME AND
// ROLLUPS"): a server's uptime, record, rank and map rotation; a game's
// rank table, map shares and peak times. Every number is in a table, so
// that a screen reader reads what the colours of the heatmap show; numbers
// and times in the viewer's locale, the peak times in the viewer's time
// zone (or UTC when the header's switch says so).
import * as api from "./api.js";
import { average, count, el, link, serverPath, time, usesUtc } from "./dom.js";
import { compareMost, comparePath } from "./compare.js";

const percentFormat = new Intl.NumberFormat(undefined, { style: "percent", maximumFractionDigits: 2 });
const hoursFormat = new Intl.NumberFormat(undefined, { maximumFractionDigits: 1 });

export function percent(value) {
  return value === null || value === undefined ? "–" : percentFormat.format(value / 100);
}

function hours(seconds) {
  return hoursFormat.format(seconds / 3600);
}

function headed(caption, columns, rows, attributes = {}) {
  return el("table", { class: "list compact", ...attributes },
    el("caption", { class: "visually-hidden" }, caption),
    el("thead", {}, el("tr", {}, ...columns.map((c) => el("th", { scope: "col", class: c.num ? "num" : null }, c.label)))),
    el("tbody", {}, ...rows));
}

// A style set through the element's own properties: the pages' policy
// allows no style attribute.
function shaded(node, property, value) {
  if (value !== null && value !== undefined) node.style.setProperty(property, value);
  return node;
}

function movement(m) {
  if (m === null || m === undefined) return el("span", { class: "muted", title: "not ranked the day before" }, "new");
  if (m === 0) return el("span", { title: "the same as the day before" }, "=");
  return el("span", { class: m > 0 ? "good" : "bad", title: `${Math.abs(m)} ${m > 0 ? "up" : "down"} since the day before` },
    `${m > 0 ? "▲" : "▼"} ${count(Math.abs(m))}`);
}

const windowNames = { "24h": "24 hours", "7d": "7 days", "30d": "30 days", "90d": "90 days", "1y": "1 year" };

// A server's uptime, record and rank (…/uptime).
export function serverSummary(u) {
  const rows = u.windows.map((w) => el("tr", { dataset: { window: w.window } },
    el("th", { scope: "row" }, windowNames[w.window] || w.window),
    el("td", { class: "num uptime" }, percent(w.uptime_percent)),
    el("td", { class: "num" }, w.observed_s ? hours(w.observed_s) : "–")));
  const record = u.record
    ? [el("span", { id: "record-players" }, count(u.record.players)), " players, ", time(u.record.time)]
    : ["none yet"];
  const rank = u.rank
    ? [el("span", { id: "rank" }, `#${count(u.rank.rank)}`), " ", movement(u.rank.movement), ` on ${time(u.rank.day)}`]
    : ["not ranked yet"];
  return el("section", { id: "uptime", "aria-labelledby": "uptime-title" },
    el("h2", { id: "uptime-title" }, "Uptime"),
    headed("Uptime over known time", [{ label: "Over" }, { label: "Uptime", num: true }, { label: "Known hours", num: true }], rows,
      { id: "uptime-table" }),
    el("dl", { class: "facts" },
      el("dt", {}, "Record"), el("dd", {}, ...record),
      el("dt", {}, "Rank"), el("dd", {}, ...rank)),
    el("p", { class: "muted small" },
      "Uptime is the time listed over the time the game's list was known: time in which no master answered counts neither way. ",
      "A record held for two lists in a row at least; the rank is by the average players of the last 7 days, ties by uptime."));
}

// A server's map rotation (…/maps).
export function serverMaps(m) {
  const shares = m.maps.map((x) => el("tr", {},
    el("th", { scope: "row", title: x.map }, x.map),
    el("td", { class: "num" }, percent(x.percent)),
    el("td", { class: "num" }, hours(x.seconds))));
  const newest = m.rotation.slice(-20).reverse().map((x) => el("tr", {},
    el("td", { "data-label": "Map", title: x.map }, x.map),
    el("td", { "data-label": "From" }, time(x.from)),
    el("td", { "data-label": "Until" }, time(x.to))));
  return el("section", { id: "rotation", "aria-labelledby": "rotation-title" },
    el("h2", { id: "rotation-title" }, "Map rotation, the last 24 hours"),
    m.maps.length === 0 ? el("p", { class: "empty" }, "No map listed in the last 24 hours.") : "",
    m.maps.length ? headed("Time on each map", [{ label: "Map" }, { label: "Share", num: true }, { label: "Hours", num: true }], shares, { id: "map-time" }) : "",
    newest.length ? headed("The newest maps played, newest first", [{ label: "Map" }, { label: "From" }, { label: "Until" }], newest) : "");
}

// A game's rank table (…/rank).
export function rankTable(game, r) {
  const rows = r.servers.map((s) => {
    const address = `${s.ip}:${s.port}`;
    return el("tr", {},
      el("td", { class: "num", "data-label": "Rank" }, count(s.rank)),
      el("td", { "data-label": "Movement" }, movement(s.movement)),
      el("td", { class: "name", "data-label": "Server", title: s.hostname }, link(serverPath(game, address), s.hostname.trim() || address)),
      el("td", { class: "num", "data-label": "Players" }, average(s.players_avg)),
      el("td", { class: "num", "data-label": "Uptime" }, percent(s.uptime_percent)));
  });
  return el("section", { id: "rank", "aria-labelledby": "rank-title" },
    el("h2", { id: "rank-title" }, "Rank", r.day ? ` on ${time(r.day)}` : ""),
    rows.length
      ? headed("Servers by rank", [{ label: "Rank", num: true }, { label: "Movement" }, { label: "Server" }, { label: "Players (7 days)", num: true }, { label: "Uptime", num: true }], rows, { id: "rank-table" })
      : el("p", { class: "empty" }, "No day ranked yet: a rank comes with each whole day recorded."),
    el("p", { class: "muted small" }, `Method: ${r.method}.`));
}

// A game's map shares (…/maps).
export function mapShares(m) {
  const rows = m.maps.slice(0, 15).map((x) => el("tr", {},
    el("th", { scope: "row", title: x.map }, x.map),
    el("td", { class: "num" }, percent(x.players_percent), shaded(el("span", { class: "bar", "aria-hidden": "true" }), "width", `${Math.round(x.players_percent || 0)}%`)),
    el("td", { class: "num" }, hoursFormat.format(x.player_hours)),
    el("td", { class: "num" }, percent(x.servers_percent))));
  return el("section", { id: "maps", "aria-labelledby": "maps-title" },
    el("h2", { id: "maps-title" }, "Maps, the last 7 days"),
    rows.length
      ? headed("Share of player-hours by map", [{ label: "Map" }, { label: "Players", num: true }, { label: "Player-hours", num: true }, { label: "Servers", num: true }], rows, { id: "map-shares" })
      : el("p", { class: "empty" }, "No hour rolled up yet."));
}

// The zone the peak times are asked in: the viewer's own, or UTC.
export function viewerZone() {
  if (usesUtc()) return "UTC";
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone || "UTC";
  } catch {
    return "UTC";
  }
}

const dayNames = (() => {
  const f = new Intl.DateTimeFormat(undefined, { weekday: "short", timeZone: "UTC" });
  // 2024-01-01 was a Monday.
  return [0, 1, 2, 3, 4, 5, 6].map((d) => f.format(new Date(Date.UTC(2024, 0, 1 + d))));
})();

// A game's peak times (…/peak-times) as a heatmap that is a table: a cell
// a local hour of a weekday, its shade the players against the busiest.
export function heatmap(p) {
  let most = 0;
  for (const row of p.players_avg) for (const v of row) if (v !== null && v > most) most = v;
  const hourHeads = [];
  for (let h = 0; h < 24; h++) hourHeads.push(el("th", { scope: "col", class: "num" }, String(h).padStart(2, "0")));
  const rows = p.players_avg.map((row, d) => el("tr", {},
    el("th", { scope: "row" }, dayNames[d]),
    ...row.map((v, h) => shaded(el("td", {
      class: "num heat",
      dataset: { day: String(d), hour: String(h) },
      title: `${dayNames[d]} ${String(h).padStart(2, "0")}:00 – ${v === null ? "no complete list" : `${average(v)} players`}`,
    }, el("span", { class: "v" }, v === null ? "–" : average(v))), "--heat", v === null || most <= 0 ? null : (v / most).toFixed(2)))));
  return el("section", { id: "peak-times", "aria-labelledby": "peak-title" },
    el("h2", { id: "peak-title" }, "Peak times"),
    el("p", { class: "muted small" }, `Average players by hour, the last 28 days, in ${p.tz}.`),
    el("table", { class: "heatmap", id: "heatmap", dataset: { tz: p.tz } },
      el("caption", { class: "visually-hidden" }, `Average players by weekday and hour in ${p.tz}`),
      el("thead", {}, el("tr", {}, el("td", {}), ...hourHeads)),
      el("tbody", {}, ...rows)));
}

// The game page's sections, asked beside each other.
export async function gameSections(game, signal, refresh) {
  const ask = (path, params) => api.getJson(api.apiUrl(`${api.game(game)}/${path}`, params), signal, { fresh: refresh });
  const [rank, maps, peaks] = await Promise.all([
    ask("rank", { limit: 10 }), ask("maps", { range: "7d" }), ask("peak-times", { tz: viewerZone() }),
  ]);
  return [rankTable(game, rank), mapShares(maps), heatmap(peaks)];
}

export async function serverSections(game, address, signal, refresh) {
  const ask = (path) => api.getJson(api.apiUrl(`${api.server(game, address)}/${path}`), signal, { fresh: refresh });
  const [uptime, maps] = await Promise.all([ask("uptime"), ask("maps")]);
  return [serverSummary(uptime), serverMaps(maps)];
}

// ---- favourites ---------------------------------------------------------
// Servers marked on their pages, kept in this browser only (localStorage):
// [{game, address, name}], at most 50, the newest first.

const favouritesKey = "tarnpoll-watch.favourites";
const favouritesMost = 50;

export function favourites() {
  try {
    const list = JSON.parse(window.localStorage.getItem(favouritesKey) || "[]");
    return Array.isArray(list) ? list.filter((f) => f && typeof f.game === "string" && typeof f.address === "string").slice(0, favouritesMost) : [];
  } catch {
    return [];
  }
}

function keep(list) {
  try {
    window.localStorage.setItem(favouritesKey, JSON.stringify(list.slice(0, favouritesMost)));
  } catch {
    // A browser that keeps nothing (private mode): the mark lasts the page.
  }
}

export function isFavourite(game, address) {
  return favourites().some((f) => f.game === game && f.address === address);
}

// A button that marks the server a favourite or no longer.
export function favouriteButton(game, address, name) {
  const button = el("button", { type: "button", id: "favourite", class: "favourite" });
  const show = () => {
    const on = isFavourite(game, address);
    button.textContent = on ? "★ Favourite" : "☆ Mark as favourite";
    button.setAttribute("aria-pressed", on ? "true" : "false");
  };
  button.addEventListener("click", () => {
    const rest = favourites().filter((f) => !(f.game === game && f.address === address));
    keep(isFavourite(game, address) ? rest : [{ game, address, name }, ...rest]);
    show();
  });
  show();
  return button;
}

// The favourites' own overview: each with its players now.
export async function favouritesSection(signal, refresh) {
  const list = favourites();
  if (list.length === 0) return null;
  const now = await Promise.all(list.map((f) => api.getJson(api.apiUrl(api.server(f.game, f.address)), signal, { fresh: refresh })
    .catch((error) => {
      if (error.name === "AbortError") throw error;
      return null;
    })));
  const rows = list.map((f, i) => {
    const s = now[i];
    const name = s ? (s.state.name.trim() || f.address) : f.name || f.address;
    return el("tr", { dataset: { game: f.game, address: f.address } },
      el("td", { class: "name", "data-label": "Server", title: name }, link(serverPath(f.game, f.address), name)),
      el("td", { "data-label": "Game" }, f.game),
      el("td", { class: "num players", "data-label": "Players" }, s ? `${count(s.state.numplayers)} of ${count(s.state.maxplayers)}` : "–"),
      el("td", { "data-label": "Map", title: s ? s.state.mapname : "" }, s ? s.state.mapname : "–"),
      el("td", { "data-label": "Listed" }, !s ? "not in this database" : s.listed ? "yes" : "no"));
  });
  return el("section", { id: "favourites-section", "aria-labelledby": "favourites-title" },
    el("h2", { id: "favourites-title" }, "Favourites"),
    el("p", {}, link(comparePath({ servers: list }), list.length > compareMost
      ? `Compare the first ${compareMost} on one chart` : "Compare them on one chart")),
    headed("Your favourite servers, kept in this browser", [{ label: "Server" }, { label: "Game" }, { label: "Players", num: true }, { label: "Map" }, { label: "Listed" }], rows, { id: "favourites" }));
}
