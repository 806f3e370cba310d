// The differential-equation report from live solves: summary, charts and
// their grouping, log axes, the data table and the constants.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { DEMOS } from '../../../web/src/solver/editing/demos.js';
import { screenshot } from '../support/browser.mjs';
import { openWorkbench, reportLayout, setText, useWorkbenchBrowser } from '../support/workbench.mjs';

useWorkbenchBrowser();

// a runs from 0 to 1 and b from 1000 to 5000 over t in [0, 2]; k is constant.
const TWO_SIZES = 'd(a)/d(t) = 0.5\nd(b)/d(t) = 2000*k/3\nk = 3\na(0) = 0\nb(0) = 1000\nt(0) = 0\nt(f) = 2';

// c grows from 1 to 1000 (c = 1000^t), e from 1 to 2, f from 0 to 1000, g from 1 to 2.
const LOG_CURVES = 'd(c)/d(t) = c*ln(1000)\nd(e)/d(t) = 1\nd(f)/d(t) = 1000\nd(g)/d(t) = 1\n'
  + 'c(0) = 1\ne(0) = 1\nf(0) = 0\ng(0) = 1\nt(0) = 0\nt(f) = 1';

async function solve(program) {
  const opened = await openWorkbench();
  await setText(opened.page, program);
  await opened.page.click('#solveButton');
  await opened.page.waitForSelector('#reportPanel:not([hidden]) .vk-report-deq');
  return opened;
}

function charts(page) {
  return page.$$eval('#reportPanel .vk-chart-box', (boxes) => boxes.map((box) => ({
    title: box.querySelector('summary').textContent,
    open: box.open,
    curves: box.vkChart ? box.vkChart.data.datasets.map((d) => d.label) : [],
    points: box.vkChart ? box.vkChart.data.datasets.map((d) => d.data.length) : [],
    logY: box.vkChart ? box.vkChart.options.scales.y.type === 'logarithmic' : null,
    legend: box.vkChart?.options.plugins.legend.position ?? null,
    tooltip: box.vkChart?.options.plugins.tooltip.enabled ?? null,
  })));
}

// The table holds every row; only those in view are in the page.
const tableRows = (page) => page.$eval('.vk-data-table', (table) => Number(table.dataset.rows));

const summary = (page) => page.$$eval('#reportPanel .vk-summary tbody tr',
  (rows) => rows.map((tr) => [...tr.children].map((td) => td.textContent)));

