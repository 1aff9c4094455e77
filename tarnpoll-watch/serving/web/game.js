// A game: its players and servers over time (24 h, 7 d, 30 d, all, or the
// range dragged across the chart), and its current servers as a table
// that sorts by any column, filters with the client's filter language and
// searches host names. Everything the view shows is in its URL:
//
//   range   24h, 7d, 30d or all (default 24h)
//   from, to  a zoomed range (Unix seconds), over range
//   filter  a filter expression ("players>0 map=DM-Rankin")
//   q       a text to find in host names
//   sort, order, page   the table's column, asc or desc, and page
import * as api from "./api.js";
import { timeChart } from "./chart.js";
import { ago, append, count, el, integerParam, link, serverPath, span, time, urlWith } from "./dom.js";

const pageSize = 100;
const ranges = { "24h": 86400, "7d": 7 * 86400, "30d": 30 * 86400, all: null };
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

function readView(query) {
  const range = Object.hasOwn(ranges, query.get("range")) ? query.get("range") : "24h";
  const from = integerParam(query, "from");
  const to = integerParam(query, "to");
  const zoomed = from !== null && to !== null && from < to;
  const sort = columns.some((c) => c.key === query.get("sort")) ? query.get("sort") : "players";
  const defaultOrder = countColumns.has(sort) ? "desc" : "asc";
  const order = query.get("order") === "asc" || query.get("order") === "desc" ? query.get("order") : defaultOrder;
  const page = Math.max(1, integerParam(query, "page") || 1);
  return {
    range, from: zoomed ? from : null, to: zoomed ? to : null,
    filter: query.get("filter") || "", q: query.get("q") || "", sort, order, page,
  };
}

function note(kind, text, detail) {
  return el("span", { class: `note ${kind}`, title: detail || null }, text, detail ? `: ${detail}` : "");
}

