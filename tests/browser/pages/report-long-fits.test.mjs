// Polynomial and nonlinear fits of long tables, drawn in full: a series as
// long as the data never goes through one call's arguments (which overflows
// the stack from about 125,000 values), the charts draw a bounded number of
// points, the data table holds every row, and the page stays usable. 130,000
// rows is the least that overflowed before; the sanitizer build solves it in
// seconds.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { cellFrmt } from '../../../web/src/reports/common/format.js';
import { assertChartsBounded, assertUsable, lastRow, shown, solveShown } from '../support/longReports.mjs';
import { nlinfitProgram, polyfitProgram } from '../support/longTables.mjs';
import { openWorkbench, useWorkbenchBrowser } from '../support/workbench.mjs';

useWorkbenchBrowser();

const ROWS = 130000;
const DIGITS = 8;

describe('fits of 130,000 rows', () => {
  test('polyfit: the server\'s coefficients, every row, decimated charts, a usable page', async () => {
    const program = polyfitProgram(ROWS);
    const { context, page, problems } = await openWorkbench();
    const report = await solveShown(page, program);
    const view = await shown(page);
    assert.equal(view.message, '');
    const a = report.Outputs.Coefficients;
    assert.deepEqual(view.coefficients.map((r) => r[1]), a.map((v) => cellFrmt(v, DIGITS)));
    // y = 1 + 2x + 0.5x² with a wobble of 0.01 about it.
    [1, 2, 0.5].forEach((expected, k) => assert.ok(Math.abs(a[k] - expected) < 1e-3, `a${k} = ${a[k]}`));
    assert.deepEqual(view.tables, [ROWS]);
    assert.deepEqual(view.charts.map((c) => c.title), ['2nd order Polynomial Regression', 'Residuals']);
    assertChartsBounded(view.charts);
    const { XValues, YValues } = report.Inputs;
    assert.deepEqual((await lastRow(page, '.vk-data-table')).slice(0, 2),
      [cellFrmt(XValues.at(-1), DIGITS), cellFrmt(YValues.at(-1), DIGITS)]);
    await assertUsable(page, program);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('nlinfit: the server\'s parameters, every row, decimated charts, a usable page', async () => {
    const program = nlinfitProgram(ROWS);
    const { context, page, problems } = await openWorkbench();
    const report = await solveShown(page, program);
    const view = await shown(page);
    assert.equal(view.message, '');
    const values = report.Outputs.ModelValues;
    assert.deepEqual(view.coefficients.map((r) => r[2]), values.map((v) => cellFrmt(v, DIGITS)));
    // y = 2x / (0.5 + x) with a wobble of 0.001 about it.
    [2, 0.5].forEach((expected, k) => assert.ok(Math.abs(values[k] - expected) < 1e-4, `${k}: ${values[k]}`));
    assert.deepEqual(view.tables, [ROWS]);
    assert.deepEqual(view.charts.map((c) => c.title), ['Nonlinear Regression Fit', 'Residuals']);
    assertChartsBounded(view.charts);
    assert.deepEqual((await lastRow(page, '.vk-data-table')).slice(0, 2),
      [cellFrmt(report.Inputs.XValues.at(-1)[0] ?? report.Inputs.XValues.at(-1), DIGITS), cellFrmt(report.Inputs.YValues.at(-1), DIGITS)]);
    await assertUsable(page, program);
    assert.deepEqual(problems, []);
    await context.close();
  });
});
