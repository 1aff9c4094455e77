// Charts on uPlot that read at a glance:
//
// - one chart a measure (players, servers), stacked, on one time axis
//   whose range is the view's (a server gone before its end shows the gap
//   up to it), with one cursor and one zoom for all;
// - every count axis from 0 in whole numbers, as wide as its widest label
//   measured in the page's font and locale, the same width on every chart
//   so that their times line up;
// - the time axis in the viewer's locale, local time or UTC;
// - where the data has none, a gap, never a zero, and a band that says
//   why: no master answered (hatched), part of a bucket without a list
//   (tinted: at 30 days a 20-minute outage is part of a 30-minute bucket),
//   the server not listed (hatched grey); a point alone between gaps is
//   drawn as a dot;
// - zoom by dragging across (mouse), by pinching (touch), one finger to
//   move along, or with the keyboard (+, -, arrows, Escape) on the focused
//   chart; each ends in onZoom(from, to), or onZoom(null) for the whole
//   range;
// - a summary for screen readers and a table of the points on request.
//
// Each uPlot object stays on its element (element.tarnpollChart), so that
// a test reads what the chart draws; element.tarnpollBands holds the bands.
import uPlot from "./uPlot.min.js";
import { axisTime, count, el, pointsTable, time, usesUtc } from "./dom.js";

const palette = {
  players: "#2f6fdf",
  servers: "#c7611a",
};

const axisFontSize = 12;
const tickSize = 5;
const tickGap = 5;

function cssValue(name, fallback) {
  const value = getComputedStyle(document.documentElement).getPropertyValue(name).trim();
  return value || fallback;
}

function axisFont() {
  return `${axisFontSize}px ${getComputedStyle(document.body).fontFamily || "sans-serif"}`;
}

let measurer = null;
// The width of a text in CSS pixels, in the axes' font.
function textWidth(text, font) {
  measurer ??= document.createElement("canvas").getContext("2d");
  measurer.font = font;
  return measurer.measureText(text).width;
}

function widthOf(container) {
  return Math.max(240, Math.floor(container.clientWidth || 600));
}

// A count axis from 0: the step between ticks (1, 2, 5 times a power of
// ten, never below 1) and the top, a whole number of steps above the most.
export function countScale(most, ticks = 4) {
  const top = Math.max(1, Math.ceil(most || 0));
  let step = 1;
  for (let power = 1; ; power *= 10) {
    const found = [1, 2, 5].map((m) => m * power).find((s) => Math.ceil(top / s) <= ticks);
    if (found) {
      step = found;
      break;
    }
  }
  const max = Math.max(step, Math.ceil(top / step) * step);
  const splits = [];
  for (let v = 0; v <= max; v += step) splits.push(v);
  return { max, step, splits };
}

// The buckets that have no list, or part of one: [{from, to, kind}].
export function gapBands(times, step, { missing, complete, values, from, to, first, last }) {
  const bands = [];
  if (!missing && !values.some((v) => v !== null && v !== undefined)) return [{ from, to, kind: "gone" }];
  const add = (from, end, kind) => {
    const last = bands[bands.length - 1];
    if (last && last.kind === kind && last.to >= from) last.to = Math.max(last.to, end);
    else bands.push({ from, to: end, kind });
  };
  for (let i = 0; i < times.length; i++) {
    const start = times[i];
    const end = step ? start + step : (i + 1 < times.length ? times[i + 1] : to);
    if (missing) {
      if (missing[i] > 0) add(start, end, complete[i] > 0 ? "partial" : "outage");
      else if (complete[i] === 0 && first !== null && first !== undefined && start >= first && (last === undefined || last === null || end <= last) && values[i] === null) add(start, end, "unrecorded");
    } else if (values[i] === null && i > 0) {
      add(start, end, "gone");
    }
  }
  // A server not listed at the end: the gap reaches the end of the range.
  if (!missing && values.length && values[values.length - 1] === null && to > times[times.length - 1]) {
    add(times[times.length - 1], to, "gone");
  }
  return bands;
}

const bandStyles = {
  outage: { fill: "--band-outage", hatch: "--band-outage-line" },
  partial: { fill: "--band-partial", hatch: null },
  unrecorded: { fill: "--band-unrecorded", hatch: "--band-unrecorded-line" },
  gone: { fill: "--band-unrecorded", hatch: "--band-unrecorded-line" },
};