export function create(main, navigate) {
  let game = null;
  let shown = { chart: null, table: null };
  let controller = null;
  let searchTimer = null;

  const title = el("h1", {});
  const summary = el("p", { class: "summary" });
  const rangeNav = el("nav", { class: "ranges", "aria-label": "Range" });
  const zoomNote = el("p", { class: "zoom" });
  const chart = el("div", { class: "chart", id: "chart" });
  const chartNote = el("p", { class: "muted small" }, "Players (left) and servers (right). Gaps: no complete list (an outage of the masters, or no recording). Drag across the chart to zoom.");
  const filterInput = el("input", { name: "filter", id: "filter", type: "text", autocomplete: "off", spellcheck: "false", placeholder: "players>0 map=DM-Rankin" });
  const filterNotes = el("span", { id: "filter-notes", "aria-live": "polite" });
  const searchInput = el("input", { name: "q", id: "q", type: "search", autocomplete: "off", placeholder: "part of a host name" });
  const form = el(
    "form", { class: "filters", id: "filters", role: "search" },
    el("div", { class: "field" }, el("label", { for: "filter" }, "Filter"), filterInput, filterNotes),
    el("div", { class: "field" }, el("label", { for: "q" }, "Host name"), searchInput),
    el("button", { type: "submit" }, "Apply"),
  );
  const countLine = el("p", { class: "count", id: "count" });
  const headRow = el("tr", {});
  const tableBody = el("tbody");
  const table = el("table", { class: "list servers", id: "servers" }, el("thead", {}, headRow), tableBody);
  const pages = el("nav", { class: "pages", "aria-label": "Pages" });
  append(main, title, summary, rangeNav, zoomNote, chart, chartNote, form, countLine, table, pages);

  for (const c of columns) {
    const button = el("button", { type: "button", "data-sort": c.key }, c.label);
    button.addEventListener("click", () => {
      const view = readView(new URLSearchParams(window.location.search));
      const order = view.sort === c.key ? (view.order === "asc" ? "desc" : "asc") : (countColumns.has(c.key) ? "desc" : "asc");
      navigate(urlWith({ sort: c.key, order, page: null }));
    });
    headRow.append(el("th", { class: c.num ? "num" : null, scope: "col", "data-column": c.key }, button));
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
      const a = link(urlWith({ range: name === "24h" ? null : name, from: null, to: null }), name);
      if (active) a.setAttribute("aria-current", "true");
      rangeNav.append(a);
    }
    zoomNote.replaceChildren();
    if (view.from !== null) {
      append(zoomNote, `From ${time(view.from)} to ${time(view.to)} (${span(view.to - view.from)}) · `,
        link(urlWith({ from: null, to: null }), "back to the whole range"));
    }
  }

  async function showChart(view, signal, stale) {
    const now = game.now;
    let from = view.from;
    let to = view.to;
    if (from === null) {
      const length = ranges[view.range];
      to = now;
      from = length !== null ? now - length : (game.first_listed ?? now - 86400);
      if (from >= to) from = to - 3600;
    }
    const url = api.apiUrl(`${api.game(game.name)}/history`, { from, to });
    const h = await api.getJson(url, signal);
    if (stale()) return;
    chart.dataset.source = url;
    chart.dataset.step = String(h.step);
    await timeChart(chart, {
      series: [
        { label: "Players", key: "players", scale: "left" },
        { label: "Servers", key: "servers", scale: "right" },
      ],
      data: [h.time, h.players, h.servers],
      onZoom: (a, b) => navigate(urlWith({ from: a, to: b })),
    });
  }

  function serverRow(s) {
    const name = s.name.trim() === "" ? el("span", { class: "muted" }, "(no name)") : s.name;
    return el(
      "tr", { "data-address": s.address },
      el("td", { class: "name", "data-label": "Host name" }, link(serverPath(game.name, s.address), name)),
      el("td", { class: "address", "data-label": "Address" }, s.address),
      el("td", { class: "num", "data-label": "Players" }, `${s.numplayers}/${s.maxplayers}`),
      el("td", { "data-label": "Map" }, s.mapname),
      el("td", { "data-label": "Game type" }, s.gametype),
      el("td", { "data-label": "Mod" }, s.gamemod),
      el("td", { "data-label": "Password" }, s.password ? "yes" : "no"),
      el("td", { "data-label": "Changed", title: time(s.since) }, ago(s.since, game.now)),
    );
  }

  async function showTable(view, signal, stale) {
    const url = api.apiUrl(`${api.game(game.name)}/servers`, {
      filter: view.filter, q: view.q, sort: view.sort, order: view.order,
      limit: pageSize, offset: (view.page - 1) * pageSize,
    });
    const list = await api.getJson(url, signal);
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
    async update(args, stale) {
      controller?.abort();
      controller = new AbortController();
      const { signal } = controller;
      const view = readView(args.query);
      const chartKey = JSON.stringify([view.range, view.from, view.to]);
      const tableKey = JSON.stringify([view.filter, view.q, view.sort, view.order, view.page]);
      if (document.activeElement !== filterInput) filterInput.value = view.filter;
      if (document.activeElement !== searchInput) searchInput.value = view.q;
      showRanges(view);
      if (!game || chartKey !== shown.chart) {
        const reply = await api.getJson(api.apiUrl(api.game(args.game)), signal);
        if (stale()) return;
        game = { ...reply.game, now: reply.now };
        title.textContent = game.name;
        document.title = `${game.name} – tarnpoll-watch`;
        const now = game.listed || game.newest;
        summary.replaceChildren(
          `${count(now ? now.servers : null)} servers, ${count(now ? now.players : null)} players`,
          now ? ` in the list of ${time(now.time)}` : "",
          game.newest && game.newest.outcome !== "ok"
            ? el("span", { class: "bad" }, ` · newest cycle ${ago(game.newest.time, game.now)}: ${game.newest.error || game.newest.outcome}`)
            : "",
        );
      }
      const work = [];
      if (chartKey !== shown.chart) work.push(showChart(view, signal, stale).then(() => { if (!stale()) shown.chart = chartKey; }));
      if (tableKey !== shown.table) work.push(showTable(view, signal, stale).then(() => { if (!stale()) shown.table = tableKey; }));
      await Promise.all(work);
    },
  };
}
