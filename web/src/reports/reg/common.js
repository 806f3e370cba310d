// What the regression reports share: model texts, the coefficient and
// statistics tables with their warning colours, decimation for charts and
// the data table.
import { COLORS, baseOptions, chartBox, decimate, extent, lineDataset, linearAxis, sampleCloud } from '../common/charts.js';
import { h, section, table } from '../common/dom.js';
import { NO_VALUE, STATISTICS_DIGITS, cellFrmt, reportNumber } from '../common/format.js';
import { virtualTable } from '../common/virtualTable.js';

export { CHART_POINTS, decimate, sampleCloud } from '../common/charts.js';

export const WEAK_FIT = 0.9;

// 1st, 2nd, 3rd, 4th ... 11th to 13th, 21st, 22nd, 111th.
export function ordinal(n) {
  const teen = Math.abs(n) % 100;
  if (teen >= 11 && teen <= 13) return n + 'th';
  switch (Math.abs(n) % 10) {
    case 1: return n + 'st';
    case 2: return n + 'nd';
    case 3: return n + 'rd';
    default: return n + 'th';
  }
}

const SUPERSCRIPT = { 0: '\u2070', 1: '\u00B9', 2: '\u00B2', 3: '\u00B3', 4: '\u2074', 5: '\u2075', 6: '\u2076', 7: '\u2077', 8: '\u2078', 9: '\u2079' };
export const superscript = (n) => String(n).split('').map((d) => SUPERSCRIPT[d] ?? d).join('');

// The power of x that coefficient k multiplies.
export const firstPower = (throughOrigin) => (throughOrigin ? 1 : 0);

// "y = a0 + a1 x + a2 x²", from a1 x¹ when the line passes through the origin.
export function polynomialModel(degree, throughOrigin) {
  const terms = [];
  for (let p = firstPower(throughOrigin); p <= degree; p++) {
    if (p === 0) terms.push('a0');
    else if (p === 1 && !throughOrigin) terms.push('a1 x');
    else terms.push('a' + p + ' x' + superscript(p));
  }
  return 'y = ' + terms.join(' + ');
}

export function multilinearModel(count, throughOrigin) {
  const terms = throughOrigin ? [] : ['a0'];
  for (let i = 1; i <= count; i++) terms.push('a' + i + ' x' + i);
  return 'y = ' + terms.join(' + ');
}

export const confidenceIsWide = (value, conf) => {
  const v = reportNumber(value);
  const c = reportNumber(conf);
  if (v === null || c === null) return false;
  return !(Math.abs(c) <= Math.abs(v) / 2);
};

export const fitIsWeak = (r2) => {
  const v = reportNumber(r2);
  return v !== null && !(v >= WEAK_FIT);
};

export function polynomialValue(coefficients, throughOrigin, x) {
  let sum = 0;
  const start = firstPower(throughOrigin);
  for (let k = coefficients.length - 1; k >= 0; k--) sum = sum * x + coefficients[k];
  return start === 1 ? sum * x : sum;
}

export const numbers = (values) => (Array.isArray(values) ? values.map((v) => {
  const x = reportNumber(v);
  return x === null ? NaN : x;
}) : []);

// Residual as a share of the observed value, in percent; NaN where it has
// none (an observed 0, or a share too large for a number).
export function residualPercent(residual, y) {
  const r = reportNumber(residual);
  const v = reportNumber(y);
  if (r === null || v === null || v === 0) return NaN;
  const share = (100 * r) / v;
  return Number.isFinite(share) ? share : NaN;
}

export function pairs(xs, ys) {
  const out = [];
  for (let i = 0; i < xs.length && i < ys.length; i++) {
    if (Number.isFinite(xs[i]) && Number.isFinite(ys[i])) out.push({ x: xs[i], y: ys[i] });
  }
  return out;
}

export function coefficientTable(names, values, conf, digits, { initial = null } = {}) {
  const headers = initial ? ['Model Variable', 'Initial Guess', 'Value', '95% confidence'] : ['Variable', 'Value', '95% confidence'];
  const rows = names.map((name, i) => {
    const wide = confidenceIsWide(values[i], conf?.[i]);
    const cells = [name];
    if (initial) cells.push(cellFrmt(initial[i], 4));
    cells.push(cellFrmt(values[i], digits));
    const confidence = cellFrmt(conf?.[i], digits);
    cells.push({
      content: confidence === NO_VALUE ? NO_VALUE : '\u00B1' + confidence,
      className: wide ? 'vk-bad' : undefined,
      title: wide ? 'The 95% confidence is wider than half the value' : undefined,
    });
    return cells;
  });
  return table(headers, rows, 'vk-table vk-results vk-coefficients');
}

export function statisticsTable(stats) {
  const weak = (v) => ({
    content: cellFrmt(v, STATISTICS_DIGITS),
    className: fitIsWeak(v) ? 'vk-bad' : undefined,
    title: fitIsWeak(v) ? 'Below 0.9: a weak fit' : undefined,
  });
  return table(['R\u00B2', 'R\u00B2adj', 'Rmsd', 'Variance'], [[
    weak(stats?.R2), weak(stats?.AdjustedR2), cellFrmt(stats?.RMSD, STATISTICS_DIGITS), cellFrmt(stats?.Variance, STATISTICS_DIGITS),
  ]], 'vk-table vk-statistics');
}

export function scatterChart(ctx, title, datasets, xTitle, yTitle) {
  return chartBox(ctx.later, ctx.chartSize, {
    type: 'scatter',
    data: { datasets },
    options: baseOptions(title, { scales: { x: linearAxis(xTitle), y: linearAxis(yTitle) } }),
  });
}

export const dots = (label, points, color = COLORS.blue) => lineDataset(label, sampleCloud(points), color, { dots: true });
export const line = (label, points, color = COLORS.red, width = 2) => lineDataset(label, decimate(points), color, { width });

export function residualChart(ctx, points, xTitle) {
  const range = extent(points.map((p) => p.x));
  if (range === null) return null;
  const { lo, hi } = range;
  return scatterChart(ctx, 'Residuals', [
    dots('Residual', points),
    line('0', [{ x: lo, y: 0 }, { x: hi, y: 0 }], COLORS.red, 1),
  ], xTitle, 'Residual');
}

// Calculated against observed, with the line where they would agree.
export function observedChart(ctx, title, observed, calculated) {
  const points = pairs(observed, calculated);
  const range = extent(points.flatMap((p) => [p.x, p.y]));
  if (range === null) return null;
  const { lo, hi } = range;
  return scatterChart(ctx, title, [
    dots('Calculated', points),
    line('Identity', [{ x: lo, y: lo }, { x: hi, y: hi }]),
  ], 'Observed', 'Calculated');
}

export function dataTableSection(ctx, header, rows) {
  if (!ctx.hint('Report_show_data_points') || rows.length === 0) return null;
  return section('Data Table', h('p', { className: 'vk-note' }, rows.length + ' data points'),
    virtualTable(header, rows, { className: 'vk-table vk-data-table' }));
}
