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

export function baseOptions(title, extra = {}) {
  return {
    responsive: false,
    maintainAspectRatio: false,
    animation: false,
    events: [],
    parsing: false,
    normalized: true,
    plugins: {
      legend: { position: 'right', labels: { boxWidth: 14 } },
      tooltip: { enabled: false },
      title: { display: Boolean(title), text: title },
      ...(extra.plugins ?? {}),
    },
    scales: extra.scales,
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
