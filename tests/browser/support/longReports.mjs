// Driving the workbench through reports of long tables.
import assert from 'node:assert/strict';
import { getText } from './workbench.mjs';

// Data points a chart may draw of a long series: decimated to 2000.
export const DRAWN_POINTS = 2000;

// The server's report for `program` once the page has drawn it, or once the
// page has said it could not. The report shown before is marked, so the
// wait is for what this solve brings.
export async function solveShown(page, program) {
  await page.evaluate(() => document.querySelector('#reportPanel .vk-report')?.classList.add('vk-test-old'));
  await page.evaluate((value) => document.querySelector('#editor .CodeMirror').CodeMirror.setValue(value), program);
  const answered = page.waitForResponse((response) => response.url().endsWith('/api/solve'));
  await page.click('#solveButton');
  const report = JSON.parse(await (await answered).text());
  await page.waitForFunction(() => document.querySelector('#reportPanel:not([hidden]) .vk-report:not(.vk-test-old)')
    || /Internal error/.test(document.getElementById('messagePanel').textContent));
  return report;
}

// What the drawn report shows: the message panel (empty when it is hidden),
// the rows of its small tables, the row counts of its long tables and the
// points each chart draws.
export function shown(page) {
  return page.evaluate(() => {
    const root = document.querySelector('#reportPanel:not([hidden]) .vk-report');
    const rows = (selector) => [...(root?.querySelectorAll(selector + ' tbody tr') ?? [])]
      .map((tr) => [...tr.children].map((td) => td.textContent));
    const panel = document.getElementById('messagePanel');
    return {
      message: panel.hidden ? '' : panel.textContent,
      coefficients: rows('.vk-coefficients'),
      variables: rows('.vk-variables'),
      integral: root?.querySelector('.vk-integral-body')?.textContent ?? null,
      tables: [...(root?.querySelectorAll('.vk-virtual-table') ?? [])].map((t) => Number(t.dataset.rows)),
      charts: Object.values(Chart.instances).filter((c) => c.canvas.isConnected)
        .map((c) => ({ title: c.options.plugins.title.text, points: c.data.datasets.map((d) => d.data.length) })),
    };
  });
}

// Every chart drew something, and no more than the decimated number of points.
export function assertChartsBounded(charts) {
  assert.ok(charts.length > 0, 'no chart');
  for (const chart of charts) {
    assert.ok(chart.points.every((k) => k > 0 && k <= DRAWN_POINTS), JSON.stringify(chart));
  }
}

// A long table's last row, once it is scrolled into view.
export async function lastRow(page, selector) {
  await page.$eval(`#reportPanel ${selector}`, (table) => {
    const box = table.closest('.vk-virtual-box');
    box.scrollTop = box.scrollHeight;
  });
  const handle = await page.waitForFunction((sel) => {
    const body = document.querySelector('#reportPanel ' + sel + ' tbody');
    const last = body.lastElementChild;
    return last && !last.classList.contains('vk-spacer') ? [...last.children].map((td) => td.textContent) : null;
  }, selector);
  return handle.jsonValue();
}

// The page still answers: another tab opens, coming back draws the report
// again from the page's own copy, and the editor takes typing.
export async function assertUsable(page, program) {
  await page.click('#tabBar .tab-add');
  await page.evaluate(() => document.querySelector('#reportPanel .vk-report')?.classList.add('vk-test-old'));
  await page.click('#tabBar .tab:nth-child(1)');
  await page.waitForSelector('#reportPanel:not([hidden]) .vk-report:not(.vk-test-old)');
  assert.equal((await shown(page)).message, '');
  await page.click('#editor .CodeMirror-code');
  await page.keyboard.press('Control+End');
  await page.keyboard.type('\n# typed');
  assert.equal(await getText(page), program + '\n# typed');
}
