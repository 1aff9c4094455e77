// The overview: every game recorded with its servers and players now and
// its last 24 hours, sortable by any column (a click on its name, again
// for the other order; the URL keeps it: sort=players&order=desc), with
// the totals of all games below; and every master with its state and last
// outage; the servers marked as favourites (tracker.js), when there are
// any. On a phone each game is one compact row of two lines.
import { apiUrl, getJson } from "./api.js";
import { sparkline } from "./chart.js";
import { agoNode, append, count, el, gamePath, link, nowSeconds, span, time, urlWith } from "./dom.js";
import { favouritesSection } from "./tracker.js";
import { compareMost, comparePath } from "./compare.js";

const columns = [
  { key: "name", label: "Game" },
  { key: "servers", label: "Servers", num: true },
  { key: "players", label: "Players", num: true },
  { key: "spark", label: "Last 24 h", sortable: false },
  { key: "newest", label: "Newest list" },
];

function shownTotals(g) {
  return g.newest && g.newest.outcome === "ok" ? g.newest : g.listed;
}

function sortValue(g, key) {
  const t = shownTotals(g);
  if (key === "name") return g.name.toLowerCase();
  if (key === "servers") return t ? t.servers : -1;
  if (key === "players") return t ? t.players : -1;
  if (key === "newest") return g.newest ? g.newest.time : 0;
  return 0;
}

function readSort(query) {
  const key = columns.some((c) => c.key === query.get("sort") && c.sortable !== false) ? query.get("sort") : "name";
  const fallback = key === "name" ? "asc" : "desc";
  const order = query.get("order") === "asc" || query.get("order") === "desc" ? query.get("order") : fallback;
  return { key, order };
}

function gameRow(g) {
  const newest = g.newest;
  const spark = el("div", { class: "spark", "aria-hidden": "true" });
  let state;
  if (!newest) {
    state = el("span", { class: "muted" }, "no cycle yet");
  } else if (newest.outcome === "ok") {
    state = el("span", {}, agoNode(newest.time));
  } else {
    state = el("span", { class: "bad", title: newest.error || "" },
      newest.outcome === "error" ? "outage" : newest.outcome, " ", agoNode(newest.time));
  }
  const shown = shownTotals(g);
  const peak = g.last_24h.players.filter((p) => p !== null);
  const sparkText = peak.length ? `players over 24 hours from ${count(Math.min(...peak))} to ${count(Math.max(...peak))}` : "no players recorded in 24 hours";
  const row = el(
    "tr", { "data-game": g.name },
    el("th", { scope: "row", class: "name", "data-label": "Game" }, link(gamePath(g.name), g.name)),
    el("td", { class: "num servers", "data-label": "Servers" }, count(shown ? shown.servers : null)),
    el("td", { class: "num players", "data-label": "Players" }, count(shown ? shown.players : null)),
    el("td", { class: "spark-cell", "data-label": "Last 24 h" }, spark, el("span", { class: "visually-hidden" }, sparkText)),
    el("td", { class: "newest", "data-label": "Newest list" }, state),
  );
  return { row, spark };
}

function masterRow(m) {
  const last = m.outages.length ? m.outages[0] : null;
  let outage = el("span", { class: "muted" }, "none recorded");
  if (last) {
    outage = el(
      "span", {},
      time(last.started), " – ", last.ended ? time(last.ended) : "now",
      ` (${last.failures} failure${last.failures === 1 ? "" : "s"}, ${last.game}): `,
      el("span", { class: "error-text" }, last.error),
    );
  }
  return el(
    "tr", {},
    el("th", { scope: "row", "data-label": "Master" }, m.address),
    el("td", { "data-label": "State" },
      m.up ? el("span", { class: "good" }, "up", m.last_ok ? ", answered " : "", m.last_ok ? agoNode(m.last_ok) : "")
        : el("span", { class: "bad" }, `down since ${time(m.down_since)}`)),
    el("td", { "data-label": "Last outage" }, outage),
  );
}

// Games picked to be compared on one chart (compare.js): two to eight.
function comparePicker(list, navigate) {
  const boxes = list.map((g) => el("input", { type: "checkbox", name: "compare", value: g.name }));
  const button = el("button", { type: "submit", id: "compare-games", disabled: true }, "Compare");
  // Folded, so that fifty games' boxes take no room until asked for.
  const form = el("form", {},
    el("p", { class: "muted small" }, `Pick two to ${compareMost} games to see their players on one chart.`),
    el("div", { class: "picks" }, ...boxes.map((b, i) => el("label", {}, b, " ", list[i].name))),
    button);
  const picked = () => boxes.filter((b) => b.checked).map((b) => b.value);
  form.addEventListener("change", () => {
    const n = picked().length;
    button.disabled = n < 2 || n > compareMost;
  });
  form.addEventListener("submit", (event) => {
    event.preventDefault();
    navigate(comparePath({ games: picked() }));
  });
  return el("details", { class: "compare-pick", id: "compare-pick" }, el("summary", {}, "Compare games"), form);
}

