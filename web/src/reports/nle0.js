// The explicit-equations (calculator) report.
import { h } from './common/dom.js';
import { cellFrmt } from './common/format.js';
import { customizableTable } from './common/customize.js';
import { renderReport } from './common/frame.js';

const DEFINITION = /^\s*([\p{L}_][\p{L}\p{N}_]*)\s*=(?!=)/u;

// Variables in report order with their details, then the anonymous
// expressions that define no listed variable. An expression that begins with
// a variable's name and "=" is that variable's definition, shown beside it.
export function explicitRows(report) {
  const values = report?.calculated_vals && typeof report.calculated_vals === 'object' ? report.calculated_vals : {};
  const anonymous = report?.calculated_anon_expr_vals && typeof report.calculated_anon_expr_vals === 'object'
    ? report.calculated_anon_expr_vals : {};
  const rows = Object.entries(values).map(([name, value]) => ({ name, value, details: '' }));
  const byName = new Map(rows.map((row) => [row.name, row]));
  const expressions = [];
  for (const [text, value] of Object.entries(anonymous)) {
    const match = DEFINITION.exec(text);
    const row = match ? byName.get(match[1]) : undefined;
    if (row) row.details = row.details === '' ? text : row.details + '; ' + text;
    else expressions.push({ name: text, value, details: '', anonymous: true });
  }
  return [...rows, ...expressions];
}

const kind = {
  id: 'nle0',
  title: 'Explicit Expressions Calculator',
  result(ctx) {
    return [
      h('h2', { className: 'vk-result-heading' }, 'Explicit Equations Solution'),
      customizableTable({
        headers: ['Variable', 'Value', 'Details'],
        rows: explicitRows(ctx.report),
        digits: ctx.digits,
        cells: (row, digits) => [
          row.anonymous ? { content: row.name, className: 'vk-anonymous' } : row.name,
          cellFrmt(row.value, digits),
          row.details,
        ],
      }),
    ];
  },
  settings: (ctx) => [['Version', ctx.report.VKVer]],
};

export function generateReportNLE0(report) {
  return renderReport(report, kind);
}

globalThis.generateReportNLE0 = generateReportNLE0;
