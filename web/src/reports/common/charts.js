// Charts of the reports: Chart.js, fixed size, no animation and no tool tips,
// the legend at the right.
import { h } from './dom.js';
import { vkConstants } from './format.js';

export const COLORS = Object.freeze({
  blue: '#1f6fb2',
  red: '#d32f2f',
  palette: ['#1f6fb2', '#d32f2f', '#2e7d32', '#ef6c00', '#6a1b9a', '#00838f', '#5d4037', '#c2185b',
    '#455a64', '#9e9d24', '#0277bd', '#ad1457'],
});

// chart_size as [width, height]; anything unusable falls back to the default
// size, and an absurd one is held to a size a page can show.
export function chartSize(value) {
  const clamp = (n, fallback) => (Number.isFinite(n) && n >= 50 ? Math.min(n, 4000) : fallback);
  const [w, h2] = Array.isArray(value) ? value.map(Number) : [];
  return { width: clamp(w, vkConstants.chartWidth), height: clamp(h2, vkConstants.chartHeight) };
}

// A replaced report leaves its charts behind on canvases that are no longer
// in the page; Chart.js keeps each one registered until it is destroyed.
export function destroyDetachedCharts() {
  const Chart = globalThis.Chart;
  if (!Chart?.instances) return;
  for (const chart of Object.values(Chart.instances)) {
    if (!chart.canvas?.isConnected) chart.destroy();
  }
}

// A tick label that is its tick's value. Chart.js writes every label of an
// axis with the decimals of the step between two ticks, so a tick half a
// step off a round value takes the round value's label (1.5e21 and 2e21 both
// read "2E21"). Here each label is the shortest decimal that lies within a
// thousandth of the gap to its neighbours; an axis whose largest end is
// below 1e-4 or above 1e15 is written in scientific form, as Chart.js does.
export function tickText(values, index) {
  const value = values[index];
  if (!Number.isFinite(value)) return '';
  const gaps = [values[index - 1], values[index + 1]]
    .filter(Number.isFinite).map((next) => Math.abs(next - value)).filter((gap) => gap > 0);
  const tolerance = gaps.length > 0 ? Math.min(...gaps) * 1e-3 : Math.abs(value) * 1e-12;
  if (Math.abs(value) <= tolerance) return '0';
  let rounded = value;
  for (let p = 1; p <= 17; p++) {
    rounded = Number(value.toPrecision(p));
    if (Math.abs(rounded - value) <= tolerance) break;
  }
  const largest = Math.max(Math.abs(values[0]), Math.abs(values[values.length - 1]));
  const [mantissa, exponent] = rounded.toExponential().split('e');
  if (largest < 1e-4 || largest > 1e15) return mantissa + 'E' + Number(exponent);
  const figures = mantissa.replace(/[-.]/g, '').length;
  return rounded.toFixed(Math.min(100, Math.max(0, figures - 1 - Number(exponent))));
}

// The ticks' callback of every axis (`this` is the scale). A logarithmic
// axis labels the ticks that Chart.js would label, and leaves the crowded
// ones between them blank as it does.
function tickLabel(value, index, ticks) {
  const logarithmic = globalThis.Chart?.Ticks?.formatters?.logarithmic;
  if (this?.type === 'logarithmic' && logarithmic && logarithmic.call(this, value, index, ticks) === '') return '';
  return tickText(ticks.map((tick) => tick.value), index);
}

// The smallest and the largest finite value, or null when there is none.
// A loop, not Math.min(...values): spreading a data series into one call's
// arguments overflows the stack from about a hundred thousand values.
export function extent(values) {
  let lo = Infinity;
  let hi = -Infinity;
  for (const v of values) {
    if (!Number.isFinite(v)) continue;
    if (v < lo) lo = v;
    if (v > hi) hi = v;
  }
  return lo <= hi ? { lo, hi } : null;
}

// At most about `limit` points: per x bucket the lowest and the highest, in
// the order of x, which is all a chart of a few hundred pixels can show of a
// dense cloud or curve. Chart.js's own decimation wants its points sorted by
// x, which observed against calculated values are not.
export const CHART_POINTS = 2000;

export function decimate(points, limit = CHART_POINTS) {
  if (points.length <= limit) return points;
  let lo = Infinity;
  let hi = -Infinity;
  for (const p of points) {
    if (p.x < lo) lo = p.x;
    if (p.x > hi) hi = p.x;
  }
  const buckets = Math.max(1, Math.floor(limit / 2));
  const width = (hi - lo) / buckets || 1;
  const low = new Array(buckets).fill(null);
  const high = new Array(buckets).fill(null);
  for (const p of points) {
    const b = Math.min(buckets - 1, Math.floor((p.x - lo) / width));
    if (low[b] === null || p.y < low[b].y) low[b] = p;
    if (high[b] === null || p.y > high[b].y) high[b] = p;
  }
  const out = [];
  for (let b = 0; b < buckets; b++) {
    if (!low[b]) continue;
    if (high[b] === low[b]) out.push(low[b]);
    else if (low[b].x <= high[b].x) out.push(low[b], high[b]);
    else out.push(high[b], low[b]);
  }
  return out;
}

