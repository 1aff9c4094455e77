// The page's entry and router. Every view has a URL of its own, so that it
// can be bookmarked and shared, and the back button goes to the view
// before: links within the page and changes of a view (its range, zoom,
// filter, sorting) push a new history entry; typing into the search field
// replaces the current one.
//
//   /                                  the overview (overview.js)
//   /game/NAME?range=7d&filter=...     a game (game.js)
//   /game/NAME/server/IP:PORT?range=   a server (server.js)
//   /compare?games=A,B or servers=...  several on one chart (compare.js)
//
// The view follows the recording (live.js): at every new cycle, and once
// the server answers again after it was lost, it is brought up to date in
// place, its URL, scroll and zoom kept. The header's switch shows times in
// local time or UTC; "x s ago" ticks every second.
//
// While a view is being made, <body data-ready="false">; once its charts
// are drawn and its table filled, "true" (tests and benchmarks wait for
// it), and data-ready-ms says how long it took: for the first view from
// the start of the page's loading, for a later one from the click. Each
// update after a new cycle adds one to data-updates.
import { clear, el, setUtc, tickAgo, usesUtc } from "./dom.js";
import { NetworkError } from "./api.js";
import * as live from "./live.js";
import * as overview from "./overview.js";
import * as gameView from "./game.js";
import * as serverView from "./server.js";
import * as compareView from "./compare.js";

const main = document.getElementById("view");
let current = null;  // {kind, key, view}
let generation = 0;

function decoded(part) {
  try {
    return decodeURIComponent(part);
  } catch {
    return null;
  }
}

function route(location) {
  const parts = location.pathname.split("/").filter((p) => p !== "").map(decoded);
  if (parts.includes(null)) return null;
  const query = new URLSearchParams(location.search);
  if (parts.length === 0) return { kind: "overview", key: "", module: overview, args: { query } };
  if (parts[0] === "game" && parts.length === 2) {
    return { kind: "game", key: parts[1], module: gameView, args: { game: parts[1], query } };
  }
  if (parts[0] === "compare" && parts.length === 1) {
    return { kind: "compare", key: location.search, module: compareView, args: { query } };
  }
  if (parts[0] === "game" && parts.length === 4 && parts[2] === "server") {
    return {
      kind: "server", key: `${parts[1]}/${parts[3]}`, module: serverView,
      args: { game: parts[1], address: parts[3], query },
    };
  }
  return null;
}

// Shows the view of the current URL: a new one, or the same view (the
// same game) brought up to its new parameters; refresh asks everything
// again (a new cycle).
let firstView = true;

async function show({ refresh = false } = {}) {
  const begun = firstView ? 0 : performance.now();
  firstView = false;
  const mine = ++generation;
  const stale = () => mine !== generation;
  if (!refresh) document.body.dataset.ready = "false";
  const target = route(window.location);
  if (!target) {
    current = null;
    clear(main).append(el("p", { class: "error" }, "There is no such page."));
    document.title = "Not found – tarnpoll-watch";
    document.body.dataset.ready = "true";
    return;
  }
  try {
    if (current && current.kind === target.kind && current.key === target.key && current.view.update) {
      await current.view.update(target.args, stale, { refresh });
    } else {
      current?.view.leave?.();
      clear(main);
      const view = target.module.create(main, navigate);
      current = { kind: target.kind, key: target.key, view };
      await view.update(target.args, stale, { refresh });
    }
  } catch (error) {
    if (stale() || error.name === "AbortError") return;
    if (error instanceof NetworkError) {
      // The last data stays; the banner says why and when it tries again.
      live.reportLost();
      if (!main.querySelector("h1")) clear(main).append(el("p", { class: "muted" }, "Waiting for the server…"));
    } else {
      clear(main).append(el("p", { class: "error", role: "alert" }, error.message));
      current = null;
    }
  }
  if (!stale()) {
    if (refresh) {
      document.body.dataset.updates = String(Number(document.body.dataset.updates || 0) + 1);
    } else {
      document.body.dataset.readyMs = String(Math.round(performance.now() - begun));
    }
    document.body.dataset.ready = "true";
    tickAgo(document);
  }
}

// Goes to url (a path with its query): a new history entry, or with
// replace the current one.
export function navigate(url, { replace = false } = {}) {
  if (url === window.location.pathname + window.location.search) return;
  if (replace) {
    history.replaceState(null, "", url);
  } else {
    history.pushState(null, "", url);
  }
  show();
}

document.addEventListener("click", (event) => {
  const a = event.target.closest("a[data-nav]");
  if (!a || event.defaultPrevented || event.button !== 0) return;
  if (event.metaKey || event.ctrlKey || event.shiftKey || event.altKey) return;
  event.preventDefault();
  navigate(a.getAttribute("href"));
});

// The switch of local time and UTC.
const tz = document.getElementById("tz");
function showTz() {
  tz.textContent = usesUtc() ? "Times: UTC" : "Times: local";
  tz.setAttribute("aria-pressed", usesUtc() ? "true" : "false");
  tz.title = usesUtc() ? "Times are UTC; show them in local time" : "Times are local; show them in UTC";
}
tz.addEventListener("click", () => {
  setUtc(!usesUtc());
  showTz();
  show({ refresh: true });
});
showTz();

// The newest cycle in the header, and a view kept up to date.
const freshness = document.getElementById("freshness");
let firstCycle = true;
live.onCycle((s, { recovered }) => {
  if (s.time > 0) {
    freshness.replaceChildren("Newest cycle ", el("time", { dataset: { ago: String(s.time) } }, ""));
  } else {
    freshness.textContent = "No cycle recorded yet";
  }
  tickAgo(freshness);
  // The first event on connecting tells what the view was just made from.
  const news = !firstCycle || recovered;
  firstCycle = false;
  if (news && document.body.dataset.ready === "true") show({ refresh: true });
});
setInterval(() => tickAgo(document), 1000);

window.addEventListener("popstate", () => show());
show();
live.start();
