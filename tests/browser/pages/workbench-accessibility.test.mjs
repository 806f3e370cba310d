// axe-core (pinned in package.json) over every page of the server and over
// the workbench with a report of every kind open: nothing serious or
// critical may be found.
import assert from 'node:assert/strict';
import path from 'node:path';
import { describe, test } from 'node:test';
import { DEMOS } from '../../../web/src/solver/editing/demos.js';
import { screenshot } from '../support/browser.mjs';
import { repoRoot } from '../support/server.mjs';
import { openWorkbench, useWorkbenchBrowser, waitForReport } from '../support/workbench.mjs';

useWorkbenchBrowser();

const AXE = path.join(repoRoot, 'node_modules/axe-core/axe.min.js');

// The serious and critical findings, each with a few of the elements it names.
async function violations(page) {
  if (!await page.evaluate(() => typeof globalThis.axe === 'object')) await page.addScriptTag({ path: AXE });
  return page.evaluate(async () => (await globalThis.axe.run(document)).violations
    .filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .map((v) => `${v.id} (${v.impact}): ${v.nodes.slice(0, 3).map((n) => n.target.join(' ')).join(', ')}`));
}

describe('accessibility', () => {
  test('the manual, the setup guide and the admin page', async () => {
    const { context, page, problems } = await openWorkbench();
    for (const file of ['/man.html', '/setup.html', '/admin.html']) {
      await page.goto(new URL(file, page.url()).href);
      await page.waitForLoadState('load');
      assert.deepEqual(await violations(page), [], file);
    }
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('the workbench, its Help panel and a report of every kind', async () => {
    const { context, page, problems } = await openWorkbench();
    assert.deepEqual(await violations(page), [], 'empty workbench');
    await page.keyboard.press('F1');
    await page.waitForSelector('[role="dialog"]');
    assert.deepEqual(await violations(page), [], 'Help');
    await page.keyboard.press('Escape');
    for (const demo of DEMOS) {
      await page.click('#menuBar .menu-title:text-is("Demo")');
      await page.click(`#demoMenuList [data-demo="${demo.id}"]`);
      await page.keyboard.press('F9');
      await waitForReport(page);
      assert.deepEqual(await violations(page), [], demo.id);
      // A value marked in red also says why, for those who cannot tell red.
      const unexplained = await page.$$eval('#reportPanel td.vk-bad', (cells) => cells
        .filter((c) => !c.title).map((c) => c.textContent));
      assert.deepEqual(unexplained, [], demo.id);
      const unreachable = await page.$$eval('#reportPanel td.vk-bad[title]', (cells) => cells
        .filter((c) => c.tabIndex !== 0 || c.getAttribute('aria-description') !== c.title).map((c) => c.textContent));
      assert.deepEqual(unreachable, [], demo.id);
    }
    assert.deepEqual(problems, []);
    await context.close();
  });
});

describe('the editor with lines wider than its pane', () => {
  // The demo with the longest line, in the narrow page, where it runs past
  // the editor's right edge.
  const widest = DEMOS.reduce((best, demo) => {
    const longest = Math.max(...demo.program.split('\n').map((line) => line.length));
    return longest > best.longest ? { demo, longest } : best;
  }, { demo: null, longest: 0 }).demo;

  test('the text view passes axe-core, takes the focus from the keyboard and scrolls with the arrow keys', async () => {
    const { context, page, problems } = await openWorkbench();
    await page.click('#menuBar .menu-title:text-is("Edit")');
    await page.click('#menuBar .menu-list:visible button:has-text("Narrow Page")');
    await page.click('#menuBar .menu-title:text-is("Demo")');
    await page.click(`#demoMenuList [data-demo="${widest.id}"]`);
    const view = page.locator('#editor .CodeMirror-scroll');
    assert.ok(await view.evaluate((v) => v.scrollWidth > v.clientWidth), `${widest.id} runs past the pane`);
    assert.deepEqual(await violations(page), [], widest.id);

    await page.click('#editor .CodeMirror');
    await page.keyboard.press('Escape');
    await page.keyboard.press('Tab');
    assert.ok(await view.evaluate((v) => v === document.activeElement), 'Esc, Tab reaches the text view');
    assert.equal(await view.getAttribute('aria-label'), 'Program text');
    assert.equal(await page.evaluate(() => getComputedStyle(
      document.querySelector('#editor .CodeMirror'), '::after').borderTopStyle), 'solid', 'its focus shows');
    await page.keyboard.press('ArrowRight');
    await page.waitForFunction(() => document.querySelector('#editor .CodeMirror-scroll').scrollLeft > 0);
    await screenshot(page, 'workbench-text-view-focused');
    assert.deepEqual(problems, []);
    await context.close();
  });
});

describe('marked values from the keyboard', () => {
  // A fit too weak to trust: its confidences, R² and R²adj are red, and why
  // is said in text that the keyboard reaches, not only in a mouse tooltip.
  const WEAK_FIT = '[\nx y\n1 5\n2 1\n3 6\n4 2\n5 7\n6 1\n]\npolyfit x, y, 1';

  test('Tab reaches a red value; while focused it shows its explanation, which is also its description', async () => {
    const { context, page, problems } = await openWorkbench();
    await page.click('#editor .CodeMirror');
    await page.keyboard.type(WEAK_FIT);
    await page.keyboard.press('F9');
    await waitForReport(page);
    await page.keyboard.press('Escape');
    let note = null;
    for (let i = 0; i < 80 && note === null; i++) {
      await page.keyboard.press('Tab');
      note = await page.evaluate(() => {
        const cell = document.activeElement;
        if (!cell.matches('td.vk-bad')) return null;
        return {
          shown: getComputedStyle(cell, '::after').content,
          outline: getComputedStyle(cell).outlineStyle,
          description: cell.getAttribute('aria-description'),
          title: cell.title,
        };
      });
    }
    assert.ok(note, 'a red value is reached with Tab');
    assert.ok(['Below 0.9: a weak fit', 'The 95% confidence is wider than half the value'].includes(note.title), note.title);
    assert.equal(note.description, note.title);
    assert.equal(note.shown, JSON.stringify(note.title));
    assert.equal(note.outline, 'solid');
    assert.deepEqual(await violations(page), []);
    assert.deepEqual(problems, []);
    await context.close();
  });
});