function hatch(ctx, color) {
  const size = 8 * devicePixelRatio;
  const tile = document.createElement("canvas");
  tile.width = tile.height = size;
  const t = tile.getContext("2d");
  t.strokeStyle = color;
  t.lineWidth = 1.5 * devicePixelRatio;
  t.beginPath();
  t.moveTo(0, size);
  t.lineTo(size, 0);
  t.moveTo(-size / 2, size / 2);
  t.lineTo(size / 2, -size / 2);
  t.moveTo(size / 2, size * 1.5);
  t.lineTo(size * 1.5, size / 2);
  t.stroke();
  return ctx.createPattern(tile, "repeat");
}

function drawBands(u, bands) {
  const { ctx } = u;
  const { left, top, width, height } = u.bbox;
  const least = 3 * devicePixelRatio;  // a short outage still shows
  ctx.save();
  ctx.beginPath();
  ctx.rect(left, top, width, height);
  ctx.clip();
  const patterns = {};
  for (const b of bands) {
    let x0 = u.valToPos(b.from, "x", true);
    let x1 = u.valToPos(b.to, "x", true);
    if (x1 < left || x0 > left + width) continue;
    if (x1 - x0 < least) {
      const middle = (x0 + x1) / 2;
      x0 = middle - least / 2;
      x1 = middle + least / 2;
    }
    const style = bandStyles[b.kind];
    ctx.fillStyle = cssValue(style.fill, "rgba(0,0,0,0.08)");
    ctx.fillRect(x0, top, x1 - x0, height);
    if (style.hatch) {
      patterns[b.kind] ??= hatch(ctx, cssValue(style.hatch, "rgba(0,0,0,0.3)"));
      ctx.fillStyle = patterns[b.kind];
      ctx.fillRect(x0, top, x1 - x0, height);
    }
  }
  ctx.restore();
}

// The indexes of points with no neighbour: a line needs two.
function alone(values) {
  const out = [];
  for (let i = 0; i < values.length; i++) {
    if (values[i] === null || values[i] === undefined) continue;
    const before = i > 0 && values[i - 1] !== null && values[i - 1] !== undefined;
    const after = i + 1 < values.length && values[i + 1] !== null && values[i + 1] !== undefined;
    if (!before && !after) out.push(i);
  }
  return out;
}

function timeValues(u, splits, axis, space, increment) {
  return splits.map((s) => axisTime(s, increment));
}

// How far apart the time axis' ticks must be: its widest label and a gap.
function timeSpace() {
  const font = axisFont();
  const samples = [axisTime(Date.UTC(2027, 11, 28, 23, 59) / 1000, 60), axisTime(Date.UTC(2027, 11, 28) / 1000, 86400),
    axisTime(Date.UTC(2027, 8, 1) / 1000, 30 * 86400)];
  return Math.ceil(Math.max(...samples.map((s) => textWidth(s, font)))) + 24;
}

const tzDate = (seconds) => (usesUtc() ? uPlot.tzDate(new Date(seconds * 1000), "Etc/UTC") : new Date(seconds * 1000));

