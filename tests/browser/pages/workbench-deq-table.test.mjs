// The differential-equation report's numbers as the reader gets them: the
// Data Table on the page, on the clipboard and in the downloaded report, each
// cell against the server's own answer, for every sample program.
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
  folder = await mkdtemp(path.join(os.tmpdir(), 'vk-deq-table-'));
});
after(async () => {
  await rm(folder, { recursive: true, force: true });
});

// Cells are printed to 8 significant figures (the report's default), so a
// cell is off from the exact value by at most half a unit in its 8th figure.
function sameTo8Figures(cell, exact, where) {
  const shown = Number(cell);
  assert.ok(Number.isFinite(shown), `${where}: "${cell}" is not a number`);
  assert.ok(Math.abs(shown - exact) <= 5.000001e-8 * Math.abs(exact), `${where}: shows ${cell}, the answer is ${exact}`);
}

// The columns the report's JSON gives, in the table's order.
function expectedColumns(report) {
  const columns = [[report.indep_var, report.x_vals.map(Number)]];
  for (const name of report.dep_vars ?? []) {
    if (report.y_dep_vals?.[name]) columns.push([name, report.y_dep_vals[name].map(Number)]);
  }
  for (const name of report.explicit_vars ?? []) {
    if (report.y_expl_vals?.[name]) columns.push([name, report.y_expl_vals[name].map(Number)]);
  }
  return columns;
}

// header: the column names; rows: arrays of cell texts.
function assertTableIsReport(header, rows, report, label) {
  const columns = expectedColumns(report);
  assert.deepEqual(header, columns.map(([name]) => name), label + ': columns');
  assert.equal(rows.length, report.x_vals.length, label + ': one row per record');
  rows.forEach((cells, i) => {
    columns.forEach(([name, values], c) => sameTo8Figures(cells[c], values[i], `${label} row ${i + 1} ${name}`));
  });
}

async function solveDemo(page, id) {
  await page.click('#menuBar .menu-title:text-is("Demo")');
  await page.click(`#demoMenuList [data-demo="${id}"]`);
  await page.keyboard.press('F9');
  const report = await waitForReport(page);
  assert.equal(Number(report.ErrorsCount), 0, `${id}: ${report.ErrorMessage}`);
  await page.waitForSelector('#reportPanel .vk-report-deq .vk-data-table');
  return report;
}

const shownTable = (page) => page.$eval('.vk-data-table-wrap .vk-virtual-box', (box) => box.vkTable);

// The rows the page has put into the document (those in view).
const renderedRows = (page) => page.$$eval('.vk-data-table tbody tr:not(.vk-spacer)',
  (rows) => rows.map((tr) => [...tr.cells].map((td) => td.textContent)));

describe('DEQ data table', () => {
  for (const demo of DEQ_DEMOS) {
    test(`${demo.title}: every raw row is the server's record`, async () => {
      const { context, page, problems } = await openWorkbench();
      const report = await solveDemo(page, demo.id);
      assert.match(await page.textContent('.vk-data-status'), /^Raw data presented with \d+ records\.$/);
      const { header, rows } = await shownTable(page);
      assertTableIsReport(header, rows, report, demo.id);
      const rendered = await renderedRows(page);
      assert.ok(rendered.length > 0);
      assert.deepEqual(rendered, rows.slice(0, rendered.length), 'the page shows the rows it copies');
      assert.deepEqual(problems, []);
      await context.close();
    });
  }

  test('radioactive decay follows N = 1000·e^(−0.1t) in the raw and interpolated table, and back', async () => {
    const { context, page, problems } = await openWorkbench();
    const report = await solveDemo(page, 'deq-decay');
    // The integrator's default tolerances keep this smooth decay to well
    // within a millionth of its size.
    const decay = (t) => 1000 * Math.exp(-0.1 * t);
    const checkClosedForm = (rows, tolerance, label) => {
      for (const [t, n] of rows) {
        assert.ok(Math.abs(Number(n) - decay(Number(t))) <= tolerance * decay(Number(t)), `${label}: t = ${t}, N = ${n}`);
      }
    };
    checkClosedForm((await shownTable(page)).rows, 1e-6, 'raw');

    await page.fill('.vk-rows', '50');
    await page.dispatchEvent('.vk-rows', 'change');
    await page.check('.vk-interpolate');
    await page.waitForFunction(() => document.querySelector('.vk-data-status').textContent.startsWith('Interpolated'));
    const interpolated = await shownTable(page);
    assert.equal(interpolated.rows.length, 50);
    // Monotone cubic pieces between records about 1.7 apart (a sixth of the
    // decay time): their error is some parts in ten thousand, far below the
    // factor of two to fifty the raw x against interpolated N once made.
    checkClosedForm(interpolated.rows, 1e-3, 'interpolated');
    assert.deepEqual(interpolated.rows[49].map(Number), [50, Number(Number(report.y_dep_vals.N.at(-1)).toPrecision(8))]);

    await page.uncheck('.vk-interpolate');
    await page.waitForFunction(() => document.querySelector('.vk-data-status').textContent.startsWith('Raw'));
    const raw = await shownTable(page);
    assertTableIsReport(raw.header, raw.rows, report, 'raw again');
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('Copy and Download Report carry the table the server answered', async () => {
    const { context, page, problems } = await openWorkbench();
    await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(page.url()).origin });
    const report = await solveDemo(page, 'deq-oscillator');

    await page.click('.vk-data-controls .vk-copy');
    await page.waitForFunction(() => document.querySelector('.vk-data-controls .vk-copy-status')
      .textContent.endsWith('copied to the clipboard.'));
    const lines = (await page.evaluate(() => navigator.clipboard.readText())).split('\n').map((l) => l.split('\t'));
    assertTableIsReport(lines[0], lines.slice(1), report, 'clipboard');

    const [file] = await Promise.all([page.waitForEvent('download'), menu(page, 'File', 'Download Report')]);
    const target = path.join(folder, file.suggestedFilename());
    await file.saveAs(target);
    const viewer = await context.newPage();
    await viewer.goto(pathToFileURL(target).href);
    const saved = await viewer.$eval('.vk-data-table', (table) => ({
      header: [...table.querySelectorAll('thead th')].map((th) => th.textContent),
      rows: [...table.querySelectorAll('tbody tr')].map((tr) => [...tr.cells].map((td) => td.textContent)),
    }));
    assertTableIsReport(saved.header, saved.rows, report, 'downloaded');
    assert.deepEqual(problems, []);
    await context.close();
  });
});
