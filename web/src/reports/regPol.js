// Polynomial and straight-line fits.
import { h, section } from './common/dom.js';
import { cellFrmt } from './common/format.js';
import { chartsAllowed, renderReport } from './common/frame.js';
import {
  coefficientTable, dataTableSection, dots, firstPower, line, numbers, ordinal, pairs, polynomialModel,
  polynomialValue, residualChart, residualPercent, scatterChart, statisticsTable,
} from './reg/common.js';

const CURVE_POINTS = 200;

export function polynomialTitle(degree) {
  return ordinal(degree) + ' order Polynomial Regression';
}

// The fitted polynomial at evenly spaced x from the smallest to the largest
// data x.
export function polynomialCurve(coefficients, throughOrigin, xs, count = CURVE_POINTS) {
  const finite = xs.filter(Number.isFinite);
  if (finite.length === 0 || coefficients.length === 0) return [];
  let lo = Infinity;
  let hi = -Infinity;
  for (const x of finite) {
    if (x < lo) lo = x;
    if (x > hi) hi = x;
  }
  return Array.from({ length: count }, (_, i) => {
    const x = count === 1 ? lo : lo + ((hi - lo) * i) / (count - 1);
    return { x, y: polynomialValue(coefficients, throughOrigin, x) };
  });
}

function model(report) {
  const inputs = report.Inputs ?? {};
  const outputs = report.Outputs ?? {};
  const degree = Number(inputs.PolynomialDegree) || 0;
  const origin = inputs.ThroughOrigin === true || String(inputs.ThroughOrigin).toLowerCase() === 'true';
  return {
    inputs, outputs, degree, origin,
    x: numbers(inputs.XValues),
    y: numbers(inputs.YValues),
    coefficients: numbers(outputs.Coefficients),
    calculated: numbers(outputs.CalculatedY),
    residuals: numbers(outputs.Residuals),
    xName: String(inputs.XCaption ?? 'x'),
    yName: String(inputs.YCaption ?? 'y'),
  };
}

const kind = {
  id: 'regpol',
  title: 'Polynomial Regression Curve Fitting',
  hints: (report) => report?.Inputs?.Hints,
  result(ctx) {
    const m = model(ctx.report);
    const start = firstPower(m.origin);
    return [
      h('h2', { className: 'vk-result-heading' }, 'Regression Model'),
      h('p', { className: 'vk-model' }, polynomialModel(m.degree, m.origin)),
      h('p', { className: 'vk-note' }, 'x: ' + m.xName + ', y: ' + m.yName),
      coefficientTable(m.coefficients.map((_, k) => 'a' + (k + start)), m.outputs.Coefficients ?? [], m.outputs.Conf, ctx.digits),
      statisticsTable(m.outputs.Statistics),
    ];
  },
  charts(ctx) {
    const m = model(ctx.report);
    const nodes = [];
    if (chartsAllowed(ctx)) {
      const data = pairs(m.x, m.y);
      const curve = polynomialCurve(m.coefficients, m.origin, m.x);
      if (data.length > 0 && curve.length > 0) {
        nodes.push(section('Charts',
          scatterChart(ctx, polynomialTitle(m.degree), [line('Fit', curve), dots('Data', data)], m.xName, m.yName),
          residualChart(ctx, pairs(m.x, m.residuals), m.xName)));
      }
    }
    const rows = m.x.map((x, i) => [
      cellFrmt(x, ctx.digits), cellFrmt(m.y[i], ctx.digits), cellFrmt(m.calculated[i], ctx.digits),
      cellFrmt(residualPercent(m.residuals[i], m.y[i]), ctx.digits),
    ]);
    nodes.push(dataTableSection(ctx, [m.xName, m.yName, m.yName + ' calc', 'Residual %'], rows));
    return nodes;
  },
  settings(ctx) {
    const m = model(ctx.report);
    return [
      ['Polynomial Degree', m.degree],
      ['Through Origin', m.origin ? 'Yes' : 'No'],
      ['Data Points', m.x.length],
      ['y=pol(x)', m.yName + '=pol(' + m.xName + ')'],
      ['Version', ctx.report.VKVer],
    ];
  },
};

export function generateReportRegPol(report) {
  const degree = Number(report?.Inputs?.PolynomialDegree);
  return renderReport(report, {
    ...kind,
    title: degree === 1 ? 'Linear Regression Curve Fitting' : 'Polynomial Regression Curve Fitting',
  });
}

globalThis.generateReportRegPol = generateReportRegPol;