// What a fresh database says: what comes and when.
function emptyState(games) {
  const c = games.cycle;
  if (!c) {
    return el("p", { class: "empty" }, "Nothing recorded yet. ",
      "The recorder (tarnpoll-watch record) stores its first cycle within seconds of its start, ",
      "and this page shows it as soon as it does.");
  }
  const every = c.interval > 0 ? ` (a cycle every ${span(c.interval)})` : "";
  const next = c.interval > 0 ? c.time + c.interval : null;
  return el("p", { class: "empty" }, `No game has a complete list yet${every}. `,
    next && next > nowSeconds() ? `The next cycle comes within ${span(next - nowSeconds())}; ` : "",
    "this page shows it as soon as it is stored.");
}

export function create(main, navigate) {
  let controller = null;
  return {
    leave() {
      controller?.abort();
    },
    async update(args, stale, { refresh = false } = {}) {
      controller?.abort();
      controller = new AbortController();
      const [games, masters, favourites] = await Promise.all([
        getJson(apiUrl("games"), controller.signal, { fresh: refresh }),
        getJson(apiUrl("masters", { outages: 1 }), controller.signal, { fresh: refresh }),
        favouritesSection(controller.signal, refresh),
      ]);
      if (stale()) return;
      document.title = "tarnpoll-watch";
      const sort = readSort(args.query);
      const list = [...games.games].sort((a, b) => {
        const x = sortValue(a, sort.key);
        const y = sortValue(b, sort.key);
        const k = x < y ? -1 : x > y ? 1 : a.name.localeCompare(b.name);
        return sort.order === "asc" ? k : -k;
      });
      const scroll = window.scrollY;
      main.replaceChildren();
      append(main, el("h1", {}, "Games"));
      if (games.games.length === 0 || !games.games.some((g) => g.listed)) append(main, emptyState(games));
      const head = el("tr", {});
      for (const c of columns) {
        if (c.sortable === false) {
          head.append(el("th", { scope: "col", class: c.key }, c.label));
          continue;
        }
        const active = sort.key === c.key;
        const button = el("button", { type: "button", "data-sort": c.key }, c.label);
        button.addEventListener("click", () => {
          const order = active ? (sort.order === "asc" ? "desc" : "asc") : (c.key === "name" ? "asc" : "desc");
          navigate(urlWith({ sort: c.key === "name" && order === "asc" ? null : c.key, order: c.key === "name" && order === "asc" ? null : order }));
        });
        head.append(el("th", {
          scope: "col", class: `${c.key}${c.num ? " num" : ""}`, "data-column": c.key,
          "aria-sort": active ? (sort.order === "asc" ? "ascending" : "descending") : null,
        }, button));
      }
      const body = el("tbody");
      const sparks = [];
      let servers = 0;
      let players = 0;
      for (const g of list) {
        const { row, spark } = gameRow(g);
        body.append(row);
        sparks.push([spark, g.last_24h]);
        const t = shownTotals(g);
        servers += t && t.servers ? t.servers : 0;
        players += t && t.players ? t.players : 0;
      }
      const foot = el("tfoot", {}, el("tr", { class: "totals" },
        el("th", { scope: "row", class: "name", "data-label": "All" }, `All ${count(list.length)} game${list.length === 1 ? "" : "s"}`),
        el("td", { class: "num servers", "data-label": "Servers", id: "total-servers" }, count(servers)),
        el("td", { class: "num players", "data-label": "Players", id: "total-players" }, count(players)),
        el("td", { class: "spark-cell" }), el("td", { class: "newest" })));
      append(main, el("table", { class: "list games", id: "games" },
        el("caption", { class: "visually-hidden" }, "Games, their servers and players in the newest list"),
        el("thead", {}, head), body, foot));
      const phone = window.matchMedia("(max-width: 700px)").matches;
      for (const [container, spark] of sparks) {
        const times = spark.players.map((_, i) => spark.from + i * spark.step);
        sparkline(container, times, spark.players, phone ? 72 : 120, phone ? 18 : 28);
      }
      if (list.length >= 2) append(main, comparePicker(list, navigate));
      if (favourites) append(main, favourites);
      append(main, el("h2", {}, "Masters"));
      const masterBody = el("tbody");
      for (const m of masters.masters) masterBody.append(masterRow(m));
      append(
        main,
        el("table", { class: "list", id: "masters" },
          el("thead", {}, el("tr", {}, el("th", { scope: "col" }, "Master"), el("th", { scope: "col" }, "State"), el("th", { scope: "col" }, "Last outage"))),
          masterBody),
      );
      if (refresh) window.scrollTo(0, scroll);
    },
  };
}
