// Fits of many more rows than a chart draws: the residual cloud drawn is a
// picture of the data's (about the share of points within one sigma of zero
// that the data hold, not the two bands of each x bucket's extremes), and a
// fit refused for its size says that alone.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { DRAWN_POINTS, solveShown } from '../support/longReports.mjs';
import { noisyLineTable } from '../support/longTables.mjs';
import { openWorkbench, useWorkbenchBrowser } from '../support/workbench.mjs';

useWorkbenchBrowser();

const within = (values, bound) => values.filter((v) => Math.abs(v) < bound).length / values.length;
const rms = (values) => Math.sqrt(values.reduce((sum, v) => sum + v * v, 0) / values.length);

// The residuals of a report, all of them, and as the page drew them.
const CLOUDS = [
  ['polyfit', 'polyfit x, y, 1', (report) => report.Outputs.Residuals],
  // The GRG engine needs the fewest evaluations of the table.
  ['fit:', '#@ NlpSolver = GR\nfit: y = a + b*x\na | 1 -10 10\nb | 1 -10 10', (report) => {
    const { extendedUserTableHeaders: headers, extendedUserTableValues: rows } = report.Outputs.DataFit;
    const obs = headers.findIndex((h) => h.endsWith(' obs'));
    const calc = headers.findIndex((h) => h.endsWith(' calc'));
    return rows.map((r) => r[obs] - r[calc]);
  }],
];

describe('charts of many points', () => {
  test('a noisy fit\'s drawn residuals hold the share within one sigma that its data hold', async () => {
    const { context, page, problems } = await openWorkbench();
    for (const [name, command, residualsOf] of CLOUDS) {
      const report = await solveShown(page, noisyLineTable(20000) + '\n' + command);
      const residuals = residualsOf(report);
      assert.equal(residuals.length, 20000, name);
      const drawn = await page.evaluate(() => Object.values(Chart.instances)
        .filter((c) => c.canvas.isConnected && c.options.plugins.title.text === 'Residuals')
        .map((c) => c.data.datasets.find((d) => d.label === 'Residual').data.map((p) => p.y)));
      assert.equal(drawn.length, 1, name);
      assert.equal(drawn[0].length, DRAWN_POINTS, name);
      const sigma = rms(residuals);
      // About 68 % of both; a sample of 2000 holds the data's share to
      // within about 1 % (3 standard errors: 3.1 %), the extremes kept
      // besides move it by at most 1 % more.
      const data = within(residuals, sigma);
      assert.ok(Math.abs(data - 0.683) < 0.02, `${name}: ${data}`);
      assert.ok(Math.abs(within(drawn[0], sigma) - data) < 0.045, `${name}: drawn ${within(drawn[0], sigma)} of ${data}`);
      // The cloud's extremes are drawn.
      const ends = (values) => [Math.min(...values), Math.max(...values)];
      assert.deepEqual(ends(drawn[0]), ends(residuals), name);
    }
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('a fit: of 200,000 rows is refused with its refusal alone', async () => {
    const { context, page, problems } = await openWorkbench();
    const answered = page.waitForResponse((response) => response.url().endsWith('/api/solve'));
    await page.evaluate((value) => document.querySelector('#editor .CodeMirror').CodeMirror.setValue(value),
      noisyLineTable(200000) + '\nfit: y = a + b*x\na | 1 -10 10\nb | 1 -10 10');
    await page.click('#solveButton');
    await answered;
    await page.waitForSelector('#messagePanel:not([hidden]) tr');
    // Each row as its badge and its text.
    const rows = await page.$$eval('#messagePanel tr', (trs) => trs.map((tr) => {
      const cell = tr.lastElementChild;
      return [cell.querySelector('span')?.textContent, cell.lastChild.textContent];
    }));
    assert.deepEqual(rows, [['Error', 'Problem too large: 200000 data rows; at most 100000 are allowed.']]);
    assert.deepEqual(problems, []);
    await context.close();
  });
});
