// The nonlinear-system report: roots and explicit values, and how the largest
// residual fell over the iterations.
import { COLORS, baseOptions, chartBox, lineDataset, linearAxis } from './common/charts.js';
import { h, section } from './common/dom.js';
import { INITIAL_DIGITS, cellFrmt, cellFrmtExp, reportNumber } from './common/format.js';
import { customizableTable } from './common/customize.js';
import { chartsAllowed, renderReport } from './common/frame.js';

export function systemRows(report) {
  const roots = Array.isArray(report?.calc_roots_summary) ? report.calc_roots_summary : [];
  const explicit = Array.isArray(report?.calc_expl_summary) ? report.calc_expl_summary : [];
  return [
    ...roots.map((r) => ({ name: String(r?.var ?? ''), value: r?.val, fx: r?.fx, initial: r?.ini_guess,
      initialFx: r?.fx_at_ini_guess, root: true })),
    ...explicit.map((r) => ({ name: String(r?.var ?? ''), value: r?.val, initial: r?.ini_guess, root: false })),
  ];
}

// log10 of the largest residual at each recorded iteration, in iteration
// order; a residual of 0 (or none) has no logarithm and is left out.
export function progressPoints(iterations, norms) {
  if (!Array.isArray(iterations) || !Array.isArray(norms)) return [];
  const points = [];
  const n = Math.min(iterations.length, norms.length);
  for (let i = 0; i < n; i++) {
    const x = reportNumber(iterations[i]);
    const norm = reportNumber(norms[i]);
    if (x === null || norm === null || !Number.isFinite(x)) continue;
    const y = Math.log10(Math.abs(norm));
    if (Number.isFinite(y)) points.push({ x, y });
  }
  return points.sort((a, b) => a.x - b.x);
}

const kind = {
  id: 'nles',
  title: 'Nonlinear Equations Solver',
  result(ctx) {
    return [
      h('h2', { className: 'vk-result-heading' }, 'Nonlinear Equations Solution'),
      customizableTable({
        headers: ['Variable', 'Value', 'f(x)', 'Initial Guess', 'Initial f(x)'],
        rows: systemRows(ctx.report),
        digits: ctx.digits,
        cells: (row, digits) => [
          row.name,
          cellFrmt(row.value, digits),
          row.root ? cellFrmtExp(row.fx) : '',
          cellFrmt(row.initial, INITIAL_DIGITS),
          row.root ? cellFrmtExp(row.initialFx) : '',
        ],
      }),
    ];
  },
  charts(ctx) {
    if (!chartsAllowed(ctx)) return [];
    const points = progressPoints(ctx.report.SolutionIterationNum, ctx.report.SolutionIterationMaxNorm);
    if (points.length === 0) return [];
    const datasets = [{ ...lineDataset('log10 max |f|', points, COLORS.blue), pointRadius: 3 }];
    const tolerance = reportNumber(ctx.report.Settings?.['Tolerance F']);
    if (tolerance !== null && tolerance > 0 && Number.isFinite(tolerance)) {
      const level = Math.log10(tolerance);
      datasets.push(lineDataset('Tolerance F', [{ x: points[0].x, y: level }, { x: points.at(-1).x, y: level }],
        COLORS.red, { width: 1 }));
    }
    return [section('Iteration Progress',
      chartBox(ctx.later, ctx.chartSize, {
        type: 'scatter',
        data: { datasets },
        options: baseOptions('', { scales: { x: linearAxis('Iteration'), y: linearAxis('log10 of the largest |f(x)|') } }),
      }),
      h('p', { className: 'vk-note' },
        'Lower is better: each point is the logarithm of the largest absolute residual at a recorded iteration. '
        + 'The red line is the configured function tolerance.'))];
  },
  settings: (ctx) => [['Version', ctx.report.VKVer]],
};

export function generateReportNLES(report) {
  return renderReport(report, kind);
}

globalThis.generateReportNLES = generateReportNLES;
