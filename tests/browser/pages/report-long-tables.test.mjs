// Fits and integrations of long tables, drawn in full: a series as long as
// the data never goes through one call's arguments, the charts draw a
// bounded number of points, the data table holds every row, and the page
// stays usable. Each size is the least that failed before: a polynomial or
// nonlinear fit's series overflowed the stack from about 125,000 values, and
// calculated against observed values, one series of twice the rows,
// overflowed from about 63,000 rows. The integration never failed so; its
// table is long enough to need the decimated chart and the scrolling table.
// The sanitizer build solves each in seconds.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { cellFrmt } from '../../../web/src/reports/common/format.js';
import { assertChartsBounded, assertUsable, lastRow, shown, solveShown } from '../support/longReports.mjs';
import {
  fitProgram, integrateProgram, mlinfitProgram, nlinfitProgram, polyfitProgram,
} from '../support/longTables.mjs';
import { openWorkbench, useWorkbenchBrowser } from '../support/workbench.mjs';

useWorkbenchBrowser();

const DIGITS = 8;
const text = (v) => (typeof v === 'number' ? cellFrmt(v, DIGITS) : String(v));

// Each case: what the page shows of the answer (`shown`) against what the
// report holds (`held`), which must lie within `within` of the closed form
// (`expected`); the charts by title (all of them, or only those among
// others); the last row of a long table, scrolled to; and whether the page
// is still used after the report.
const CASES = [
  {
    name: 'polyfit of 130,000 rows',
    rows: 130000,
    program: polyfitProgram,
    shown: (view) => view.coefficients.map((r) => r[1]),
    held: (report) => report.Outputs.Coefficients,
    // y = 1 + 2x + 0.5x² with a wobble of 0.01 about it.
    expected: [1, 2, 0.5],
    within: 1e-3,
    charts: ['2nd order Polynomial Regression', 'Residuals'],
    last: { table: '.vk-data-table', width: 2, row: (r) => [r.Inputs.XValues.at(-1), r.Inputs.YValues.at(-1)] },
    usable: true,
  },
  {
    name: 'nlinfit of 130,000 rows',
    rows: 130000,
    program: nlinfitProgram,
    shown: (view) => view.coefficients.map((r) => r[2]),
    held: (report) => report.Outputs.ModelValues,
    // y = 2x / (0.5 + x) with a wobble of 0.001 about it.
    expected: [2, 0.5],
    within: 1e-4,
    charts: ['Nonlinear Regression Fit', 'Residuals'],
    last: {
      table: '.vk-data-table',
      width: 2,
      row: (r) => [r.Inputs.XValues.at(-1)[0] ?? r.Inputs.XValues.at(-1), r.Inputs.YValues.at(-1)],
    },
    usable: true,
  },
  {
    name: 'mlinfit of 70,000 rows',
    rows: 70000,
    program: mlinfitProgram,
    shown: (view) => view.coefficients.map((r) => r[1]),
    held: (report) => report.Outputs.Coefficients,
    // y = 1 + 2 x1 + 3 x2 with a wobble of 0.01 about it.
    expected: [1, 2, 3],
    within: 1e-3,
    charts: ['Multilinear Regression Fit', 'Residuals'],
    last: { table: '.vk-data-table', width: 3, row: (r) => [...r.Inputs.XValues.at(-1), r.Inputs.YValues.at(-1)] },
    usable: true,
  },
  {
    name: 'a least-squares fit: of 70,000 rows',
    rows: 70000,
    program: fitProgram,
    check: (report) => assert.equal(report.LSQ, 'Y'),
    shown: (view) => view.variables.map((r) => r[4]),
    held: (report) => report.Outputs.Xopt,
    // y = 2 + 0.4x with a wobble of 0.001 about it.
    expected: [2, 0.4],
    within: 1e-4,
    // Among the report's other charts.
    charts: ['Observed vs. Calculated', 'Residuals'],
    amongOthers: true,
    last: { table: '.vk-data-fit', row: (r) => r.Outputs.DataFit.extendedUserTableValues.at(-1) },
    usable: true,
  },
  {
    name: 'integration of 30,000 rows',
    rows: 30000,
    program: integrateProgram,
    shown: (view) => [view.integral],
    held: (report) => [report.Outputs.IntegVal],
    format: (v) => 'y(x) dx = ' + text(v),
    // The integral of sin over [0, pi].
    expected: [2],
    within: 1e-6,
    charts: null,
    last: { table: '.vk-data-table', row: (r) => [r.Inputs.XValues.at(-1), r.Inputs.YValues.at(-1)] },
    usable: false,
  },
];

describe('long tables', () => {
  for (const c of CASES) {
    test(`${c.name}: the server's answer, every row, decimated charts${c.usable ? ', a usable page' : ''}`, async () => {
      const program = c.program(c.rows);
      const { context, page, problems } = await openWorkbench();
      const report = await solveShown(page, program);
      const view = await shown(page);
      assert.equal(view.message, '');
      c.check?.(report);
      const held = c.held(report);
      assert.deepEqual(c.shown(view), held.map(c.format ?? text));
      c.expected.forEach((expected, k) => assert.ok(Math.abs(held[k] - expected) < c.within, `${k}: ${held[k]}`));
      assert.deepEqual(view.tables, [c.rows]);
      const charts = c.amongOthers ? view.charts.filter((chart) => c.charts.includes(chart.title)) : view.charts;
      if (c.charts) assert.deepEqual(charts.map((chart) => chart.title), c.charts);
      assertChartsBounded(charts);
      const last = await lastRow(page, c.last.table);
      assert.deepEqual(c.last.width ? last.slice(0, c.last.width) : last, c.last.row(report).map(text));
      if (c.usable) await assertUsable(page, program);
      assert.deepEqual(problems, []);
      await context.close();
    });
  }
});
