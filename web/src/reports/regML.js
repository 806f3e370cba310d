// Multilinear fits.
import { h, section, table } from './common/dom.js';
import { cellFrmt } from './common/format.js';
import { chartsAllowed, renderReport } from './common/frame.js';
import {
  coefficientTable, dataTableSection, multilinearModel, numbers, observedChart, residualChart,
  residualPercent, statisticsTable,
} from './reg/common.js';

function model(report) {
  const inputs = report.Inputs ?? {};
  const outputs = report.Outputs ?? {};
  const captions = Array.isArray(inputs.XCaptions) ? inputs.XCaptions.map(String) : [];
  const origin = inputs.ThroughOrigin === true || String(inputs.ThroughOrigin).toLowerCase() === 'true';
  const rows = Array.isArray(inputs.XValues) ? inputs.XValues.map(numbers) : [];
  return {
    inputs, outputs, captions, origin, rows,
    y: numbers(inputs.YValues),
    calculated: numbers(outputs.CalculatedY),
    residuals: numbers(outputs.Residuals),
    yName: String(inputs.YCaption ?? 'y'),
  };
}

const kind = {
  id: 'regml',
  title: 'Multilinear Regression Curve Fitting',
  hints: (report) => report?.Inputs?.Hints,
  result(ctx) {
    const m = model(ctx.report);
    const start = m.origin ? 1 : 0;
    const coefficients = Array.isArray(m.outputs.Coefficients) ? m.outputs.Coefficients : [];
    return [
      h('h2', { className: 'vk-result-heading' }, 'Regression Model'),
      h('p', { className: 'vk-model' }, multilinearModel(m.captions.length, m.origin)),
      table(['Model', 'Column'], [['y', m.yName], ...m.captions.map((c, i) => ['x' + (i + 1), c])], 'vk-table vk-mapping'),
      coefficientTable(coefficients.map((_, k) => 'a' + (k + start)), coefficients, m.outputs.Conf, ctx.digits),
      statisticsTable(m.outputs.Statistics),
    ];
  },
  charts(ctx) {
    const m = model(ctx.report);
    const nodes = [];
    if (chartsAllowed(ctx)) {
      const index = m.residuals.map((_, i) => i + 1);
      nodes.push(section('Charts',
        observedChart(ctx, 'Multilinear Regression Fit', m.y, m.calculated),
        residualChart(ctx, index.map((x, i) => ({ x, y: m.residuals[i] })).filter((p) => Number.isFinite(p.y)), 'Data point')));
    }
    const rows = m.rows.map((xs, i) => [
      ...xs.map((x) => cellFrmt(x, ctx.digits)), cellFrmt(m.y[i], ctx.digits), cellFrmt(m.calculated[i], ctx.digits),
      cellFrmt(residualPercent(m.residuals[i], m.y[i]), ctx.digits),
    ]);
    nodes.push(dataTableSection(ctx, [...m.captions, m.yName, m.yName + ' calc', 'Residual %'], rows));
    return nodes;
  },
  settings(ctx) {
    const m = model(ctx.report);
    return [
      ['Independent Variables', m.captions.length],
      ['Through Origin', m.origin ? 'Yes' : 'No'],
      ['Data Points', m.y.length],
      ['Version', ctx.report.VKVer],
    ];
  },
};

export function generateReportRegML(report) {
  return renderReport(report, kind);
}

globalThis.generateReportRegML = generateReportRegML;