// charts: [{key: "players"|"servers", label, values}] drawn over times
// (Unix seconds; null for no value) from `from` to `to`. step: the
// buckets' length (0 for a step line whose points begin states); missing
// and complete: per bucket, the cycles without and with a list; first and
// last: the first list recorded and the newest cycle (between them a
// bucket without any cycle was not recorded). Returns a promise resolved once every chart is drawn.
export function timeCharts(container, { times, charts, from, to, step = 0, missing, complete, first, last, stepped = false, onZoom, height = 180, describe }) {
  container.tarnpollCharts?.forEach((u) => u.destroy());
  container.tarnpollObserver?.disconnect();
  container.replaceChildren();
  const font = axisFont();
  const axisColor = cssValue("--text-muted", "#666");
  const gridColor = cssValue("--grid", "#ddd");
  const scales = charts.map((c) => countScale(Math.max(0, ...c.values.filter((v) => v !== null && v !== undefined))));
  const labelWidth = Math.max(...scales.map((s) => Math.max(...s.splits.map((v) => textWidth(count(v), font)))));
  const leftSize = Math.ceil(labelWidth) + tickSize + tickGap + 4;
  const space = timeSpace();
  const syncKey = `tarnpoll-${Math.random().toString(36).slice(2)}`;
  const paths = stepped ? uPlot.paths.stepped({ align: 1 }) : undefined;
  const plots = [];
  let drawnCount = 0;
  let drawn;
  const ready = new Promise((resolve) => { drawn = resolve; });
  const allBands = charts.map((c) => gapBands(times, step, { missing, complete, values: c.values, from, to, first, last }));

  charts.forEach((c, index) => {
    const last = index === charts.length - 1;
    const scale = scales[index];
    const bands = allBands[index];
    const holder = el("div", { class: "chart-one", "data-chart": c.key });
    container.append(holder);
    const options = {
      width: widthOf(container),
      height: height + (last ? 30 : 0),
      tzDate,
      cursor: { sync: { key: syncKey }, drag: { x: true, y: false, setScale: false }, points: { size: 6 } },
      select: { show: true },
      scales: {
        x: { time: true, auto: false, range: () => [from, to] },
        y: { auto: false, range: () => [0, scale.max] },
      },
      legend: { live: true },
      series: [
        { value: (u, v) => (v === null || v === undefined ? "–" : time(v)) },
        {
          label: c.label,
          scale: "y",
          stroke: palette[c.key] || "#444",
          fill: `${palette[c.key] || "#444444"}1a`,
          width: 2,
          spanGaps: false,
          paths,
          points: { show: true, size: 6, filter: (u) => alone(u.data[1]) },
          value: (u, v) => count(v === null || v === undefined ? null : Math.round(v)),
        },
      ],
      axes: [
        {
          font,
          stroke: axisColor,
          grid: { stroke: gridColor },
          ticks: { stroke: gridColor },
          space,
          values: last ? timeValues : (u, splits) => splits.map(() => ""),
          size: last ? 30 : 4,
        },
        {
          scale: "y",
          font,
          stroke: axisColor,
          grid: { stroke: gridColor },
          ticks: { stroke: gridColor, size: tickSize },
          gap: tickGap,
          size: leftSize,
          splits: () => scale.splits,
          values: (u, splits) => splits.map((v) => count(v)),
        },
      ],
      hooks: {
        drawAxes: [(u) => drawBands(u, bands)],
        draw: [() => {
          drawnCount += 1;
          if (drawnCount >= charts.length) drawn();
        }],
        setSelect: [
          (u) => {
            if (!onZoom || u.select.width < 5) return;
            const a = Math.floor(u.posToVal(u.select.left, "x"));
            const b = Math.ceil(u.posToVal(u.select.left + u.select.width, "x"));
            u.setSelect({ left: 0, top: 0, width: 0, height: 0 }, false);
            if (b > a) onZoom(a, b);
          },
        ],
      },
    };
    const plot = new uPlot(options, [times, c.values], holder);
    holder.tarnpollChart = plot;
    holder.tarnpollBands = bands;
    plots.push(plot);
  });

  container.tarnpollCharts = plots;
  container.tarnpollChart = plots[0];
  container.tarnpollBands = allBands;
  const observer = new ResizeObserver(() => {
    const width = widthOf(container);
    for (const p of plots) if (width !== p.width) p.setSize({ width, height: p.height });
  });
  observer.observe(container);
  container.tarnpollObserver = observer;
  gestures(container, plots, from, to, onZoom);
  if (describe) container.append(...describe(allBands));
  return ready;
}

