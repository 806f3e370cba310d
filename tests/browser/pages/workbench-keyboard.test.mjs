// The workbench from the keyboard alone, and on small screens, in real
// Chromium against the real server: the editor lets the focus go, menus,
// program tabs and dialogs follow the usual keys, and every menu item can be
// reached on a phone.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { screenshot } from '../support/browser.mjs';
import { LEQ, getText, openWorkbench, setText, useWorkbenchBrowser } from '../support/workbench.mjs';

useWorkbenchBrowser();

const focusInEditor = (page) => page.evaluate(() => document.querySelector('#editor').contains(document.activeElement));
// The editor's text view: the next stop after its input, so that the keyboard
// can scroll long lines into view.
const focusOnTextView = (page) => page.evaluate(() => document.activeElement.matches('#editor .CodeMirror-scroll'));
const focused = (page) => page.evaluate(() => {
  const e = document.activeElement;
  return { tag: e.tagName, className: e.className, text: e.textContent.trim().slice(0, 40), label: e.getAttribute('aria-label') };
});

// Presses Tab until `matches` holds for the focused element; fails after
// `limit` presses, so a trap shows as a failure rather than a time-out.
async function tabUntil(page, matches, limit = 80) {
  for (let i = 0; i < limit; i++) {
    await page.keyboard.press('Tab');
    if (await page.evaluate(matches)) return i + 1;
  }
  assert.fail(`not reached in ${limit} presses of Tab; focus on ${JSON.stringify(await focused(page))}`);
}

