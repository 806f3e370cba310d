// The differential-equation report's charts as drawn: three boxes, those
// with curves open and drawn, the others collapsed until curves are picked
// in them; and a phase plot (one variable against another) shows all of its
// data with no corner where the curve turns back.
import assert from 'node:assert/strict';
import { mkdtemp, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { after, before, describe, test } from 'node:test';
import { DEMO_GROUPS } from '../../../web/src/solver/editing/demos.js';
import { menu, openWorkbench, useWorkbenchBrowser, waitForReport } from '../support/workbench.mjs';

useWorkbenchBrowser();

const DEQ_DEMOS = DEMO_GROUPS.find((g) => g.group === 'Differential Equations').demos;

let folder;
before(async () => {
  folder = await mkdtemp(path.join(os.tmpdir(), 'vk-deq-charts-'));
});
after(async () => {
  await rm(folder, { recursive: true, force: true });
});

async function solveDemo(page, id) {
  await page.click('#menuBar .menu-title:text-is("Demo")');
  await page.click(`#demoMenuList [data-demo="${id}"]`);
  await page.keyboard.press('F9');
  const report = await waitForReport(page);
  await page.waitForSelector('#reportPanel .vk-report-deq');
  return report;
}

const boxes = (page) => page.$$eval('#reportPanel .vk-chart-box', (list) => list.map((box) => ({
  title: box.querySelector('summary').textContent,
  open: box.open,
  points: box.vkChart ? box.vkChart.data.datasets.map((d) => d.data.length) : [],
  ticked: box.querySelector('.vk-check-list').querySelectorAll('input:checked').length,
  // What an open box shows: a canvas, the line that asks for curves, the settings.
  canvas: box.querySelector('canvas').getClientRects().length > 0,
  note: box.querySelector('.vk-chart-empty')?.getClientRects().length > 0,
  settings: box.querySelector('.vk-chart-settings').open,
})));

// Picks the x variable of chart 1 and answers the drawn x range and, per
// curve, its points with their Bézier control points.
async function phasePlot(page, xName) {
  const box = page.locator('.vk-chart-box').first();
  await box.locator('.vk-chart-settings summary').click();
  await box.locator('select[data-setting="x"]').selectOption(xName);
  await page.waitForFunction((name) => document.querySelector('.vk-chart-box').vkChart?.options.scales.x.title.text === name, xName);
  return page.$eval('.vk-chart-box', (element) => {
    const chart = element.vkChart;
    return {
      min: chart.scales.x.min,
      max: chart.scales.x.max,
      curves: chart.data.datasets.map((d, i) => chart.getDatasetMeta(i).data.map((p) => ({
        x: p.x, cp1x: p.cp1x, cp2x: p.cp2x,
      }))),
    };
  });
}

const range = (values) => values.map(Number).reduce(([lo, hi], v) => [Math.min(lo, v), Math.max(hi, v)], [Infinity, -Infinity]);

// Where the drawn curve turns back in x, the two control points of that
// point must lie on opposite sides of it (or on it): on one side they make a
// cusp, a corner the solution never has.
function assertNoCornerWhereXTurns(points, label) {
  let turns = 0;
  for (let i = 1; i + 1 < points.length; i++) {
    const before = points[i].x - points[i - 1].x;
    const next = points[i + 1].x - points[i].x;
    if (before * next >= 0) continue;
    turns++;
    const side1 = points[i].cp1x - points[i].x;
    const side2 = points[i].cp2x - points[i].x;
    assert.ok(side1 * side2 <= 1e-9, `${label}: corner at point ${i} (control points ${side1}, ${side2} from it)`);
  }
  return turns;
}

describe('DEQ charts', () => {
  test('phase plots span all of their x data and turn back smoothly', async () => {
    const cases = [
      // demo, x variable, at least this many turns in x
      ['deq-oscillator', 'x', 4],
      ['deq-predator', 'rabbits', 2],
    ];
    const { context, page, problems } = await openWorkbench();
    for (const [demo, xName, leastTurns] of cases) {
      const report = await solveDemo(page, demo);
      const [lo, hi] = range(report.y_dep_vals[xName]);
      const plot = await phasePlot(page, xName);
      assert.ok(plot.min <= lo && plot.max >= hi, `${demo}: axis ${plot.min}..${plot.max} for data ${lo}..${hi}`);
      // Chart.js rounds the ends to ticks; the axis is not far wider than the data.
      assert.ok(plot.max - plot.min <= 2 * (hi - lo), `${demo}: axis ${plot.min}..${plot.max} for data ${lo}..${hi}`);
      for (const [i, points] of plot.curves.entries()) {
        const turns = assertNoCornerWhereXTurns(points, `${demo} curve ${i + 1}`);
        assert.ok(turns >= leastTurns, `${demo} curve ${i + 1}: ${turns} turns`);
      }
    }
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('against the independent variable the axis still spans the data', async () => {
    const { context, page, problems } = await openWorkbench();
    const report = await solveDemo(page, 'deq-decay');
    const [lo, hi] = range(report.x_vals);
    const scale = await page.$eval('.vk-chart-box', (b) => [b.vkChart.scales.x.min, b.vkChart.scales.x.max]);
    assert.ok(scale[0] <= lo && scale[1] >= hi, `axis ${scale} for t in ${lo}..${hi}`);
    assert.deepEqual(problems, []);
    await context.close();
  });

  for (const demo of DEQ_DEMOS) {
    test(`${demo.title}: three chart boxes, those with curves open and drawn, the others collapsed`, async () => {
      const { context, page, problems } = await openWorkbench();
      await solveDemo(page, demo.id);
      const shown = await boxes(page);
      assert.deepEqual(shown.map((box) => box.title), ['Chart 1', 'Chart 2', 'Chart 3']);
      assert.ok(shown[0].ticked >= 1, 'chart 1 has curves');
      for (const box of shown) {
        assert.equal(box.open, box.ticked > 0, box.title + ' is open exactly when it has curves');
        assert.equal(box.points.length, box.ticked, box.title + ': its settings tick the curves drawn');
        assert.ok(box.points.every((n) => n >= 2), `${box.title}: ${box.points}`);
      }
      assert.deepEqual(problems, []);
      await context.close();
    });
  }

  test('a collapsed box opens to its settings and a line asking for curves, and draws the curves picked', async () => {
    const { context, page, problems } = await openWorkbench();
    const report = await solveDemo(page, 'deq-oscillator');
    const names = [...report.dep_vars];
    assert.deepEqual((await boxes(page)).map((box) => box.open), [true, false, false]);

    const second = page.locator('.vk-chart-box').nth(1);
    await second.locator(':scope > summary').click();
    await page.waitForFunction(() => document.querySelectorAll('.vk-chart-box')[1].open);
    let box = (await boxes(page))[1];
    assert.deepEqual([box.canvas, box.note, box.settings, box.points], [false, true, true, []],
      'opened empty: no chart and no empty grid, the line and the settings');
    assert.match(await second.locator('.vk-chart-empty').textContent(), /pick/i);

    // A phase plot beside the time plot: the second variable against the first.
    await second.locator('select[data-setting="x"]').selectOption(names[0]);
    await second.locator('.vk-setting-group').first().locator(`input[value="${names[1]}"]`).check();
    await page.waitForFunction(() => document.querySelectorAll('.vk-chart-box')[1].vkChart);
    box = (await boxes(page))[1];
    assert.deepEqual([box.canvas, box.note, box.points.length], [true, false, 1]);
    assert.equal(box.points[0], report.x_vals.length);

    await second.locator('.vk-setting-group').first().locator(`input[value="${names[1]}"]`).uncheck();
    await page.waitForFunction(() => !document.querySelectorAll('.vk-chart-box')[1].vkChart);
    box = (await boxes(page))[1];
    assert.deepEqual([box.canvas, box.note, box.points], [false, true, []], 'no curves again: the line again');
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('the downloaded report: a picture in every box with curves, the empty boxes collapsed', async () => {
    const { context, page, problems } = await openWorkbench();
    await solveDemo(page, 'deq-decay');
    const shown = (await boxes(page)).map((box) => box.points.length > 0);
    assert.deepEqual(shown, [true, false, false]);
    const [file] = await Promise.all([page.waitForEvent('download'), menu(page, 'File', 'Download Report')]);
    const target = path.join(folder, file.suggestedFilename());
    await file.saveAs(target);
    const viewer = await context.newPage();
    await viewer.goto(pathToFileURL(target).href);
    const saved = await viewer.$$eval('details.vk-chart-box', (list) => list.map((box) => [
      box.querySelector('summary').textContent, box.open, Boolean(box.querySelector('svg')),
    ]));
    assert.deepEqual(saved, [['Chart 1', true, true], ['Chart 2', false, false], ['Chart 3', false, false]]);
    // Opened in the file, an empty box says so, without pointing at settings it lacks.
    await viewer.click('details.vk-chart-box:nth-child(2) > summary');
    assert.equal(await viewer.$eval('details.vk-chart-box:nth-child(2)', (box) => box.open), true);
    assert.equal(await viewer.textContent('details.vk-chart-box:nth-child(2) .vk-chart-empty'),
      'No curves were picked for this chart.');
    assert.deepEqual(problems, []);
    await context.close();
  });
});