// Touch (pinch and move) and keys on the charts; the range shown moves
// with the fingers and is asked for when they lift.
function gestures(container, plots, from, to, onZoom) {
  if (!onZoom) return;
  const first = plots[0];
  let view = [from, to];
  const apply = ([a, b]) => {
    view = [a, b];
    for (const p of plots) p.setScale("x", { min: a, max: b });
  };
  const pointers = new Map();
  let start = null;
  const left = () => first.over.getBoundingClientRect().left;
  const plotWidth = () => first.over.getBoundingClientRect().width || 1;
  const toTime = (x, [a, b]) => a + ((x - left()) / plotWidth()) * (b - a);
  for (const p of plots) {
    const over = p.over;
    over.addEventListener("pointerdown", (e) => {
      if (e.pointerType !== "touch") return;
      over.setPointerCapture(e.pointerId);
      pointers.set(e.pointerId, e.clientX);
      start = { view: [...view], xs: new Map(pointers) };
    });
    over.addEventListener("pointermove", (e) => {
      if (!pointers.has(e.pointerId) || !start) return;
      pointers.set(e.pointerId, e.clientX);
      const [a, b] = start.view;
      const ids = [...start.xs.keys()].filter((id) => pointers.has(id));
      if (ids.length >= 2) {
        const [p, q] = ids;
        const x0 = start.xs.get(p), x1 = start.xs.get(q);
        const y0 = pointers.get(p), y1 = pointers.get(q);
        if (Math.abs(x1 - x0) < 10 || Math.abs(y1 - y0) < 10) return;
        // The times under the two fingers stay under them.
        const t0 = toTime(x0, start.view), t1 = toTime(x1, start.view);
        const perPixel = (t1 - t0) / (y1 - y0);
        const na = t0 - (y0 - left()) * perPixel;
        apply([na, na + plotWidth() * perPixel]);
      } else if (ids.length === 1) {
        const dx = pointers.get(ids[0]) - start.xs.get(ids[0]);
        const shift = (dx / plotWidth()) * (b - a);
        apply([a - shift, b - shift]);
      }
    });
    const lift = (e) => {
      if (!pointers.has(e.pointerId)) return;
      pointers.delete(e.pointerId);
      if (pointers.size > 0) {
        start = { view: [...view], xs: new Map(pointers) };
        return;
      }
      start = null;
      const [a, b] = view;
      if (Math.abs(a - from) > 1 || Math.abs(b - to) > 1) onZoom(Math.floor(a), Math.ceil(b));
    };
    over.addEventListener("pointerup", lift);
    over.addEventListener("pointercancel", lift);
  }
  container.tabIndex = 0;
  container.addEventListener("keydown", (e) => {
    const length = to - from;
    let next = null;
    if (e.key === "+" || e.key === "=") next = [from + length / 4, to - length / 4];
    else if (e.key === "-") next = [from - length / 2, to + length / 2];
    else if (e.key === "ArrowLeft") next = [from - length / 4, to - length / 4];
    else if (e.key === "ArrowRight") next = [from + length / 4, to + length / 4];
    else if (e.key === "Escape") {
      e.preventDefault();
      onZoom(null);
      return;
    }
    if (!next) return;
    e.preventDefault();
    onZoom(Math.floor(next[0]), Math.ceil(next[1]));
  });
}

// A sentence a chart, and its points as a table, for who cannot see it.
export function chartText(title, times, charts, bands, { from, to }) {
  const parts = [];
  charts.forEach((c, i) => {
    const known = c.values.filter((v) => v !== null && v !== undefined);
    if (!known.length) {
      parts.push(`${c.label}: no value from ${time(from)} to ${time(to)}.`);
      return;
    }
    const latest = c.values.findLast((v) => v !== null && v !== undefined);
    parts.push(`${c.label} from ${time(from)} to ${time(to)}: from ${count(Math.min(...known))} to ${count(Math.max(...known))}, the newest ${count(Math.round(latest))}.`);
    if (i === 0) {
      const outages = bands[i].filter((b) => b.kind === "outage" || b.kind === "gone");
      const partial = bands[i].filter((b) => b.kind === "partial");
      if (outages.length) parts.push(`No list ${outages.length} time${outages.length === 1 ? "" : "s"}: ${outages.slice(0, 5).map((b) => `${time(b.from)} to ${time(b.to)}`).join("; ")}${outages.length > 5 ? "; …" : ""}.`);
      if (partial.length) parts.push(`Part of a bucket without a list ${partial.length} time${partial.length === 1 ? "" : "s"}.`);
    }
  });
  const summary = el("p", { class: "visually-hidden chart-summary" }, `${title}. `, parts.join(" "));
  const table = pointsTable("The points as a table", ["Time", ...charts.map((c) => c.label)],
    () => times.map((t, i) => [time(t), ...charts.map((c) => count(c.values[i] === null ? null : Math.round(c.values[i])))]));
  return [summary, table];
}

// The band legend under a chart.
export function bandLegend(kinds) {
  const names = {
    outage: "no master answered",
    partial: "some cycles without a list",
    unrecorded: "not recorded",
    gone: "not listed",
  };
  return el("p", { class: "band-legend small muted" },
    ...kinds.map((k) => el("span", { class: "band-key" }, el("span", { class: `swatch ${k}`, "aria-hidden": "true" }), names[k])));
}

// A small line of players without axes, legend or cursor.
export function sparkline(container, times, values, width = 120, height = 28) {
  const plot = new uPlot(
    {
      width,
      height,
      cursor: { show: false },
      legend: { show: false },
      scales: { x: { time: false } },
      axes: [{ show: false }, { show: false }],
      series: [{}, { stroke: palette.players, width: 1.5, spanGaps: false, points: { show: false } }],
    },
    [times, values],
    container,
  );
  container.tarnpollChart = plot;
  return plot;
}
