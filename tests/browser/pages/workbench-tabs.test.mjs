// The workbench page in real Chromium against the real server: tabs and the
// state kept in the browser's storage.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { screenshot, settle } from '../support/browser.mjs';
import {
  LEQ, TABS_KEY, getText, menu, openWorkbench, panels, setText, tabTitles, useWorkbenchBrowser, waitForReport,
} from '../support/workbench.mjs';

useWorkbenchBrowser();

describe('tabs', () => {
  test('"+" and File > New add tabs that keep their own text, messages and report', async () => {
    const { context, page, solves } = await openWorkbench();
    await setText(page, 'x = 7');
    await page.keyboard.press('F9');
    await waitForReport(page);

    await page.click('#tabBar .tab-add');
    assert.deepEqual(await tabTitles(page), ['New *', 'New']);
    assert.equal(await getText(page), '');
    assert.deepEqual(await panels(page), { message: '', report: null });
    await setText(page, LEQ);
    await page.keyboard.press('F9');
    await waitForReport(page);

    await menu(page, 'File', 'New');
    assert.deepEqual(await tabTitles(page), ['New *', 'New *', 'New']);
    await page.keyboard.press('F9');
    assert.equal((await panels(page)).message, 'Error: Missing input');

    await page.click('#tabBar .tab:nth-child(2)');
    assert.equal(await getText(page), LEQ);
    assert.deepEqual((await waitForReport(page)).calculated_vals, { a: 54, b: -4, c: -2 });
    await page.click('#tabBar .tab:nth-child(1)');
    assert.equal(await getText(page), 'x = 7');
    assert.equal((await waitForReport(page)).Source, 'x = 7');
    assert.equal((await panels(page)).message, null);
    await page.click('#tabBar .tab:nth-child(3)');
    assert.deepEqual(await panels(page), { message: 'Error: Missing input', report: null });
    await settle(page);
    assert.equal(solves.length, 2, 'switching redraws without asking the server');
    await context.close();
  });

  test('the tab bar holds its tabs without a scroll bar at every screen scaling; many tabs scroll sideways', async () => {
    // Each overflow: how far the content runs past the bar's inside, down and across.
    const overflow = (page) => page.$eval('#tabBar', (bar) => ({
      down: bar.scrollHeight - bar.clientHeight, across: bar.scrollWidth - bar.clientWidth,
    }));
    for (const deviceScaleFactor of [1, 1.25, 1.5, 2]) {
      const { context, page, problems } = await openWorkbench({ contextOptions: { deviceScaleFactor } });
      assert.deepEqual(await overflow(page), { down: 0, across: 0 }, `one tab at ${deviceScaleFactor}`);
      // A tab with its kind's icon, the selected one and another.
      await setText(page, LEQ);
      await menu(page, 'Program', 'Check Syntax');
      await page.click('#tabBar .tab-add');
      assert.equal(await page.locator('#tabBar .tab-icon').first().textContent(), 'L');
      assert.deepEqual(await overflow(page), { down: 0, across: 0 }, `two tabs at ${deviceScaleFactor}`);
      let many = await overflow(page);
      for (let tabs = 2; many.across <= 0; tabs++) {
        assert.ok(tabs < 60, 'tabs enough run past the window');
        await page.click('#tabBar .tab-add');
        many = await overflow(page);
      }
      assert.equal(many.down, 0, `tabs past the window scroll only sideways, at ${deviceScaleFactor}`);
      if (deviceScaleFactor === 1.25) await screenshot(page, 'workbench-tab-bar-scaled');
      assert.deepEqual(problems, []);
      await context.close();
    }
  });

  test('Ctrl+Alt+Left and Right move one tab and stop at the ends', async () => {
    const { context, page } = await openWorkbench();
    await setText(page, 'x = 1');
    await page.click('#tabBar .tab-add');
    await setText(page, 'x = 2');
    await page.click('#tabBar .tab-add');
    await setText(page, 'x = 3');
    const steps = [];
    for (const key of ['Control+Alt+ArrowLeft', 'Control+Alt+ArrowLeft', 'Control+Alt+ArrowLeft',
      'Control+Alt+ArrowRight']) {
      await page.keyboard.press(key);
      steps.push(await getText(page));
    }
    assert.deepEqual(steps, ['x = 2', 'x = 1', 'x = 1', 'x = 2']);
    await context.close();
  });

  test('closing asks first when the text is unsaved; Esc keeps the tab; the last tab cannot close', async () => {
    const { context, page, problems } = await openWorkbench();
    await setText(page, 'x = 1');
    await page.click('#tabBar .tab-add');
    await page.click('#tabBar .tab-add');
    await setText(page, 'x = 3');
    await page.click('#tabBar .tab:nth-child(1)');
    assert.deepEqual(await tabTitles(page), ['New *', 'New', 'New *']);

    await page.click('#tabBar .tab:nth-child(2) .tab-close');
    assert.deepEqual(await tabTitles(page), ['New *', 'New *'], 'an untouched tab closes without a question');

    await page.click('#tabBar .tab:nth-child(1) .tab-close');
    const dialog = page.locator('[role="dialog"]');
    await dialog.waitFor();
    assert.match(await dialog.textContent(), /Close this tab and discard its current text\?/);
    await screenshot(page, 'workbench-close-dialog');
    await page.keyboard.press('F9');
    // A solve would show its Processing message at once; its report only later.
    assert.equal(await page.$('#messagePanel .vk-msg-busy, #reportPanel:not([hidden])'), null,
      'F9 waits while the dialog is open');
    await page.keyboard.press('Escape');
    assert.equal(await dialog.count(), 0);
    assert.deepEqual(await tabTitles(page), ['New *', 'New *']);
    assert.equal(await getText(page), 'x = 1');

    await page.click('#tabBar .tab:nth-child(1) .tab-close');
    await page.click('[role="dialog"] button:has-text("Close Tab")');
    assert.deepEqual(await tabTitles(page), ['New *']);
    assert.equal(await getText(page), 'x = 3', 'the tab at the same place takes over');
    assert.equal(await page.isVisible('#tabBar .tab-close'), false, 'the last tab has no close control');
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('an answer lands in the tab that asked, even after switching away', async () => {
    const { context, page } = await openWorkbench();
    let release;
    const held = new Promise((resolve) => { release = resolve; });
    await page.route('**/api/solve', async (route) => { await held; await route.continue(); });
    await setText(page, LEQ);
    await page.keyboard.press('F9');
    await page.waitForSelector('#messagePanel .vk-hourglass');
    await page.click('#tabBar .tab-add');
    await setText(page, 'y = 1');
    const answered = page.waitForResponse('**/api/solve');
    release();
    await (await answered).finished();
    await page.keyboard.press('Control+Alt+ArrowLeft');
    assert.deepEqual((await waitForReport(page)).calculated_vals, { a: 54, b: -4, c: -2 });
    await page.keyboard.press('Control+Alt+ArrowRight');
    assert.deepEqual(await panels(page), { message: '', report: null }, 'the other tab stays as it was');
    await context.close();
  });
});

describe('stored state', () => {
  test('both tabs\' texts survive a reload, with no report shown', async () => {
    const { context, page, problems } = await openWorkbench();
    await setText(page, LEQ);
    await page.keyboard.press('F9');
    await waitForReport(page);
    await page.click('#tabBar .tab-add');
    await setText(page, 'x = sqrt(25)');
    await page.keyboard.press('F9');
    await waitForReport(page);

    const stored = JSON.parse(await page.evaluate((key) => localStorage.getItem(key), TABS_KEY));
    assert.equal(stored.version, 1);
    assert.equal(stored.activeTabId, 2);
    assert.deepEqual(stored.tabs.map((tab) => [tab.id, tab.source, tab.programType]), [[1, LEQ, 0], [2, 'x = sqrt(25)', 2]]);
    assert.ok(!JSON.stringify(stored).includes('VKVer'), 'no report is stored');

    await page.reload();
    await page.waitForSelector('#editor .CodeMirror');
    assert.equal(await getText(page), 'x = sqrt(25)');
    assert.deepEqual(await panels(page), { message: '', report: null });
    assert.deepEqual(await tabTitles(page), ['New *', 'New *']);
    assert.deepEqual(await page.$$eval('#tabBar .tab-icon', (icons) => icons.map((i) => i.textContent)), ['L', 'C']);
    await page.keyboard.press('Control+Alt+ArrowLeft');
    assert.equal(await getText(page), LEQ);
    assert.deepEqual(await panels(page), { message: '', report: null });
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('the single-program state alone restores its text', async () => {
    const { context, page } = await openWorkbench({
      seed: () => localStorage.setItem('programState', JSON.stringify({
        userId: 1, programText: 'd(y)/d(t) = -y\ny(0) = 1', programId: -1, programName: 'models/decay.vk',
        programSaved: true, programStorage: 'none', pageWidth: 'narrow', wordWrapEnabled: true,
      })),
    });
    assert.equal(await getText(page), 'd(y)/d(t) = -y\ny(0) = 1');
    assert.deepEqual(await tabTitles(page), ['decay.vk']);
    assert.equal(await page.textContent('#programName'), 'decay.vk');
    assert.equal(await page.getAttribute('#workArea', 'data-page-width'), 'narrow');
    await context.close();
  });

  test('Word Wrap and the page widths apply at once and are kept', async () => {
    const { context, page } = await openWorkbench();
    const layout = () => page.evaluate(() => ({
      wrap: document.querySelector('#editor .CodeMirror').CodeMirror.getOption('lineWrapping'),
      editor: Math.round(document.getElementById('editorPane').getBoundingClientRect().width),
      width: document.body.clientWidth,
      checked: [...document.querySelectorAll('#menuBar [aria-checked="true"]')].map((i) => i.textContent),
    }));
    assert.deepEqual((await layout()).checked, ['Wide Page']);

    await menu(page, 'Edit', 'Word Wrap');
    await menu(page, 'Edit', 'Narrow Page');
    const narrow = await layout();
    assert.equal(narrow.wrap, true);
    assert.deepEqual(narrow.checked, ['Word Wrap', 'Narrow Page']);
    await menu(page, 'Edit', 'Wide Page');
    const wide = await layout();
    await menu(page, 'Edit', 'Full Page');
    const full = await layout();
    assert.ok(narrow.editor < wide.editor && wide.editor < full.editor, JSON.stringify([narrow, wide, full]));
    assert.equal(full.editor, full.width);
    await setText(page, 'x = 1 # ' + 'a long comment '.repeat(20));
    await screenshot(page, 'workbench-full-page-wrapped');

    await page.reload();
    await page.waitForSelector('#editor .CodeMirror');
    const kept = await layout();
    assert.deepEqual([kept.wrap, kept.editor, kept.checked], [true, full.width, ['Word Wrap', 'Full Page']]);
    await menu(page, 'Edit', 'Word Wrap');
    assert.equal((await layout()).wrap, false);
    await context.close();
  });
});
