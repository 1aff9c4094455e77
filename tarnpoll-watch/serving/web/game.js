// A game: its players and servers over time, one chart above the other
// (1 h, 6 h, 24 h, 7 d, 30 d, all, or the range dragged or pinched), and
// its current servers as a table that sorts by any column, filters with
// the client's filter language and searches host names. A long host name
// is cut with an ellipsis (whole on hover and on the server's page): no
// column ever wraps. Everything the view shows is in its URL:
//
//   range   1h, 6h, 24h, 7d, 30d or all (by default 24h, or the last
//           hour or 6 hours of a recording younger than that)
//   from, to  a zoomed range (Unix seconds), over range
//   filter  a filter expression ("players>0 map=DM-Rankin")
//   q       a text to find in host names
//   sort, order, page   the table's column, asc or desc, and page
import * as api from "./api.js";
import { gameSections } from "./tracker.js";
import { bandLegend, chartText, timeCharts } from "./chart.js";
import { agoNode, append, count, el, integerParam, link, nowSeconds, serverPath, span, time, urlWith } from "./dom.js";

const pageSize = 100;
const ranges = { "1h": 3600, "6h": 6 * 3600, "24h": 86400, "7d": 7 * 86400, "30d": 30 * 86400, all: null };
const columns = [
  { key: "name", label: "Host name" },
  { key: "address", label: "Address" },
  { key: "players", label: "Players", num: true },
  { key: "map", label: "Map" },
  { key: "gametype", label: "Game type" },
  { key: "mod", label: "Mod" },
  { key: "password", label: "Password" },
  { key: "since", label: "Changed" },
];
const countColumns = new Set(["players", "maxplayers"]);

// The range a young recording is shown over by default: one it fills.
function defaultRange(game) {
  const first = game && game.first_listed;
  if (first === null || first === undefined) return "1h";
  const age = nowSeconds() - first;
  if (age < 3600) return "1h";
  if (age < 6 * 3600) return "6h";
  return "24h";
}

function readView(query, game) {
  const asked = Object.hasOwn(ranges, query.get("range")) ? query.get("range") : null;
  const range = asked || defaultRange(game);
  const from = integerParam(query, "from");
  const to = integerParam(query, "to");
  const zoomed = from !== null && to !== null && from < to;
  const sort = columns.some((c) => c.key === query.get("sort")) ? query.get("sort") : "players";
  const defaultOrder = countColumns.has(sort) ? "desc" : "asc";
  const order = query.get("order") === "asc" || query.get("order") === "desc" ? query.get("order") : defaultOrder;
  const page = Math.max(1, integerParam(query, "page") || 1);
  return {
    range, asked, from: zoomed ? from : null, to: zoomed ? to : null,
    filter: query.get("filter") || "", q: query.get("q") || "", sort, order, page,
  };
}

function note(kind, text, detail) {
  return el("span", { class: `note ${kind}`, title: detail || null }, text, detail ? `: ${detail}` : "");
}

// A cell that never wraps: a long text is cut, whole in its title.
function cell(label, text, attributes = {}) {
  return el("td", { "data-label": label, title: text, ...attributes }, text);
}

