// Integration of tabulated data.
import { h, section } from './common/dom.js';
import { cellFrmt, vkFrmt } from './common/format.js';
import { chartsAllowed, renderReport } from './common/frame.js';
import { dataTableSection, dots, line, numbers, pairs, scatterChart } from './reg/common.js';

function integral(inputs, value, digits) {
  const range = Array.isArray(inputs.XIntegRange) ? inputs.XIntegRange : [];
  const yName = String(inputs.YName ?? 'y');
  const xName = String(inputs.XName ?? 'x');
  return h('div', { className: 'vk-integral' },
    h('span', { className: 'vk-integral-sign' }, '\u222B'),
    h('span', { className: 'vk-integral-limits' },
      h('span', { className: 'vk-integral-upper' }, vkFrmt(range[1], 4)),
      h('span', { className: 'vk-integral-lower' }, vkFrmt(range[0], 4))),
    h('span', { className: 'vk-integral-body' }, yName + '(' + xName + ') d' + xName + ' = ' + vkFrmt(value, digits)));
}

const kind = {
  id: 'regint',
  title: 'Numerical Integration',
  hints: (report) => report?.Inputs?.Hints,
  result(ctx) {
    const inputs = ctx.report.Inputs ?? {};
    return [
      h('h2', { className: 'vk-result-heading' }, 'Integration Regression Model'),
      integral(inputs, ctx.report.Outputs?.IntegVal, ctx.digits),
    ];
  },
  charts(ctx) {
    const inputs = ctx.report.Inputs ?? {};
    const outputs = ctx.report.Outputs ?? {};
    const x = numbers(inputs.XValues);
    const y = numbers(inputs.YValues);
    const xName = String(inputs.XName ?? 'x');
    const yName = String(inputs.YName ?? 'y');
    const nodes = [];
    if (chartsAllowed(ctx)) {
      const data = pairs(x, y);
      if (data.length > 0) {
        nodes.push(section('Integration Chart', scatterChart(ctx, '', [
          line('Interpolated', pairs(numbers(outputs.InterpolatedX), numbers(outputs.InterpolatedY))),
          dots('Data', data),
        ], xName, yName)));
      }
    }
    nodes.push(dataTableSection(ctx, [xName, yName], x.map((v, i) => [cellFrmt(v, ctx.digits), cellFrmt(y[i], ctx.digits)])));
    return nodes;
  },
  settings(ctx) {
    const inputs = ctx.report.Inputs ?? {};
    return [
      ['Interpolation', inputs.InterpolationModelName],
      ['Integration Intervals', inputs.IntegrationIntervals],
      ['Data Points', Array.isArray(inputs.XValues) ? inputs.XValues.length : 0],
      ['Version', ctx.report.VKVer],
    ];
  },
};

export function generateReportRegInt(report) {
  return renderReport(report, kind);
}

globalThis.generateReportRegInt = generateReportRegInt;