describe('editor', () => {
  test('Tab indents; Esc then Tab leaves forwards or backwards; Ctrl+M switches Tab to moving the focus', async () => {
    const { context, page, problems } = await openWorkbench();
    await setText(page, 'x = 1');
    await page.click('#editor .CodeMirror');
    assert.equal(await page.getAttribute('#editor textarea', 'aria-label'), 'Program editor');
    await page.keyboard.press('End');
    await page.keyboard.press('Tab');
    assert.ok(await focusInEditor(page), 'a plain Tab stays');
    assert.notEqual(await getText(page), 'x = 1', 'and indents');

    await page.keyboard.press('Escape');
    await page.keyboard.press('Tab');
    assert.ok(await focusOnTextView(page), `Esc, Tab leaves the input for the text view (focus on ${JSON.stringify(await focused(page))})`);
    await page.keyboard.press('Tab');
    assert.ok(!await focusInEditor(page), `and Tab again leaves the editor (focus on ${JSON.stringify(await focused(page))})`);

    await page.click('#editor .CodeMirror');
    await page.keyboard.press('Escape');
    await page.keyboard.press('Shift+Tab');
    assert.ok(!await focusInEditor(page), 'Esc, Shift+Tab leaves backwards');

    // Esc is forgotten once something else is typed.
    await page.click('#editor .CodeMirror');
    await page.keyboard.press('Escape');
    await page.keyboard.type('y');
    const before = await getText(page);
    await page.keyboard.press('Tab');
    assert.ok(await focusInEditor(page));
    assert.notEqual(await getText(page), before);

    await page.keyboard.press('Control+m');
    assert.equal(await page.textContent('#statusTabMode'), 'Tab moves the focus');
    await page.keyboard.press('Tab');
    assert.ok(await focusOnTextView(page), 'with Ctrl+M Tab leaves the input');
    await page.click('#editor .CodeMirror');
    await page.keyboard.press('Control+m');
    assert.equal(await page.textContent('#statusTabMode'), '');
    await page.keyboard.press('Tab');
    assert.ok(await focusInEditor(page), 'pressed again, Tab indents');
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('Help lists the way out of the editor', async () => {
    const { context, page, problems } = await openWorkbench();
    await page.keyboard.press('F1');
    const keys = await page.$$eval('[role="dialog"] .vk-help-keys tbody tr td:first-child', (cells) => cells.map((c) => c.textContent));
    assert.ok(keys.includes('Esc, then Tab') && keys.includes('Ctrl+M'), keys.join(' | '));
    assert.deepEqual(problems, []);
    await context.close();
  });
});

describe('keyboard walk', () => {
  test('type a program, solve it, reach the report\'s controls, save it to the library, open it again', async () => {
    const { context, page, problems } = await openWorkbench();
    await page.keyboard.type('d(y)/d(t) = -y\ny(0) = 1\nt(0) = 0\nt(f) = 2');
    await page.keyboard.press('F9');
    await page.waitForSelector('#reportPanel:not([hidden]) .vk-report-deq');
    await page.keyboard.press('Escape');
    await tabUntil(page, () => document.activeElement.matches('.vk-chart-settings summary'));
    await page.keyboard.press('Enter');
    assert.ok(await page.$eval('.vk-chart-settings', (d) => d.open), 'Enter opens the chart settings');
    await tabUntil(page, () => document.activeElement.matches('.vk-data-controls .vk-copy'));
    await tabUntil(page, () => document.activeElement.matches('.vk-rows'));
    assert.equal(await page.getAttribute('.vk-rows', 'aria-label'), 'Rows of the interpolated table');
    await tabUntil(page, () => document.activeElement.matches('.vk-virtual-box'));

    await page.keyboard.press('Control+s');
    await page.waitForSelector('[role="dialog"] input');
    await page.keyboard.type('walk/decay');
    await page.keyboard.press('Enter');
    await page.waitForSelector('#messagePanel:has-text("Saved to local browser storage.")');
    assert.equal(await page.textContent('#tabBar .tab[aria-selected="true"] .tab-title'), 'decay');
    const program = await getText(page);

    // A new tab, the saved program's tab closed, and the program opened again
    // from the library.
    const activeTab = () => document.activeElement.matches('#tabBar .tab[aria-selected="true"]');
    await page.keyboard.press('Escape');
    await tabUntil(page, activeTab);
    await tabUntil(page, () => document.activeElement.matches('#tabBar .tab-add'));
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.querySelectorAll('#tabBar .tab').length === 2);
    await page.keyboard.press('Escape');
    await tabUntil(page, activeTab);
    await page.keyboard.press('ArrowLeft');
    assert.equal(await page.textContent('#tabBar .tab[aria-selected="true"] .tab-title'), 'decay');
    await page.keyboard.press('Delete');
    await page.waitForFunction(() => document.querySelectorAll('#tabBar .tab').length === 1);
    assert.equal(await getText(page), '');

    await page.keyboard.press('Control+o');
    await page.waitForSelector('[role="dialog"] .vk-library-table');
    await page.keyboard.type('decay');
    await tabUntil(page, () => document.activeElement.matches('.vk-library-table tbody tr'));
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-selected')), 'true');
    await page.keyboard.press('Enter');
    await page.waitForSelector('[role="dialog"]', { state: 'detached' });
    assert.equal(await page.textContent('#tabBar .tab[aria-selected="true"] .tab-title'), 'decay');
    assert.equal(await getText(page), program);
    assert.deepEqual(problems, []);
    await context.close();
  });
});

describe('menus, tabs and dialogs', () => {
  test('menus: arrows open and move, Esc closes to the title, aria-expanded follows', async () => {
    const { context, page, problems } = await openWorkbench();
    await page.focus('#menuBar .menu-title:text-is("File")');
    const expanded = (title) => page.getAttribute(`#menuBar .menu-title:text-is("${title}")`, 'aria-expanded');
    await page.keyboard.press('ArrowDown');
    assert.equal(await expanded('File'), 'true');
    assert.equal((await focused(page)).text, 'New');
    await page.keyboard.press('ArrowDown');
    assert.match((await focused(page)).text, /^Open\.\.\./);
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('ArrowUp');
    assert.equal((await focused(page)).text, 'Exit', 'up from the first item wraps to the last');
    await page.keyboard.press('ArrowRight');
    assert.equal(await expanded('File'), 'false');
    assert.equal(await expanded('Edit'), 'true');
    assert.equal((await focused(page)).text, 'Copy All');
    await page.keyboard.press('Escape');
    assert.equal(await expanded('Edit'), 'false');
    assert.equal((await focused(page)).text, 'Edit');

    // An item chosen with Enter runs its command.
    await page.focus('#menuBar .menu-title:text-is("Help")');
    await page.keyboard.press('Enter');
    await page.keyboard.press('Enter');
    await page.waitForSelector('[role="dialog"] .vk-help-keys');
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('program tabs: one tab stop, arrows switch, Delete closes, close buttons name their tab', async () => {
    const { context, page, problems } = await openWorkbench();
    await setText(page, LEQ);
    await page.click('#tabBar .tab-add');
    await page.click('#tabBar .tab-add');
    const state = () => page.$$eval('#tabBar .tab', (tabs) => tabs.map((t) => [
      t.querySelector('.tab-title').textContent, t.getAttribute('aria-selected'), t.tabIndex,
      t.querySelector('.tab-close').getAttribute('aria-label')]));
    let tabs = await state();
    assert.deepEqual(tabs.map(([, selected, index]) => [selected, index]), [['false', -1], ['false', -1], ['true', 0]]);
    for (const [title, , , label] of tabs) assert.equal(label, 'Close ' + title);

    await page.focus('#tabBar .tab[aria-selected="true"]');
    await page.keyboard.press('ArrowRight');
    tabs = await state();
    assert.equal(tabs[0][1], 'true', 'right from the last wraps to the first');
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-selected')), 'true');
    assert.equal(await getText(page), LEQ);
    await page.keyboard.press('End');
    await page.keyboard.press('Delete');
    await page.waitForFunction(() => document.querySelectorAll('#tabBar .tab').length === 2);
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute('role')), 'tab');
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('a dialog keeps the focus inside while it is open', async () => {
    const { context, page, problems } = await openWorkbench();
    await page.keyboard.press('F1');
    await page.waitForSelector('[role="dialog"]');
    const inside = () => page.evaluate(() => document.querySelector('[role="dialog"]').contains(document.activeElement));
    for (let i = 0; i < 8; i++) {
      await page.keyboard.press('Tab');
      assert.ok(await inside(), `Tab ${i + 1}: ${JSON.stringify(await focused(page))}`);
    }
    for (let i = 0; i < 8; i++) {
      await page.keyboard.press('Shift+Tab');
      assert.ok(await inside(), `Shift+Tab ${i + 1}`);
    }
    assert.deepEqual(problems, []);
    await context.close();
  });
});

describe('small screens', () => {
  // A phone, and a laptop window at 200 % zoom (its CSS viewport halves).
  for (const [label, viewport] of [['390×844 phone', { width: 390, height: 844 }], ['200 % zoom', { width: 720, height: 450 }]]) {
    test(`${label}: every Demo item can be reached and tapped`, async () => {
      const { context, page, problems } = await openWorkbench();
      await page.setViewportSize(viewport);
      await page.click('#menuBar .menu-title:text-is("Demo")');
      const ids = await page.$$eval('#demoMenuList [data-demo]', (items) => items.map((i) => i.dataset.demo));
      assert.equal(ids.length, 23);
      for (const id of ids) {
        const reachable = await page.$eval(`#demoMenuList [data-demo="${id}"]`, (item) => {
          item.scrollIntoView({ block: 'nearest' });
          const r = item.getBoundingClientRect();
          const x = r.left + r.width / 2;
          const y = r.top + r.height / 2;
          return x >= 0 && x < innerWidth && y >= 0 && y < innerHeight && document.elementFromPoint(x, y) === item;
        });
        assert.ok(reachable, id);
      }
      await screenshot(page, 'demo-menu-' + viewport.width);
      await page.click('#demoMenuList [data-demo="deq-vanderpol"]');
      assert.match(await getText(page), /Van der Pol/);
      assert.deepEqual(problems, []);
      await context.close();
    });
  }

  // A table wider than the pane scrolls inside its holder, which fits.
  test('1024×768: the report fits its pane; a narrow window stacks the panes', async () => {
    const { context, page, problems } = await openWorkbench();
    await page.setViewportSize({ width: 1024, height: 768 });
    await setText(page, 'd(a)/d(t) = 0.5\nd(b)/d(t) = 2000\na(0) = 0\nb(0) = 1000\nt(0) = 0\nt(f) = 2');
    await page.keyboard.press('F9');
    await page.waitForSelector('#reportPanel:not([hidden]) .vk-report-deq .vk-chart-box canvas');
    const overflow = await page.evaluate(() => {
      const pane = document.getElementById('outputPane').getBoundingClientRect();
      return [...document.querySelectorAll('#reportPanel .vk-chart-box, #reportPanel .vk-virtual-box, #reportPanel .vk-table-holder')]
        .filter((e) => !e.closest('.vk-virtual-box') || e.matches('.vk-virtual-box'))
        .filter((e) => e.getBoundingClientRect().right > pane.right + 1)
        .map((e) => e.className);
    });
    assert.deepEqual(overflow, []);
    await screenshot(page, 'report-1024');

    await page.setViewportSize({ width: 600, height: 800 });
    const boxes = await page.evaluate(() => ['editorPane', 'outputPane']
      .map((id) => document.getElementById(id).getBoundingClientRect()).map((r) => [r.top, r.bottom, r.width]));
    assert.ok(boxes[1][0] >= boxes[0][1] - 1, `the results come below the editor: ${JSON.stringify(boxes)}`);
    assert.ok(boxes.every(([, , width]) => width >= 590), 'each takes the width');
    assert.deepEqual(problems, []);
    await context.close();
  });
});
