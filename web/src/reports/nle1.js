// The one-equation report: one table per root found and the scan of f(x).
import { COLORS, baseOptions, chartBox, extent, lineDataset, linearAxis, pointsOf } from './common/charts.js';
import { h, section, table, textWithBreaks } from './common/dom.js';
import { INITIAL_DIGITS, cellFrmt, cellFrmtExp, reportNumber } from './common/format.js';
import { chartsAllowed, renderReport, vkDisplayMessage } from './common/frame.js';

export const RESIDUAL_LIMIT = 1e-7;

// A root is suspect when its residual is large in size, whatever its sign; a
// residual that is not a number at all is no root either.
export function residualIsLarge(fx) {
  const x = reportNumber(fx);
  if (x === null) return false;
  return !(Math.abs(x) < RESIDUAL_LIMIT);
}

export function solutionTitle(index, count) {
  return 'Nonlinear Equation Solution' + (count > 1 ? ' #' + (index + 1) + '/' + count : '');
}

function solutionTable(solution, digits) {
  const rows = Object.entries(solution ?? {}).map(([name, s]) => {
    const large = residualIsLarge(s?.FinalFx);
    return [
      name,
      cellFrmt(s?.Value, digits),
      {
        content: cellFrmtExp(s?.FinalFx) + (large ? ' !' : ''),
        className: large ? 'vk-bad' : undefined,
        title: large ? 'f(x) is 1e-7 or more: this root may be inaccurate' : undefined,
      },
      cellFrmt(s?.InitialValue, INITIAL_DIGITS),
      cellFrmtExp(s?.InitialFx),
    ];
  });
  return table(['Variable', 'Value', 'f(x)', 'Initial value', 'Initial f(x)'], rows, 'vk-table vk-results');
}

const kind = {
  id: 'nle1',
  title: 'Single Nonlinear Equation Solver',
  result(ctx) {
    const sols = Array.isArray(ctx.report.solutions?.sols) ? ctx.report.solutions.sols : [];
    if (sols.length === 0) {
      const nodes = [vkDisplayMessage('error', 'No solution was found',
        'Please check the program, give better estimates of the search range and try again.')];
      if (ctx.report.ErrorMessage) {
        nodes.push(section('Solution Errors', h('p', { className: 'vk-error-line' },
          textWithBreaks(String(ctx.report.ErrorMessage)))));
      }
      return nodes;
    }
    return sols.map((solution, index) => h('div', { className: 'vk-solution' },
      h('h2', { className: 'vk-result-heading' }, solutionTitle(index, sols.length)),
      solutionTable(solution, ctx.digits)));
  },
  charts(ctx) {
    if (!chartsAllowed(ctx)) return [];
    const plot = ctx.report.plot;
    if (!Array.isArray(plot?.x) || !Array.isArray(plot?.fx) || plot.x.length !== plot.fx.length) return [];
    const points = pointsOf(plot.x, plot.fx);
    if (points.length === 0) return [];
    const name = Array.isArray(ctx.report.root_vars) && typeof ctx.report.root_vars[0] === 'string'
      ? ctx.report.root_vars[0] : 'x';
    const { lo, hi } = extent(points.map((p) => p.x));
    const zero = [{ x: lo, y: 0 }, { x: hi, y: 0 }];
    return [section('Root Finding Plot', chartBox(ctx.later, ctx.chartSize, {
      type: 'scatter',
      data: {
        datasets: [
          lineDataset('f(' + name + ')', points, COLORS.blue),
          lineDataset('0', zero, COLORS.red, { width: 1 }),
        ],
      },
      options: baseOptions('', { scales: { x: linearAxis(name), y: linearAxis('f(' + name + ')') } }),
    }))];
  },
  settings: (ctx) => [['Version', ctx.report.VKVer]],
};

export function generateReportNLE1(report) {
  return renderReport(report, kind);
}

globalThis.generateReportNLE1 = generateReportNLE1;
