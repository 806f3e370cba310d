// The linear-equations report.
import { h, table } from './common/dom.js';
import { cellFrmt } from './common/format.js';
import { renderReport } from './common/frame.js';

const kind = {
  id: 'leq',
  title: 'Linear Equations Solver',
  result(ctx) {
    const report = ctx.report;
    const heading = h('h2', { className: 'vk-result-heading' }, 'Linear Equations Solution');
    if (String(report.IsSingularMatrix).toLowerCase() === 'true') {
      return [heading, h('p', { className: 'vk-error-line' }, 'Error: Singular matrix detected. ')];
    }
    const values = report.calculated_vals && typeof report.calculated_vals === 'object' ? report.calculated_vals : {};
    const rows = Object.entries(values).map(([name, value], index) => [index + 1, name, cellFrmt(value, ctx.digits)]);
    return [heading, table(['#', 'Variable', 'Value'], rows, 'vk-table vk-results')];
  },
  settings: (ctx) => [['Version', ctx.report.VKVer]],
};

export function generateReportLEQ(report) {
  return renderReport(report, kind);
}

globalThis.generateReportLEQ = generateReportLEQ;