export function create(main, navigate) {
  let game = null;
  let shown = { chart: null, table: null, tracker: false };
  let controller = null;
  let searchTimer = null;

  const title = el("h1", {});
  const summary = el("p", { class: "summary", id: "summary" });
  const rangeNav = el("nav", { class: "ranges", "aria-label": "Range" });
  const zoomNote = el("p", { class: "zoom" });
  const empty = el("p", { class: "empty", id: "empty", hidden: true });
  const chart = el("div", { class: "chart", id: "chart", role: "group", "aria-label": "Players and servers over time; + and - zoom, arrows move, Escape shows the whole range" });
  const legend = el("div", { id: "chart-legend" });
  const chartNote = el("p", { class: "muted small" }, "Drag across the charts to zoom, or pinch; a gap is a time without a complete list, never a zero.");
  const filterInput = el("input", { name: "filter", id: "filter", type: "text", autocomplete: "off", spellcheck: "false", placeholder: "players>0 map=DM-Rankin" });
  const filterNotes = el("span", { id: "filter-notes", "aria-live": "polite" });
  const searchInput = el("input", { name: "q", id: "q", type: "search", autocomplete: "off", placeholder: "part of a host name" });
  const form = el(
    "form", { class: "filters", id: "filters", role: "search" },
    el("div", { class: "field" }, el("label", { for: "filter" }, "Filter"), filterInput, filterNotes),
    el("div", { class: "field" }, el("label", { for: "q" }, "Host name"), searchInput),
    el("button", { type: "submit" }, "Apply"),
  );
  const countLine = el("p", { class: "count", id: "count", "aria-live": "polite" });
  const headRow = el("tr", {});
  const tableBody = el("tbody");
  const colgroup = el("colgroup", {}, ...columns.map((c) => el("col", { class: `col-${c.key}` })));
  const table = el("table", { class: "list servers", id: "servers" },
    el("caption", { class: "visually-hidden" }, "The servers of the newest list"), colgroup, el("thead", {}, headRow), tableBody);
  const pages = el("nav", { class: "pages", "aria-label": "Pages" });
  const tracker = el("div", { id: "tracker" });
  append(main, title, summary, rangeNav, zoomNote, empty, chart, legend, chartNote, form, countLine, table, pages, tracker);

  for (const c of columns) {
    const button = el("button", { type: "button", "data-sort": c.key }, c.label);
    button.addEventListener("click", () => {
      const view = readView(new URLSearchParams(window.location.search), game);
      const order = view.sort === c.key ? (view.order === "asc" ? "desc" : "asc") : (countColumns.has(c.key) ? "desc" : "asc");
      navigate(urlWith({ sort: c.key, order, page: null }));
    });
    headRow.append(el("th", { class: `${c.key}${c.num ? " num" : ""}`, scope: "col", "data-column": c.key }, button));
  }
  form.addEventListener("submit", (event) => {
    event.preventDefault();
    clearTimeout(searchTimer);
    navigate(urlWith({ filter: filterInput.value.trim(), q: searchInput.value.trim(), page: null }));
  });
  searchInput.addEventListener("input", () => {
    clearTimeout(searchTimer);
    searchTimer = setTimeout(() => {
      navigate(urlWith({ q: searchInput.value.trim(), page: null }), { replace: true });
    }, 350);
  });

  function showRanges(view) {
    rangeNav.replaceChildren();
    for (const name of Object.keys(ranges)) {
      const active = view.from === null && view.range === name;
      const a = link(urlWith({ range: name, from: null, to: null }), name);
      if (active) a.setAttribute("aria-current", "true");
      rangeNav.append(a);
    }
    zoomNote.replaceChildren();
    if (view.from !== null) {
      append(zoomNote, `From ${time(view.from)} to ${time(view.to)} (${span(view.to - view.from)}) · `,
        link(urlWith({ from: null, to: null }), "back to the whole range"));
    }
  }

  function showEmpty() {
    const newest = game.newest;
    const interval = game.interval || null;
    if (game.listed) {
      empty.hidden = true;
      return;
    }
    empty.hidden = false;
    if (!newest) {
      empty.textContent = `No cycle of ${game.name} yet: the recorder asks for its list every cycle, and the first one shows here as soon as it is stored.`;
    } else {
      const next = interval ? newest.time + interval : null;
      empty.textContent = `No complete list of ${game.name} yet (the newest cycle: ${newest.error || newest.outcome}). ` +
        (next && next > nowSeconds() ? `The next cycle comes within ${span(next - nowSeconds())}.` : "The next cycle shows here as soon as it is stored.");
    }
  }

  function chartUrl(name, view) {
    const params = view.from !== null ? { from: view.from, to: view.to } : { range: view.range };
    return api.apiUrl(`${api.game(name)}/history`, params);
  }

  async function showChart(view, signal, stale, refresh, early) {
    const url = chartUrl(game.name, view);
    const h = early && early.url === url ? await early.answer : await api.getJson(url, signal, { fresh: refresh });
    if (stale()) return;
    chart.dataset.source = url;
    chart.dataset.step = String(h.step);
    // The range drawn, whatever the URL named (range=24h ends now).
    chart.dataset.from = String(h.from);
    chart.dataset.to = String(h.to);
    const charts = [
      { key: "players", label: "Players", values: h.players },
      { key: "servers", label: "Servers", values: h.servers },
    ];
    const options = {
      times: h.time, charts, from: h.from, to: h.to, step: h.step, missing: h.missing, complete: h.complete,
      first: game.first_listed, last: game.newest ? game.newest.time : null,
      onZoom: (a, b) => navigate(a === null ? urlWith({ from: null, to: null }) : urlWith({ from: a, to: b })),
      describe: (bands) => chartText(`Players and servers of ${game.name}`, h.time, charts, bands, h),
    };
    await timeCharts(chart, options);
    const kinds = new Set(chart.tarnpollBands.flat().map((b) => b.kind));
    legend.replaceChildren(kinds.size ? bandLegend([...kinds]) : "");
  }

  function serverRow(s) {
    const name = s.name.trim() === "" ? el("span", { class: "muted" }, "(no name)") : s.name;
    return el(
      "tr", { "data-address": s.address },
      el("td", { class: "name", "data-label": "Host name", title: s.name }, link(serverPath(game.name, s.address), name)),
      cell("Address", s.address, { class: "address" }),
      cell("Players", `${s.numplayers}/${s.maxplayers}`, { class: "num" }),
      cell("Map", s.mapname),
      cell("Game type", s.gametype),
      cell("Mod", s.gamemod),
      cell("Password", s.password ? "yes" : "no"),
      el("td", { "data-label": "Changed" }, agoNode(s.since)),
    );
  }

  function tableUrl(name, view) {
    return api.apiUrl(`${api.game(name)}/servers`, {
      filter: view.filter, q: view.q, sort: view.sort, order: view.order,
      limit: pageSize, offset: (view.page - 1) * pageSize,
    });
  }

  async function showTable(view, signal, stale, refresh, early) {
    const url = tableUrl(game.name, view);
    const list = early && early.url === url ? await early.answer : await api.getJson(url, signal, { fresh: refresh });
    if (stale()) return;
    table.dataset.source = url;
    for (const th of headRow.children) {
      const key = th.dataset.column;
      if (key === list.sort) th.setAttribute("aria-sort", list.order === "asc" ? "ascending" : "descending");
      else th.removeAttribute("aria-sort");
    }
    filterNotes.replaceChildren();
    for (const a of list.filter.applied) filterNotes.append(note("applied", a.text));
    for (const d of list.filter.dropped) filterNotes.append(note("dropped", d.text, `dropped (${d.reason})`));
    for (const i of list.filter.ignored) filterNotes.append(note("ignored", i.text, `not applied (${i.reason})`));
    tableBody.replaceChildren(...list.servers.map(serverRow));
    const first = list.matched === 0 ? 0 : list.offset + 1;
    const last = list.offset + list.servers.length;
    countLine.textContent = `${count(first)}–${count(last)} of ${count(list.matched)} servers` +
      (list.matched !== list.total ? ` (${count(list.total)} listed)` : "");
    pages.replaceChildren();
    if (view.page > 1) pages.append(link(urlWith({ page: view.page - 1 === 1 ? null : view.page - 1 }), "Previous"));
    if (last < list.matched) pages.append(link(urlWith({ page: view.page + 1 }), "Next"));
  }

  return {
    leave() {
      controller?.abort();
      clearTimeout(searchTimer);
    },
    async update(args, stale, { refresh = false } = {}) {
      controller?.abort();
      controller = new AbortController();
      const { signal } = controller;
      // What does not wait for the game's answer is asked at once beside
      // it: the table, and the chart of a range the URL names.
      const ask = (url) => {
        const answer = api.getJson(url, signal, { fresh: refresh });
        answer.catch(() => {});
        return { url, answer };
      };
      const before = readView(args.query, game);
      const named = before.asked !== null || before.from !== null;
      const earlyTable = !game || refresh ? ask(tableUrl(args.game, before)) : null;
      const earlyChart = (!game || refresh) && named ? ask(chartUrl(args.game, before)) : null;
      if (!game || refresh) {
        const reply = await api.getJson(api.apiUrl(api.game(args.game)), signal, { fresh: refresh });
        if (stale()) return;
        game = reply.game;
      }
      const view = readView(args.query, game);
      const chartKey = JSON.stringify([view.range, view.from, view.to]);
      const tableKey = JSON.stringify([view.filter, view.q, view.sort, view.order, view.page]);
      if (document.activeElement !== filterInput) filterInput.value = view.filter;
      if (document.activeElement !== searchInput) searchInput.value = view.q;
      showRanges(view);
      title.textContent = game.name;
      document.title = `${game.name} – tarnpoll-watch`;
      const now = game.listed || game.newest;
      summary.replaceChildren(
        `${count(now ? now.servers : null)} servers, ${count(now ? now.players : null)} players`,
        now ? el("span", {}, " in the list of ", time(now.time), " (", agoNode(now.time), ")") : "",
        game.newest && game.newest.outcome !== "ok"
          ? el("span", { class: "bad" }, " · newest cycle ", agoNode(game.newest.time), `: ${game.newest.error || game.newest.outcome}`)
          : "",
      );
      showEmpty();
      const work = [];
      if (refresh || chartKey !== shown.chart) work.push(showChart(view, signal, stale, refresh, earlyChart).then(() => { if (!stale()) shown.chart = chartKey; }));
      if (refresh || tableKey !== shown.table) work.push(showTable(view, signal, stale, refresh, earlyTable).then(() => { if (!stale()) shown.table = tableKey; }));
      if (refresh || !shown.tracker) {
        work.push(gameSections(args.game, signal, refresh).then((nodes) => {
          if (stale()) return;
          tracker.replaceChildren(...nodes);
          shown.tracker = true;
        }, (error) => {
          if (error.name === "AbortError") throw error;
        }));
      }
      await Promise.all(work);
    },
  };
}
