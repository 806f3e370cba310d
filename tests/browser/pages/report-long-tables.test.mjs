// Multilinear fits, least-squares optimisations and integrations of long
// tables, drawn in full. Calculated against observed values go through one
// series of twice the rows, which overflowed one call's arguments from about
// 63,000 rows: 70,000 is the least that failed before, and the sanitizer
// build solves it in seconds. The integration never failed so; its table is
// long enough to need the decimated chart and the scrolling table.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { cellFrmt } from '../../../web/src/reports/common/format.js';
import { assertChartsBounded, assertUsable, lastRow, shown, solveShown } from '../support/longReports.mjs';
import { fitProgram, integrateProgram, mlinfitProgram } from '../support/longTables.mjs';
import { openWorkbench, useWorkbenchBrowser } from '../support/workbench.mjs';

useWorkbenchBrowser();

const ROWS = 70000;
const DIGITS = 8;

describe('long tables', () => {
  test('mlinfit of 70,000 rows: the server\'s coefficients, every row, decimated charts, a usable page', async () => {
    const program = mlinfitProgram(ROWS);
    const { context, page, problems } = await openWorkbench();
    const report = await solveShown(page, program);
    const view = await shown(page);
    assert.equal(view.message, '');
    const a = report.Outputs.Coefficients;
    assert.deepEqual(view.coefficients.map((r) => r[1]), a.map((v) => cellFrmt(v, DIGITS)));
    // y = 1 + 2 x1 + 3 x2 with a wobble of 0.01 about it.
    [1, 2, 3].forEach((expected, k) => assert.ok(Math.abs(a[k] - expected) < 1e-3, `a${k} = ${a[k]}`));
    assert.deepEqual(view.tables, [ROWS]);
    assert.deepEqual(view.charts.map((c) => c.title), ['Multilinear Regression Fit', 'Residuals']);
    assertChartsBounded(view.charts);
    const { XValues, YValues } = report.Inputs;
    assert.deepEqual((await lastRow(page, '.vk-data-table')).slice(0, 3),
      [...XValues.at(-1).map((x) => cellFrmt(x, DIGITS)), cellFrmt(YValues.at(-1), DIGITS)]);
    await assertUsable(page, program);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('a least-squares fit: of 70,000 rows: the server\'s optimum, every row, decimated charts, a usable page', async () => {
    const program = fitProgram(ROWS);
    const { context, page, problems } = await openWorkbench();
    const report = await solveShown(page, program);
    const view = await shown(page);
    assert.equal(view.message, '');
    assert.equal(report.LSQ, 'Y');
    const xopt = report.Outputs.Xopt;
    assert.deepEqual(view.variables.map((r) => r[4]), xopt.map((v) => cellFrmt(v, DIGITS)));
    // y = 2 + 0.4x with a wobble of 0.001 about it.
    [2, 0.4].forEach((expected, k) => assert.ok(Math.abs(xopt[k] - expected) < 1e-4, `${k}: ${xopt[k]}`));
    assert.deepEqual(view.tables, [ROWS]);
    const fitCharts = view.charts.filter((c) => ['Observed vs. Calculated', 'Residuals'].includes(c.title));
    assert.equal(fitCharts.length, 2);
    assertChartsBounded(fitCharts);
    const last = report.Outputs.DataFit.extendedUserTableValues.at(-1);
    assert.deepEqual(await lastRow(page, '.vk-data-fit'),
      last.map((v) => (typeof v === 'number' ? cellFrmt(v, DIGITS) : String(v))));
    await assertUsable(page, program);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('integration of 30,000 rows: the server\'s integral, every row, a decimated chart', async () => {
    const rows = 30000;
    const program = integrateProgram(rows);
    const { context, page, problems } = await openWorkbench();
    const report = await solveShown(page, program);
    const view = await shown(page);
    assert.equal(view.message, '');
    // The integral of sin over [0, pi].
    assert.ok(Math.abs(report.Outputs.IntegVal - 2) < 1e-6, String(report.Outputs.IntegVal));
    assert.equal(view.integral, 'y(x) dx = ' + cellFrmt(report.Outputs.IntegVal, DIGITS));
    assert.deepEqual(view.tables, [rows]);
    assertChartsBounded(view.charts);
    assert.deepEqual(await lastRow(page, '.vk-data-table'),
      [cellFrmt(report.Inputs.XValues.at(-1), DIGITS), cellFrmt(report.Inputs.YValues.at(-1), DIGITS)]);
    assert.deepEqual(problems, []);
    await context.close();
  });
});
