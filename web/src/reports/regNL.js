// Nonlinear fits.
import { h, section } from './common/dom.js';
import { cellFrmt } from './common/format.js';
import { chartsAllowed, renderReport } from './common/frame.js';
import {
  coefficientTable, dataTableSection, dots, line, numbers, observedChart, pairs, residualChart,
  residualPercent, scatterChart, statisticsTable,
} from './reg/common.js';

function model(report) {
  const inputs = report.Inputs ?? {};
  const outputs = report.Outputs ?? {};
  const xNames = Array.isArray(inputs.XParameters) ? inputs.XParameters.map(String) : [];
  const rows = Array.isArray(inputs.XValues) ? inputs.XValues.map((r) => numbers(Array.isArray(r) ? r : [r])) : [];
  return {
    inputs, outputs, xNames, rows,
    y: numbers(inputs.YValues),
    calculated: numbers(outputs.CalculatedY),
    residuals: numbers(outputs.Residuals),
    yName: String(inputs.YParameter ?? 'y'),
  };
}

const kind = {
  id: 'regnl',
  title: 'Nonlinear Regression Curve Fitting',
  hints: (report) => report?.Inputs?.Hints,
  result(ctx) {
    const m = model(ctx.report);
    const names = Array.isArray(m.inputs.ModelParameters) ? m.inputs.ModelParameters.map(String) : [];
    return [
      h('h2', { className: 'vk-result-heading' }, 'Regression Model'),
      h('p', { className: 'vk-model' }, String(m.inputs.NLRModel ?? '')),
      coefficientTable(names, m.outputs.ModelValues ?? [], m.outputs.Conf, ctx.digits,
        { initial: m.inputs.ModelParametersInitialValues ?? [] }),
      statisticsTable(m.outputs.Statistics),
    ];
  },
  charts(ctx) {
    const m = model(ctx.report);
    const nodes = [];
    if (chartsAllowed(ctx)) {
      const range = m.outputs.SingleIndepVarCalcXY;
      const single = m.xNames.length === 1 && Array.isArray(range?.Xcalc_range) && Array.isArray(range?.Ycalc_range);
      const xs = m.rows.map((r) => r[0]);
      const fit = single
        ? scatterChart(ctx, 'Nonlinear Regression Fit', [
          line('Model', pairs(numbers(range.Xcalc_range), numbers(range.Ycalc_range))),
          dots('Data', pairs(xs, m.y)),
        ], m.xNames[0], m.yName)
        : observedChart(ctx, 'Nonlinear Regression Fit', m.y, m.calculated);
      const residuals = m.xNames.length === 1
        ? residualChart(ctx, pairs(xs, m.residuals), m.xNames[0])
        : residualChart(ctx, m.residuals.map((y, i) => ({ x: i + 1, y })).filter((p) => Number.isFinite(p.y)), 'Data point');
      nodes.push(section('Charts', fit, residuals));
    }
    const rows = m.rows.map((xs, i) => [
      ...xs.map((x) => cellFrmt(x, ctx.digits)), cellFrmt(m.y[i], ctx.digits), cellFrmt(m.calculated[i], ctx.digits),
      cellFrmt(residualPercent(m.residuals[i], m.y[i]), ctx.digits),
    ]);
    nodes.push(dataTableSection(ctx, [...m.xNames, m.yName, m.yName + ' calc', 'Residual %'], rows));
    return nodes;
  },
  settings(ctx) {
    const general = ctx.report.Inputs?.General;
    const rows = general && typeof general === 'object' ? Object.entries(general) : [];
    return [...rows, ['Version', ctx.report.VKVer]];
  },
};

export function generateReportRegNL(report) {
  return renderReport(report, kind);
}

globalThis.generateReportRegNL = generateReportRegNL;
