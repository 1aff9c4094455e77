// Several games or servers on one chart (/api/v1/compare): one line a
// series in a colour of its own, a legend that names each, and the same
// numbers in a table for a screen reader or a copy. Unknown time is a gap
// in every line and a dash in the table, never a zero. Everything the view
// shows is in its URL:
//
//   games     A,B,...              games by name, or
//   servers   GAME/IP:PORT,...     servers (at most 8 either way)
//   range     24h, 7d, 30d, 90d or 1y (by default 24h)
import uPlot from "./uPlot.min.js";
import * as api from "./api.js";
import { append, average, axisTime, el, gamePath, link, nowSeconds, serverPath, time, urlWith, usesUtc } from "./dom.js";

export const compareMost = 8;
const ranges = { "24h": 86400, "7d": 7 * 86400, "30d": 30 * 86400, "90d": 90 * 86400, "1y": 365 * 86400 };
// Colours apart for the common kinds of colour blindness, in order.
const colours = ["#2f6fdf", "#c7611a", "#1b9e77", "#d6338a", "#7a5cc7", "#8c6d1f", "#17a2b8", "#555555"];

// The page's path of a comparison: of games (names) or of servers
// ([{game, address}]).
export function comparePath({ games, servers }) {
  const query = new URLSearchParams();
  if (games) query.set("games", games.slice(0, compareMost).join(","));
  if (servers) query.set("servers", servers.slice(0, compareMost).map((s) => `${s.game}/${s.address}`).join(","));
  return `/compare?${query.toString()}`;
}

function readView(query) {
  const range = Object.hasOwn(ranges, query.get("range")) ? query.get("range") : "24h";
  const games = query.get("games");
  const servers = query.get("servers");
  return { range, games, servers };
}

// A series' name as the legend shows it, and where it links to.
function labelled(s) {
  if (s.ip === undefined) return { text: s.game, href: gamePath(s.game) };
  const address = `${s.ip}:${s.port}`;
  const name = (s.hostname || "").trim();
  return { text: name ? `${name} (${s.game}, ${address})` : `${s.game} ${address}`, href: serverPath(s.game, address) };
}

function chartOf(holder, answer, labels) {
  const width = Math.max(240, Math.floor(holder.clientWidth || 600));
  const most = Math.max(1, ...answer.series.flatMap((s) => s.players.filter((v) => v !== null)));
  const options = {
    width,
    height: 260,
    tzDate: (ts) => (usesUtc() ? uPlot.tzDate(new Date(ts * 1000), "Etc/UTC") : new Date(ts * 1000)),
    legend: { show: false },
    cursor: { drag: { x: false, y: false } },
    scales: { x: { time: true, range: [answer.from, answer.to] }, y: { range: [0, Math.ceil(most * 1.1)] } },
    axes: [
      { values: (u, splits, _a, _s, increment) => splits.map((v) => axisTime(v, increment)) },
      { values: (u, splits) => splits.map((v) => average(v)) },
    ],
    series: [
      {},
      ...answer.series.map((s, i) => ({
        label: labels[i].text, stroke: colours[i % colours.length], width: 2, spanGaps: false,
        points: { show: (u, si) => u.data[si].filter((v) => v !== null).length < 60 },
      })),
    ],
  };
  const data = [answer.time, ...answer.series.map((s) => s.players)];
  holder.tarnpollChart?.destroy();
  holder.tarnpollChart = new uPlot(options, data, holder);
}

export function create(main, navigate) {
  let controller = null;
  return {
    leave() {
      controller?.abort();
      main.querySelector("#compare-chart")?.tarnpollChart?.destroy();
    },
    async update(args, stale, { refresh = false } = {}) {
      controller?.abort();
      controller = new AbortController();
      const view = readView(args.query);
      const heading = el("h1", {}, "Compare");
      if (!view.games && !view.servers) {
        main.replaceChildren(heading, el("p", { class: "empty" },
          "Pick games on the ", link("/", "overview"), ", or compare your favourite servers from there."));
        document.title = "Compare – tarnpoll-watch";
        return;
      }
      // A game's history names no range beyond 30 days: its start instead.
      const params = view.games
        ? { games: view.games, from: Math.floor(nowSeconds()) - ranges[view.range] }
        : { servers: view.servers, range: view.range };
      const source = api.apiUrl("compare", params);
      const answer = await api.getJson(source, controller.signal, { fresh: refresh });
      if (stale()) return;
      const labels = answer.series.map(labelled);
      document.title = `Compare ${labels.map((l) => l.text).join(", ")} – tarnpoll-watch`;
      const rangeNav = el("nav", { class: "ranges", "aria-label": "Range" },
        ...Object.keys(ranges).map((r) => link(urlWith({ range: r === "24h" ? null : r }), r)));
      for (const a of rangeNav.querySelectorAll("a")) {
        if (a.textContent === view.range) a.setAttribute("aria-current", "true");
      }
      const legend = el("ul", { class: "compare-legend", id: "compare-legend" },
        ...answer.series.map((s, i) => {
          const swatch = el("span", { class: "swatch", "aria-hidden": "true" });
          swatch.style.setProperty("background", colours[i % colours.length]);
          return el("li", { dataset: { series: s.name } }, swatch, link(labels[i].href, labels[i].text));
        }));
      // The chart is for the eye; the table below says the same in words.
      const holder = el("div", { id: "compare-chart", class: "chart", "aria-hidden": "true", dataset: { source } });
      const body = el("tbody");
      answer.time.forEach((t, k) => {
        body.append(el("tr", {}, el("th", { scope: "row" }, time(t)),
          ...answer.series.map((s) => {
            const v = s.players[k];
            return el("td", { class: "num", dataset: { value: v === null ? "" : String(v) } }, average(v));
          })));
      });
      const table = el("details", { class: "points" }, el("summary", {}, "The numbers as a table"),
        el("table", { class: "list compact", id: "compare-table" },
          el("caption", { class: "visually-hidden" }, "Players of each series at each time"),
          el("thead", {}, el("tr", {}, el("th", { scope: "col" }, "Time"),
            ...labels.map((l) => el("th", { scope: "col" }, l.text)))), body));
      const what = answer.kind === "games"
        ? "Players of each game, as its own history has them."
        : `Players of each server, the average of each ${answer.step === 3600 ? "hour" : "day"} over the time its game's list was known (time down counts as none).`;
      main.replaceChildren();
      append(main, heading, rangeNav, legend, holder,
        el("p", { class: "muted small" }, what, " A gap is time of which nothing is known."), table);
      chartOf(holder, answer, labels);
    },
  };
}