describe('summary and charts', () => {
  test('two sizes land on two charts; the summary, its sort and the constants', async () => {
    const { context, page, problems } = await solve(TWO_SIZES);
    // The right-hand sides are constant, so every method integrates them exactly.
    assert.deepEqual(await summary(page), [
      ['t', '0', '0', '2', '2'], ['a', '0', '0', '1', '1'], ['b', '1000', '1000', '5000', '5000'],
    ]);
    assert.deepEqual(await page.$$eval('.vk-summary thead th', (th) => th.map((e) => e.textContent)),
      ['Variable', 'Initial', 'Minimal', 'Maximal', 'Final Value']);
    const boxes = await charts(page);
    assert.deepEqual(boxes.map((b) => [b.title, b.open, b.curves]),
      [['Chart 1', true, ['a']], ['Chart 2', true, ['b']], ['Chart 3', false, []]]);
    assert.ok(boxes[0].points[0] > 10);
    assert.deepEqual([boxes[0].legend, boxes[0].tooltip], ['right', false]);
    assert.deepEqual(await page.$$eval('.vk-constants tr', (rows) => rows.map((r) => r.textContent)), ['k', '3']);
    assert.ok(await page.$eval('.vk-section-title:text-is("Source") ~ .vk-source', (e) => e.hidden),
      'the source starts folded');

    await page.click('.vk-summary th:has-text("Final Value")');
    assert.deepEqual((await summary(page)).map((r) => r[0]), ['a', 't', 'b']);
    await page.click('.vk-summary th:has-text("Final Value")');
    assert.deepEqual((await summary(page)).map((r) => r[0]), ['b', 't', 'a']);
    // the sort is the reader's: the next report keeps it
    await setText(page, TWO_SIZES.replace('t(f) = 2', 't(f) = 1'));
    await page.click('#solveButton');
    await page.waitForFunction(() => document.querySelector('.vk-summary tbody tr td:last-child')?.textContent === '3000');
    assert.deepEqual((await summary(page)).map((r) => r[0]), ['b', 't', 'a']);
    await page.click('.vk-summary th:has-text("Variable")');
    await screenshot(page, 'report-deq-boxes');
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('chart_y_curves places the curves as asked', async () => {
    const { context, page, problems } = await solve('#@ chart_y_curves = b | a\n' + TWO_SIZES);
    assert.deepEqual((await charts(page)).map((b) => b.curves), [['b'], ['a'], []]);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('"auto" logs a 1-to-1000 curve beside a 1-to-2 one, not a curve from 0; "100" forces chart 1', async () => {
    let { context, page, problems } = await solve('#@ chart_log_scales = auto\n#@ chart_y_curves = c e | f g\n' + LOG_CURVES);
    let boxes = await charts(page);
    assert.deepEqual(boxes.map((b) => b.curves), [['c', 'e'], ['f', 'g'], []]);
    assert.deepEqual(boxes.map((b) => b.logY), [true, false, null]);
    assert.deepEqual(problems, []);
    await context.close();

    ({ context, page, problems } = await solve('#@ chart_log_scales = 100\n#@ chart_y_curves = f g | c e\n' + LOG_CURVES));
    boxes = await charts(page);
    assert.deepEqual(boxes.map((b) => b.logY), [true, false, null]);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('the settings panel redraws a chart: curves, second axis, log and style', async () => {
    const { context, page, problems } = await solve(TWO_SIZES);
    const box = page.locator('.vk-chart-box').nth(0);
    await box.locator('.vk-chart-settings summary').click();
    await box.locator('.vk-setting-group').nth(1).locator('input[value="b"]').check();
    await box.locator('input[data-setting="logY"]').check();
    await box.locator('select[data-setting="style"]').selectOption('dots');
    const state = await page.$eval('.vk-chart-box', (b) => ({
      axes: b.vkChart.data.datasets.map((d) => [d.label, d.yAxisID, d.showLine]),
      y: b.vkChart.options.scales.y.type,
      y2: b.vkChart.options.scales.y2?.position,
    }));
    assert.deepEqual(state, { axes: [['a', 'y', false], ['b', 'y2', false]], y: 'logarithmic', y2: 'right' });
    assert.deepEqual(problems, []);
    await context.close();
  });
});

describe('data table', () => {
  test('raw records, then interpolated rows, copied to the clipboard', async () => {
    const { context, page, problems } = await solve(TWO_SIZES);
    await context.grantPermissions(['clipboard-read', 'clipboard-write']);
    const status = await page.textContent('.vk-data-status');
    const records = Number(/^Raw data presented with (\d+) records\.$/.exec(status)[1]);
    assert.equal(await tableRows(page), records);

    await page.fill('.vk-rows', '50');
    await page.dispatchEvent('.vk-rows', 'change');
    await page.check('.vk-interpolate');
    assert.equal(await page.textContent('.vk-data-status'),
      `Interpolated data presented with 50 rows from ${records} raw records.`);
    assert.equal(await tableRows(page), 50);
    await page.click('.vk-data-controls .vk-copy');
    await page.waitForFunction(() => document.querySelector('.vk-copy-status').textContent !== '');
    assert.equal(await page.textContent('.vk-copy-status'), '50 rows copied to the clipboard.');
    const copied = await page.evaluate(() => navigator.clipboard.readText());
    const lines = copied.split('\n');
    assert.equal(lines.length, 51);
    assert.equal(lines[0], 't\ta\tb');
    assert.deepEqual(lines[50].split('\t'), ['2', '1', '5000']);
    // a and b are straight lines in t, which monotone cubics reproduce.
    for (const line of lines.slice(1)) {
      const [t, a, b] = line.split('\t').map(Number);
      assert.ok(Math.abs(a - 0.5 * t) < 1e-6 && Math.abs(b - (1000 + 2000 * t)) < 1e-3, line);
    }

    await page.click('.vk-data-controls .vk-show-hide');
    assert.equal(await page.$eval('.vk-data-table-wrap', (e) => e.hidden), true);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('DEQ_Intermediate_data_points = 50 opens the table interpolated to 50 rows', async () => {
    const { context, page, problems } = await solve('#@ DEQ_Intermediate_data_points = 50\n' + TWO_SIZES);
    assert.match(await page.textContent('.vk-data-status'), /^Interpolated data presented with 50 rows from \d+ raw records\.$/);
    assert.equal(await tableRows(page), 50);
    assert.equal(await page.isChecked('.vk-interpolate'), true);
    assert.deepEqual(problems, []);
    await context.close();
  });
});

describe('size', () => {
  test('40 variables with 1000 intermediate points: charts and table', async () => {
    const lines = ['#@ DEQ_Intermediate_data_points = 1000'];
    for (let k = 1; k <= 40; k++) lines.push(`d(y${k})/d(t) = -${k / 10}*y${k}`, `y${k}(0) = ${k}`);
    lines.push('t(0) = 0', 't(f) = 1');
    const { context, page, problems } = await solve(lines.join('\n'));
    // Draw the same report again, timed on the page's own clock.
    const ms = await page.evaluate(async () => {
      const answer = await fetch('/api/solve', { method: 'POST', body: document.querySelector('#editor .CodeMirror').CodeMirror.getValue() });
      const report = await answer.json();
      const start = performance.now();
      generateReportByJobType(8, report);
      return performance.now() - start;
    });
    console.log(`40-variable report drawn in ${Math.round(ms)} ms`);
    assert.equal(await tableRows(page), 1000);
    assert.equal(await page.$$eval('.vk-data-table thead th', (th) => th.length), 41);
    const curves = (await charts(page)).reduce((n, b) => n + b.curves.length, 0);
    assert.equal(curves, 40);
    assert.deepEqual(problems, []);
    await context.close();
  });
});

describe('narrow panes', () => {
  test('the SIR demo at 1024 × 768 and on a phone: no number split, a wide table scrolls sideways', async () => {
    const { context, page, problems } = await solve(DEMOS.find((demo) => demo.title === 'SIR epidemic').program);
    for (const [name, viewport, scrolls] of [['1024', { width: 1024, height: 768 }, null],
      ['phone', { width: 390, height: 844 }, true]]) {
      await page.setViewportSize(viewport);
      const found = await reportLayout(page);
      assert.deepEqual(found.broken, [], name);
      assert.deepEqual(found.clipped, [], name);
      assert.equal(found.pageWider, false, name);
      if (scrolls !== null) {
        const summary = await page.$eval('#reportPanel .vk-summary', (table) => table.parentElement.scrollWidth > table.parentElement.clientWidth);
        assert.equal(summary, scrolls, name);
      }
      await screenshot(page, 'report-deq-sir-' + name);
    }
    assert.deepEqual(problems, []);
    await context.close();
  });
});
