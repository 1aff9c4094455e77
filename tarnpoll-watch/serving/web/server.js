// A server: its players over time, when it was first and last seen, its
// state now, and the history of its host name, map and game type. The
// chart covers the whole range asked for: a server that went away before
// its end shows a band "not listed" up to it. The URL holds the range
// (range=1h|6h|24h|7d|30d, or from and to from a zoom; 90d and 1y are
// drawn from its daily rollups: average and peak players a day). Below:
// its uptime, record, rank and map rotation (tracker.js).
import * as api from "./api.js";
import { favouriteButton, serverSections } from "./tracker.js";
import { bandLegend, chartText, timeCharts } from "./chart.js";
import { agoNode, append, el, gamePath, integerParam, link, nowSeconds, span, time, urlWith } from "./dom.js";

const ranges = { "1h": 3600, "6h": 6 * 3600, "24h": 86400, "7d": 7 * 86400, "30d": 30 * 86400, "90d": 90 * 86400, "1y": 365 * 86400 };
const daily = new Set(["90d", "1y"]);

function fact(label, ...value) {
  return [el("dt", {}, label), el("dd", {}, ...value)];
}

export function create(main, navigate) {
  let controller = null;
  const back = el("p", { class: "back" });
  const title = el("h1", { id: "server-name", class: "whole" });
  const favourite = el("p", { class: "favourite-line" });
  const facts = el("dl", { class: "facts", id: "facts" });
  const rangeNav = el("nav", { class: "ranges", "aria-label": "Range" });
  const zoomNote = el("p", { class: "zoom" });
  const chart = el("div", { class: "chart", id: "chart", role: "group", "aria-label": "Players over time; + and - zoom, arrows move, Escape shows the whole range" });
  const legend = el("div", { id: "chart-legend" });
  const changesBody = el("tbody");
  const changes = el(
    "table", { class: "list changes", id: "changes" },
    el("caption", { class: "visually-hidden" }, "Its host names, maps and game types"),
    el("thead", {}, el("tr", {},
      el("th", { scope: "col" }, "From"), el("th", { scope: "col" }, "Until"), el("th", { scope: "col" }, "Host name"),
      el("th", { scope: "col" }, "Map"), el("th", { scope: "col" }, "Game type"))),
    changesBody,
  );
  const chartNote = el("p", { class: "muted small" });
  const tracker = el("div", { id: "tracker" });
  append(main, back, title, favourite, facts, rangeNav, zoomNote, chart, legend, chartNote, tracker,
    el("h2", {}, "Host name, map and game type"), changes);

  return {
    leave() {
      controller?.abort();
    },
    async update(args, stale, { refresh = false } = {}) {
      controller?.abort();
      controller = new AbortController();
      const { signal } = controller;
      const query = args.query;
      const range = Object.hasOwn(ranges, query.get("range")) ? query.get("range") : "24h";
      let from = integerParam(query, "from");
      let to = integerParam(query, "to");
      const zoomed = from !== null && to !== null && from < to;
      const s = await api.getJson(api.apiUrl(api.server(args.game, args.address)), signal, { fresh: refresh });
      if (stale()) return;
      const byDay = !zoomed && daily.has(range);
      if (!zoomed) {
        to = Math.floor(nowSeconds());
        from = to - ranges[range];
      }
      const historyUrl = byDay
        ? api.apiUrl(`${api.server(args.game, args.address)}/rollups`, { range, span: "day" })
        : api.apiUrl(`${api.server(args.game, args.address)}/history`, { from, to });
      const [h, sections] = await Promise.all([
        api.getJson(historyUrl, signal, { fresh: refresh }),
        serverSections(args.game, args.address, signal, refresh).catch((error) => {
          if (error.name === "AbortError") throw error;
          return [];
        }),
      ]);
      if (stale()) return;
      tracker.replaceChildren(...sections);
      if (byDay) {
        from = h.from;
        to = h.to;
      }

      const name = s.state.name.trim() === "" ? s.address : s.state.name;
      document.title = `${name} – ${s.game} – tarnpoll-watch`;
      back.replaceChildren(link(gamePath(s.game), `← ${s.game}`));
      title.textContent = name;
      favourite.replaceChildren(favouriteButton(args.game, args.address, name));
      facts.replaceChildren(
        ...fact("Address", s.address, ` (game port ${s.state.hostport})`),
        ...fact("Host name as sent", el("span", { class: "raw", id: "raw-hostname" }, s.state.hostname)),
        ...fact("Players", `${s.state.numplayers} of ${s.state.maxplayers}`,
          s.state.spectators ? `, ${s.state.spectators} spectators` : ""),
        ...fact("Map", el("span", { id: "mapname" }, s.state.mapname)),
        ...fact("Game type", s.state.gametype, s.state.gamemode ? ` (${s.state.gamemode})` : ""),
        ...fact("Mod", s.state.gamemod || "–"),
        ...fact("Password", s.state.password ? "yes" : "no"),
        ...fact("First seen", time(s.first_seen)),
        ...fact("Last seen", s.listed ? "in the newest list" : el("span", { id: "last-seen" }, time(s.last_seen), " (", agoNode(s.last_seen), s.gone ? ", gone)" : ")")),
      );
      rangeNav.replaceChildren();
      for (const r of Object.keys(ranges)) {
        const a = link(urlWith({ range: r === "24h" ? null : r, from: null, to: null }), r);
        if (!zoomed && r === range) a.setAttribute("aria-current", "true");
        rangeNav.append(a);
      }
      zoomNote.replaceChildren();
      if (zoomed) {
        append(zoomNote, `From ${time(from)} to ${time(to)} (${span(to - from)}) · `,
          link(urlWith({ from: null, to: null }), "back to the whole range"));
      }
      changesBody.replaceChildren(...s.changes.map((c) => el(
        "tr", {},
        el("td", { "data-label": "From" }, time(c.since)),
        el("td", { "data-label": "Until" }, c.until === null ? "now" : time(c.until)),
        el("td", { "data-label": "Host name", class: "name", title: c.hostname }, c.name),
        el("td", { "data-label": "Map", title: c.mapname }, c.mapname),
        el("td", { "data-label": "Game type", title: c.gametype }, c.gametype),
      )));
      chart.dataset.source = historyUrl;
      chartNote.textContent = byDay
        ? "Players a day: the average over the time listed, and the peak; a gap is a day it was not listed, or not known."
        : "Players; a band where the server was not listed. Drag across the chart to zoom, or pinch.";
      // Every day of the range, null for one with no known time (the
      // rollups have none for it): a gap, never a line across.
      let times = h.time;
      let days = null;
      if (byDay) {
        times = [];
        const at = new Map(h.start.map((t, i) => [t, i]));
        days = { avg: [], max: [] };
        for (let t = h.from; t < h.to; t += 86400) {
          times.push(t);
          const i = at.get(t);
          days.avg.push(i === undefined ? null : h.players_avg[i]);
          days.max.push(i === undefined ? null : h.players_max[i]);
        }
      }
      const charts = byDay
        ? [{ key: "players", label: "Players (average)", values: days.avg }, { key: "players_max", label: "Players (peak)", values: days.max }]
        : [{ key: "players", label: "Players", values: h.players }];
      await timeCharts(chart, {
        times, charts, from, to, stepped: !byDay, step: byDay ? 86400 : 0,
        onZoom: (a, b) => navigate(a === null ? urlWith({ from: null, to: null }) : urlWith({ from: a, to: b })),
        describe: (bands) => chartText(`Players of ${name}`, times, charts, bands, { from, to }),
      });
      const kinds = new Set(chart.tarnpollBands.flat().map((b) => b.kind));
      legend.replaceChildren(kinds.size ? bandLegend([...kinds]) : "");
    },
  };
}
