// A tab row longer than the window scrolls sideways; the active tab (and the
// "+" beside the last one) is scrolled into view whichever way it became
// active, at every browser zoom.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { menu, openWorkbench, tabTitles, useWorkbenchBrowser } from '../support/workbench.mjs';

useWorkbenchBrowser();

// How far the active tab and the "+" stand out of the bar's visible inside
// (0 when wholly inside), and how far the bar is scrolled.
const outside = (page) => page.$eval('#tabBar', (bar) => {
  const view = bar.getBoundingClientRect();
  const left = view.left + bar.clientLeft;
  const right = left + bar.clientWidth;
  const out = (element) => {
    const box = element.getBoundingClientRect();
    return Math.max(0, left - box.left) + Math.max(0, box.right - right);
  };
  return {
    active: out(bar.querySelector('.tab[aria-selected="true"]')),
    add: out(bar.querySelector('.tab-add')),
    scrolled: bar.scrollLeft,
  };
});

const activeIndex = (page) => page.$$eval('#tabBar .tab', (tabs) => tabs.findIndex((t) => t.getAttribute('aria-selected') === 'true'));

describe('tab row', () => {
  // Browser zoom shrinks the page's own width: a 1280 × 800 window at 125 %
  // is 1024 × 640 for the page.
  for (const zoom of [1.25, 1.5, 2]) {
    test(`15 tabs at ${zoom * 100} %: the active tab, and "+" after the last, stay in view`, async () => {
      const { context, page, problems } = await openWorkbench({
        contextOptions: { viewport: { width: Math.round(1280 / zoom), height: Math.round(800 / zoom) }, deviceScaleFactor: zoom },
      });
      // File > New, not a click on "+" (a click would scroll "+" into view itself).
      for (let tabs = 1; tabs < 15; tabs++) {
        await menu(page, 'File', 'New');
        await page.waitForFunction((n) => document.querySelectorAll('#tabBar .tab').length === n, tabs + 1);
      }
      assert.equal((await tabTitles(page)).length, 15);
      let seen = await outside(page);
      assert.ok(seen.scrolled > 0, `the row runs past the window at ${zoom}`);
      assert.deepEqual([seen.active, seen.add], [0, 0], `the last tab and "+" at ${zoom}`);

      // Back to the first tab by keyboard, one tab at a time: each is in view.
      for (let index = 13; index >= 0; index--) {
        await page.keyboard.press('Control+Alt+ArrowLeft');
        await page.waitForFunction((i) => document.querySelectorAll('#tabBar .tab')[i].getAttribute('aria-selected') === 'true', index);
        seen = await outside(page);
        assert.equal(seen.active, 0, `tab ${index + 1} at ${zoom}`);
      }
      assert.equal(await activeIndex(page), 0);
      assert.deepEqual(problems, []);
      await context.close();
    });
  }
});
