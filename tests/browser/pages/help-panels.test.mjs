// The Help panels in real Chromium against the real server: Essentials with
// the local addresses and the shortcuts, Settings & Hints with the defaults.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { screenshot } from '../support/browser.mjs';
import { menu, openWorkbench, useWorkbenchBrowser } from '../support/workbench.mjs';

useWorkbenchBrowser();

const rowsOf = (page, selector) => page.$$eval(selector,
  (rows) => rows.map((row) => [...row.children].map((cell) => cell.textContent)));

describe('Help', () => {
  test('F1 opens Essentials with the four local pages and the shortcuts; Esc closes it', async () => {
    const { context, page, problems } = await openWorkbench();
    await page.click('#editor .CodeMirror');
    await page.keyboard.press('F1');
    const dialog = page.locator('[role="dialog"]');
    await dialog.waitFor();
    const links = await page.$$eval('[role="dialog"] a', (list) => list.map((a) => [a.textContent, a.getAttribute('href')]));
    // The links lead to the server that served the page, whatever its port.
    const origin = new URL(page.url()).origin;
    assert.deepEqual(links, ['/', '/man.html', '/setup.html', '/admin.html'].map((p) => [origin + p, p]));
    const keys = Object.fromEntries(await rowsOf(page, '[role="dialog"] .vk-help-keys tbody tr'));
    for (const key of ['F1', 'F2', 'F9', 'F10', 'Ctrl+S', 'Ctrl+O', 'Ctrl+/', 'Ctrl+Alt+Left', 'Ctrl+Alt+Right', 'Esc']) {
      assert.ok(keys[key], key);
    }
    await screenshot(page, 'help-essentials');
    await page.keyboard.press('Escape');
    assert.equal(await dialog.count(), 0);

    await menu(page, 'Help', 'Essentials');
    await dialog.waitFor();
    await page.click('[role="dialog"] button:has-text("Close")');
    assert.equal(await dialog.count(), 0);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('Settings & Hints lists the solver hints and the 14 report hints with their defaults; Esc closes it', async () => {
    const { context, page, problems } = await openWorkbench();
    await menu(page, 'Help', 'Settings & Hints');
    const dialog = page.locator('[role="dialog"]');
    await dialog.waitFor();
    const display = await rowsOf(page, '[role="dialog"] .vk-help-display tbody tr');
    assert.deepEqual(display.map(([name, type, value]) => [name, type, value]), [
      ['report_fix_digits', 'integer', '8'],
      ['Report_show_Source', 'boolean', 'true'],
      ['report_show_header', 'boolean', 'false'],
      ['Report_show_Settings', 'boolean', 'true'],
      ['report_show_charts', 'boolean', 'true'],
      ['chart_size', 'array', '428 300'],
      ['Report_show_data_points', 'boolean', 'true'],
      ['Report_Show_Intermediate_data_points', 'boolean', 'true'],
      ['chart_interpolate', 'integer', '2'],
      ['chart_curve_width', 'integer', '2'],
      ['chart_all_curves', 'boolean', 'false'],
      ['chart_curves_stiff_grouping_percent', 'integer', '6'],
      ['chart_y_curves', 'list', '(empty)'],
      ['chart_log_scales', 'text', '000'],
    ]);

    const solver = Object.fromEntries((await rowsOf(page, '[role="dialog"] .vk-help-solver tbody tr'))
      .filter((cells) => cells.length === 3).map(([name, value]) => [name, value]));
    for (const [name, value] of Object.entries({
      NLE_max_iter: '150', NLE_tol_f: '1e-7', DEQ_EPS: '1e-5', DEQ_H1: '0.001', DEQ_HMIN: '1e-8',
      DEQ_Intermediate_data_points: '50', NLR_maxiter: '128', NLR_tol: '1e-4', MaxNlpIterations: '30',
      TolUnconstrainedTermination: '0.01', RhoMax: '1e8', MaxElapseMs: '1200',
    })) {
      assert.equal(solver[name], value, name);
    }
    const groups = await page.$$eval('[role="dialog"] .vk-help-group', (rows) => rows.map((row) => row.textContent));
    assert.deepEqual(groups, ['Every program', 'Linear equations', 'Nonlinear equations', 'Differential equations',
      'Nonlinear regression', 'Optimization']);
    await screenshot(page, 'help-settings');
    await page.keyboard.press('Escape');
    assert.equal(await dialog.count(), 0);
    assert.deepEqual(problems, []);
    await context.close();
  });
});
