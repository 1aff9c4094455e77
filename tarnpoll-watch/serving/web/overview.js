// The overview: every game recorded with its servers and players now and
// its last 24 hours, and every master with its state and last outage.
import { apiUrl, getJson } from "./api.js";
import { sparkline } from "./chart.js";
import { ago, append, count, el, gamePath, link, time } from "./dom.js";

function gameRow(g, now) {
  const newest = g.newest;
  const listed = g.listed;
  const spark = el("div", { class: "spark" });
  let state;
  if (!newest) {
    state = el("span", { class: "muted" }, "no cycle yet");
  } else if (newest.outcome === "ok") {
    state = el("span", {}, ago(newest.time, now));
  } else {
    state = el("span", { class: "bad", title: newest.error || "" }, newest.outcome === "error" ? "outage" : newest.outcome, " ", ago(newest.time, now));
  }
  const shown = newest && newest.outcome === "ok" ? newest : listed;
  const row = el(
    "tr", {},
    el("td", { "data-label": "Game" }, link(gamePath(g.name), g.name)),
    el("td", { class: "num", "data-label": "Servers" }, count(shown ? shown.servers : null)),
    el("td", { class: "num", "data-label": "Players" }, count(shown ? shown.players : null)),
    el("td", { "data-label": "Last 24 h" }, spark),
    el("td", { "data-label": "Newest list" }, state),
  );
  return { row, spark };
}

function masterRow(m, now) {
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
    el("td", { "data-label": "Master" }, m.address),
    el("td", { "data-label": "State" },
      m.up ? el("span", { class: "good" }, "up", m.last_ok ? `, answered ${ago(m.last_ok, now)}` : "")
        : el("span", { class: "bad" }, `down since ${time(m.down_since)}`)),
    el("td", { "data-label": "Last outage" }, outage),
  );
}

export function create(main) {
  let controller = null;
  return {
    leave() {
      controller?.abort();
    },
    async update(args, stale) {
      controller?.abort();
      controller = new AbortController();
      const [games, masters] = await Promise.all([
        getJson(apiUrl("games"), controller.signal),
        getJson(apiUrl("masters", { outages: 1 }), controller.signal),
      ]);
      if (stale()) return;
      document.title = "tarnpoll-watch";
      const now = games.now;
      main.replaceChildren();
      append(main, el("h1", {}, "Games"));
      if (games.games.length === 0) {
        append(main, el("p", { class: "muted" }, "Nothing recorded yet: start tarnpoll-watch record."));
      }
      const body = el("tbody");
      const sparks = [];
      for (const g of games.games) {
        const { row, spark } = gameRow(g, now);
        body.append(row);
        sparks.push([spark, g.last_24h]);
      }
      append(
        main,
        el("table", { class: "list", id: "games" },
          el("thead", {}, el("tr", {},
            el("th", {}, "Game"), el("th", { class: "num" }, "Servers"), el("th", { class: "num" }, "Players"),
            el("th", {}, "Last 24 h"), el("th", {}, "Newest list"))),
          body),
      );
      for (const [container, spark] of sparks) {
        const times = spark.players.map((_, i) => spark.from + i * spark.step);
        sparkline(container, times, spark.players);
      }
      append(main, el("h2", {}, "Masters"));
      const masterBody = el("tbody");
      for (const m of masters.masters) masterBody.append(masterRow(m, now));
      append(
        main,
        el("table", { class: "list", id: "masters" },
          el("thead", {}, el("tr", {}, el("th", {}, "Master"), el("th", {}, "State"), el("th", {}, "Last outage"))),
          masterBody),
      );
    },
  };
}