// A legend text as lines no wider than `room` (measured by `measure`),
// broken only between words: a word wider than the room stays whole on a
// line of its own (the legend is then made as wide as it). A text that fits
// stays one string.
export function wrapText(text, room, measure) {
  const whole = String(text);
  if (!(room > 0) || measure(whole) <= room) return whole;
  const lines = [];
  let line = '';
  for (const word of whole.split(/\s+/).filter(Boolean)) {
    const joined = line ? line + ' ' + word : word;
    if (!line || measure(joined) <= room) line = joined;
    else {
      lines.push(line);
      line = word;
    }
  }
  if (line) lines.push(line);
  return lines.length > 1 ? lines : lines[0] ?? '';
}

// The widest word of the charts' dataset labels, measured by `measure`.
function widestWord(labels, measure) {
  let widest = 0;
  for (const label of labels) {
    for (const word of String(label ?? '').split(/\s+/)) {
      if (word) widest = Math.max(widest, measure(word));
    }
  }
  return widest;
}

// What a legend at the right needs beside its text: its own 10 pixels, the
// padding before the column, the colour box and the gap after it, and a
// pixel or two for rounding.
const legendFrame = (padding, boxWidth, fontSize) => 10 + padding + boxWidth + fontSize / 2 + 2;

// A legend at the right may grow to this share of the chart's width, so that
// a word wider than the quarter Chart.js gives it is shown whole; a word
// wider still is written smaller, down to the smallest size.
export const LEGEND_SHARE = 0.5;
const SMALLEST_LEGEND_FONT = 6;

// A legend at the right may take only part of a chart's width (a quarter
// beside one y axis); Chart.js would cut a longer text at the canvas's edge,
// so such texts are wrapped between words to the room left beside the
// colour box, or to the widest word where that is wider. `this` is the
// legend, laid out with its largest width already set; its width and font
// are set here for this layout, before Chart.js measures the items.
function wrappedLegendLabels(chart) {
  const Chart = globalThis.Chart;
  const items = Chart.defaults.plugins.legend.labels.generateLabels(chart);
  const labels = this?.options?.labels;
  const toFont = Chart.helpers?.toFont;
  if (!labels || !toFont || !Number.isFinite(this.maxWidth)) return items;
  const boxWidth = Number(labels.boxWidth) || 12;
  const padding = Number(labels.padding) || 0;
  const ctx = this.ctx;
  ctx.save();
  let font = toFont(Chart.defaults.font);
  ctx.font = font.string;
  const measure = (text) => ctx.measureText(text).width;
  const widest = widestWord(items.map((item) => item.text), measure);
  const largest = chart.width * LEGEND_SHARE - legendFrame(padding, boxWidth, font.size);
  if (widest > largest && largest > 0) {
    font = toFont({ ...Chart.defaults.font, size: Math.max(SMALLEST_LEGEND_FONT, Math.floor((font.size * largest) / widest)) });
    ctx.font = font.string;
  }
  labels.font = { size: font.size };
  this.options.maxWidth = chart.width * LEGEND_SHARE;
  const room = Math.max(this.maxWidth - legendFrame(padding, boxWidth, font.size),
    widestWord(items.map((item) => item.text), measure));
  for (const item of items) item.text = wrapText(item.text, room, measure);
  ctx.restore();
  return items;
}

function withTickLabels(scales) {
  if (!scales) return scales;
  return Object.fromEntries(Object.entries(scales).map(([id, scale]) => [id,
    { ...scale, ticks: { callback: tickLabel, ...(scale.ticks ?? {}) } }]));
}

export function baseOptions(title, extra = {}) {
  return {
    responsive: false,
    maintainAspectRatio: false,
    animation: false,
    events: [],
    parsing: false,
    normalized: true,
    plugins: {
      legend: {
        position: 'right',
        labels: { boxWidth: 14, generateLabels: wrappedLegendLabels },
      },
      tooltip: { enabled: false },
      title: { display: Boolean(title), text: title },
      ...(extra.plugins ?? {}),
    },
    scales: withTickLabels(extra.scales),
    elements: extra.elements,
  };
}

// A line through points, as Chart.js wants them for a linear x axis.
export function lineDataset(label, points, color, { width = 2, dots = false, dash = null } = {}) {
  return {
    label,
    data: points,
    borderColor: color,
    backgroundColor: color,
    borderWidth: width,
    pointRadius: dots ? 3 : 0,
    showLine: !dots,
    borderDash: dash ?? undefined,
  };
}

export function pointsOf(xs, ys) {
  const points = [];
  const n = Math.min(xs.length, ys.length);
  for (let i = 0; i < n; i++) {
    const x = Number(xs[i]);
    const y = Number(ys[i]);
    if (Number.isFinite(x) && Number.isFinite(y)) points.push({ x, y });
  }
  return points;
}

// The chart is drawn once the box is in the page, so that Chart.js measures a
// real canvas; `later` collects those steps.
export function chartBox(later, size, config) {
  const canvas = h('canvas', { width: size.width, height: size.height, className: 'vk-chart-canvas' });
  canvas.style.width = size.width + 'px';
  canvas.style.height = size.height + 'px';
  const box = h('div', { className: 'vk-chart' }, canvas);
  later.push(() => {
    const Chart = globalThis.Chart;
    if (typeof Chart !== 'function') {
      box.replaceChildren(h('p', { className: 'vk-note' }, 'Charts are not available on this page.'));
      return;
    }
    box.vkChart = new Chart(canvas, config);
  });
  return box;
}

export function linearAxis(title, extra = {}) {
  return { type: 'linear', title: { display: Boolean(title), text: title }, ...extra };
}
