// Charts on uPlot: a time series of one or two lines with gaps where the
// data has none (an outage is a gap, never a zero), zoom by dragging
// across it, and a small one without axes for the overview. The uPlot
// object stays on its element (element.tarnpollChart), so that a test
// reads what the chart draws.
import uPlot from "./uPlot.esm.js";

const palette = {
  players: "#2f6fdf",
  servers: "#d9822b",
};

function cssColor(name, fallback) {
  const value = getComputedStyle(document.documentElement).getPropertyValue(name).trim();
  return value || fallback;
}

function widthOf(container) {
  return Math.max(240, Math.floor(container.clientWidth || 600));
}

// Keeps the chart as wide as its element.
function follow(container, plot, height) {
  const observer = new ResizeObserver(() => {
    const width = widthOf(container);
    if (width !== plot.width) plot.setSize({ width, height });
  });
  observer.observe(container);
  return observer;
}

// series: [{label, key, scale: "left"|"right", stepped}], data: [times,
// values...] (Unix seconds; null for no value). onZoom(from, to) is called
// with the dragged range in seconds. Returns a promise that resolves once
// the chart has been drawn.
export function timeChart(container, { series, data, onZoom, height = 260, step = false }) {
  const axisColor = cssColor("--text-muted", "#666");
  const gridColor = cssColor("--grid", "#ddd");
  const paths = step ? uPlot.paths.stepped({ align: 1 }) : undefined;
  const uses = new Set(series.map((s) => s.scale || "left"));
  let drawn;
  const ready = new Promise((resolve) => { drawn = resolve; });
  const options = {
    width: widthOf(container),
    height,
    cursor: { drag: { x: true, y: false, setScale: false } },
    scales: { x: { time: true } },
    legend: { live: true },
    series: [
      {},
      ...series.map((s) => ({
        label: s.label,
        scale: s.scale || "left",
        stroke: palette[s.key] || "#444",
        width: 2,
        spanGaps: false,
        paths,
        points: { show: false },
        value: (u, v) => (v === null || v === undefined ? "–" : Math.round(v * 10) / 10),
      })),
    ],
    axes: [
      { stroke: axisColor, grid: { stroke: gridColor } },
      { scale: "left", stroke: axisColor, grid: { stroke: gridColor }, size: 50 },
      ...(uses.has("right")
        ? [{ scale: "right", side: 1, stroke: axisColor, grid: { show: false }, size: 50 }]
        : []),
    ],
    hooks: {
      draw: [() => drawn()],
      setSelect: [
        (u) => {
          if (!onZoom || u.select.width < 5) return;
          const from = Math.floor(u.posToVal(u.select.left, "x"));
          const to = Math.ceil(u.posToVal(u.select.left + u.select.width, "x"));
          u.setSelect({ left: 0, top: 0, width: 0, height: 0 }, false);
          if (to > from) onZoom(from, to);
        },
      ],
    },
  };
  container.replaceChildren();
  const plot = new uPlot(options, data, container);
  container.tarnpollChart = plot;
  container.tarnpollObserver?.disconnect();
  container.tarnpollObserver = follow(container, plot, height);
  return ready;
}

// A small line of players without axes, legend or cursor.
export function sparkline(container, times, values) {
  const plot = new uPlot(
    {
      width: 120,
      height: 28,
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
