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
// the order of x. That is the envelope of a line, all a chart of a few
// hundred pixels can show of it; Chart.js's own decimation wants its points
// sorted by x, which observed against calculated values are not. A scatter
// is no line: see sampleCloud.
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

// The few points of a cloud that lie furthest out in y on each side.
const CLOUD_TAILS = 10;

// A seeded generator (mulberry32): the same report draws the same picture.
function seededRandom(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// The `count` points offered with the lowest keys, the first of equal ones
// kept (a key is y, or -y for the highest). A heap whose root is the least
// extreme of those kept: most points are turned away by the root alone, and
// sorted data cost a few swaps a point, not a shift of the whole list.
class Tail {
  constructor(count) {
    this.count = count;
    this.size = 0;
    this.indexes = new Int32Array(count);
    this.keys = new Float64Array(count);
  }

  offer(index, key) {
    const { count, indexes, keys } = this;
    let at;
    if (this.size < count) {
      at = this.size++;
      while (at > 0 && keys[(at - 1) >> 1] < key) {
        const up = (at - 1) >> 1;
        indexes[at] = indexes[up];
        keys[at] = keys[up];
        at = up;
      }
    } else {
      if (!(key < keys[0])) return;
      at = 0;
      for (;;) {
        let child = 2 * at + 1;
        if (child >= count) break;
        if (child + 1 < count && keys[child + 1] > keys[child]) child++;
        if (!(keys[child] > key)) break;
        indexes[at] = indexes[child];
        keys[at] = keys[child];
        at = child;
      }
    }
    indexes[at] = index;
    keys[at] = key;
  }

  kept() {
    return Array.from(this.indexes.subarray(0, this.size));
  }
}

// At most `limit` points of a scatter, drawn as its data look. The extremes
// of each x bucket, which keep a line's envelope, draw a normal cloud as two
// bands with nothing between them; a uniform sample keeps the cloud's
// density instead. The few points furthest out in y and the ends in x are
// kept besides, so that outliers and the ranges of the axes stay in the
// picture. The points keep their order.
export function sampleCloud(points, limit = CHART_POINTS) {
  const n = points.length;
  if (n <= limit) return points;
  const tails = Math.min(CLOUD_TAILS, Math.floor(limit / 8));
  const lowest = new Tail(tails);
  const highest = new Tail(tails);
  let lowX = 0;
  let highX = 0;
  let lo = points[0].x;
  let hi = lo;
  // The one pass over the points; the rest runs over typed arrays.
  for (let i = 0; i < n; i++) {
    const p = points[i];
    lowest.offer(i, p.y);
    highest.offer(i, -p.y);
    if (p.x < lo) {
      lo = p.x;
      lowX = i;
    } else if (p.x > hi) {
      hi = p.x;
      highX = i;
    }
  }
  const extremes = new Set([lowX, highX, ...lowest.kept(), ...highest.kept()]);
  const chosen = new Uint8Array(n);
  // Floyd's sample of distinct indexes among the points not kept already:
  // as many draws as points kept, so a table of millions of rows costs no
  // more than one of thousands. The k-th of those points is k plus the
  // number of kept ones at or below it.
  const skipped = [...extremes].sort((a, b) => a - b);
  const others = n - skipped.length;
  const random = seededRandom(n);
  for (let j = others - Math.max(0, limit - skipped.length); j < others; j++) {
    const t = Math.floor(random() * (j + 1));
    chosen[chosen[t] ? j : t] = 1;
  }
  // Moved from the others' numbering to the points', from the top down, so
  // that each mark is read before its place is written.
  let at = n - 1;
  let e = skipped.length - 1;
  for (let k = others - 1; k >= 0 && e >= 0; k--, at--) {
    while (e >= 0 && skipped[e] === at) {
      at--;
      e--;
    }
    chosen[at] = chosen[k];
  }
  for (const i of extremes) chosen[i] = 1;
  const out = [];
  for (let i = 0; i < n; i++) if (chosen[i]) out.push(points[i]);
  return out;
}

const ELLIPSIS = '\u2026';

// The longest start of `word` that fits `room` with an ellipsis after it;
// characters, not UTF-16 units, so that no character is cut in two.
export function shortenWord(word, room, measure) {
  const chars = Array.from(word);
  let lo = 0;
  let hi = chars.length - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >>> 1;
    if (measure(chars.slice(0, mid).join('') + ELLIPSIS) <= room) lo = mid;
    else hi = mid - 1;
  }
  return chars.slice(0, lo).join('') + ELLIPSIS;
}

// A legend text as lines no wider than `room` (measured by `measure`),
// broken only between words; a word wider than the room is shortened with
// an ellipsis on a line of its own. A text that fits stays one string.
export function wrapText(text, room, measure) {
  const whole = String(text);
  if (!(room > 0) || measure(whole) <= room) return whole;
  const lines = [];
  let line = '';
  for (const word of whole.split(/\s+/).filter(Boolean)) {
    const joined = line ? line + ' ' + word : word;
    if (line && measure(joined) <= room) {
      line = joined;
      continue;
    }
    if (line) lines.push(line);
    line = measure(word) <= room ? word : shortenWord(word, room, measure);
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

// A legend at the right may grow to this share of its chart's width, past
// the quarter Chart.js gives it, so that a word a little wider is shown
// whole; the plot keeps the rest. A wider word is shortened, never written
// smaller: a legend in a smaller font is no longer read.
export const LEGEND_SHARE = 1 / 3;

// Chart.js would cut a longer text at the canvas's edge, so a legend's texts
// are wrapped between words to the room beside the colour box. `this` is the
// legend, laid out with its largest width already set; its width and font
// are set here for this layout, before Chart.js measures the items. The
// full names of the texts shortened are the canvas's tooltip.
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
  const font = toFont(Chart.defaults.font);
  ctx.font = font.string;
  const measure = (text) => ctx.measureText(text).width;
  labels.font = { size: font.size };
  this.options.maxWidth = chart.width * LEGEND_SHARE;
  const frame = legendFrame(padding, boxWidth, font.size);
  const room = Math.min(this.options.maxWidth - frame,
    Math.max(this.maxWidth - frame, widestWord(items.map((item) => item.text), measure)));
  const shortened = [];
  for (const item of items) {
    const full = String(item.text);
    item.text = wrapText(full, room, measure);
    if ([item.text].flat().some((line) => line.endsWith(ELLIPSIS) && !full.includes(line))) shortened.push(full);
  }
  ctx.restore();
  if (shortened.length > 0) chart.canvas.title = shortened.join('\n');
  else chart.canvas.removeAttribute('title');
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
