// A server: its players over time, when it was first and last seen, its
// state now, and the history of its host name, map and game type. The URL
// holds the range (range=24h|7d|30d, or from and to from a zoom).
import * as api from "./api.js";
import { timeChart } from "./chart.js";
import { append, el, gamePath, integerParam, link, span, time, urlWith } from "./dom.js";

const ranges = { "24h": 86400, "7d": 7 * 86400, "30d": 30 * 86400 };

function fact(label, ...value) {
  return [el("dt", {}, label), el("dd", {}, ...value)];
}

export function create(main, navigate) {
  let controller = null;
  const back = el("p", { class: "back" });
  const title = el("h1", { id: "server-name" });
  const facts = el("dl", { class: "facts", id: "facts" });
  const rangeNav = el("nav", { class: "ranges", "aria-label": "Range" });
  const zoomNote = el("p", { class: "zoom" });
  const chart = el("div", { class: "chart", id: "chart" });
  const changesBody = el("tbody");
  const changes = el(
    "table", { class: "list", id: "changes" },
    el("thead", {}, el("tr", {},
      el("th", {}, "From"), el("th", {}, "Until"), el("th", {}, "Host name"),
      el("th", {}, "Map"), el("th", {}, "Game type"))),
    changesBody,
  );
  append(main, back, title, facts, rangeNav, zoomNote, chart,
    el("p", { class: "muted small" }, "Players; a gap where the server was gone. Drag across the chart to zoom."),
    el("h2", {}, "Host name, map and game type"), changes);

  return {
    leave() {
      controller?.abort();
    },
    async update(args, stale) {
      controller?.abort();
      controller = new AbortController();
      const { signal } = controller;
      const query = args.query;
      const range = Object.hasOwn(ranges, query.get("range")) ? query.get("range") : "24h";
      let from = integerParam(query, "from");
      let to = integerParam(query, "to");
      const zoomed = from !== null && to !== null && from < to;
      const s = await api.getJson(api.apiUrl(api.server(args.game, args.address)), signal);
      if (stale()) return;
      if (!zoomed) {
        to = Math.floor(Date.now() / 1000);
        from = to - ranges[range];
      }
      const historyUrl = api.apiUrl(`${api.server(args.game, args.address)}/history`, { from, to });
      const h = await api.getJson(historyUrl, signal);
      if (stale()) return;

      const name = s.state.name.trim() === "" ? s.address : s.state.name;
      document.title = `${name} – ${s.game} – tarnpoll-watch`;
      back.replaceChildren(link(gamePath(s.game), `← ${s.game}`));
      title.textContent = name;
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
        ...fact("Last seen", s.listed ? "in the newest list" : s.gone ? `${time(s.last_seen)} (gone)` : time(s.last_seen)),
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
        el("td", { "data-label": "Host name", title: c.hostname }, c.name),
        el("td", { "data-label": "Map" }, c.mapname),
        el("td", { "data-label": "Game type" }, c.gametype),
      )));
      chart.dataset.source = historyUrl;
      await timeChart(chart, {
        series: [{ label: "Players", key: "players", scale: "left" }],
        data: [h.time, h.players],
        step: true,
        onZoom: (a, b) => navigate(urlWith({ from: a, to: b })),
      });
    },
  };
}
