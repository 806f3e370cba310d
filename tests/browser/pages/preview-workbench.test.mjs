// Pretty Preview (F10) and Preferences in the workbench.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { screenshot } from '../support/browser.mjs';
import { TABS_KEY, menu, openWorkbench, setText, useWorkbenchBrowser } from '../support/workbench.mjs';

useWorkbenchBrowser();

const PROGRAM = [
  '# a comment the preview leaves out',
  '#@ NLE_max_iter = 50',
  'alpha_1 + beta^2 = gamma/(2 + delta)',
  "y' = -k*y",
  'y(0) = 1',
  'width = sqrt(abs(alpha_1)) * 2',
].join('\n');

async function preview(page) {
  await page.keyboard.press('F10');
  await page.waitForSelector('.vk-preview-dialog .vk-preview-area svg');
  return page.evaluate(() => {
    const svg = document.querySelector('.vk-preview-dialog svg');
    return {
      texts: [...svg.querySelectorAll('text')].map((t) => t.textContent),
      sizes: [...new Set([...svg.querySelectorAll('text')].map((t) => t.getAttribute('font-size')))],
      lines: [...svg.querySelectorAll('.vk-math-line')].map((g) => Number(g.dataset.line)),
      fill: svg.querySelector('g').getAttribute('fill'),
      fractionBars: svg.querySelectorAll('line').length,
    };
  });
}

async function closeDialog(page) {
  await page.click('.vk-dialog button:has-text("Close")');
  await page.waitForSelector('.vk-dialog', { state: 'detached' });
}

describe('pretty preview', () => {
  test('F10 typesets every statement with its variable names, leaving comments and hints out', async () => {
    const { context, page, problems } = await openWorkbench();
    await setText(page, PROGRAM);
    const shown = await preview(page);
    for (const name of ['alpha_1', 'beta', 'gamma', 'delta', 'y', 'k', 'width']) {
      assert.ok(shown.texts.includes(name), name + ' in ' + shown.texts.join(' '));
    }
    assert.deepEqual(shown.lines, [3, 4, 5, 6]);
    assert.ok(shown.texts.includes('\u2032'), 'the derivative is primed');
    assert.ok(!shown.texts.some((t) => /comment|NLE_max_iter/.test(t)));
    // The exponent is set smaller than the line; the quotient has its bar.
    assert.deepEqual(shown.sizes.sort(), ['11.2', '16']);
    assert.ok(shown.fractionBars >= 1);
    await screenshot(page, 'preview-dialog');
    await closeDialog(page);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('a program with markup in it is shown as text', async () => {
    const { context, page, problems } = await openWorkbench();
    await setText(page, 'x = 1\npolyfit <img src=x onerror="window.hit=1"> <b>y</b>');
    const shown = await preview(page);
    assert.ok(shown.texts.includes('polyfit <img src=x onerror="window.hit=1"> <b>y</b>'), shown.texts.join('|'));
    assert.equal(await page.evaluate(() => document.querySelectorAll('.vk-dialog img, .vk-dialog b').length), 0);
    assert.equal(await page.evaluate(() => window.hit), undefined);
    await closeDialog(page);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('an empty program says there is nothing to show', async () => {
    const { context, page, problems } = await openWorkbench();
    await setText(page, '# only a comment\n');
    await page.keyboard.press('F10');
    await page.waitForSelector('.vk-preview-dialog .vk-preview-empty');
    assert.equal(await page.textContent('.vk-preview-empty'), 'There are no equations to show.');
    await closeDialog(page);
    assert.deepEqual(problems, []);
    await context.close();
  });
});

describe('preferences', () => {
  test('a changed option shows in the next preview and survives a reload; the editor settings apply', async () => {
    const { context, page, problems } = await openWorkbench();
    await setText(page, PROGRAM);
    await menu(page, 'Program', 'Preferences...');
    const dialog = page.locator('.vk-preferences-dialog');
    await dialog.locator('input[name="fontSize"]').fill('24');
    await dialog.locator('select[name="variableDisplay"]').selectOption('subscript');
    await dialog.locator('input[name="color"]').fill('#aa0000');
    await dialog.locator('select[name="pageWidth"]').selectOption('narrow');
    await dialog.locator('input[name="wordWrap"]').check();
    await screenshot(page, 'preview-preferences');
    await dialog.locator('button:has-text("OK")').click();
    await page.waitForSelector('.vk-dialog', { state: 'detached' });

    let shown = await preview(page);
    assert.ok(shown.sizes.includes('24'), shown.sizes.join(','));
    assert.equal(shown.fill, '#aa0000');
    // alpha_1 is set as alpha with a subscript 1.
    assert.ok(shown.texts.includes('alpha') && !shown.texts.includes('alpha_1'), shown.texts.join(' '));
    await closeDialog(page);
    assert.equal(await page.getAttribute('#workArea', 'data-page-width'), 'narrow');

    const stored = await page.evaluate((key) => JSON.parse(localStorage.getItem(key)), TABS_KEY);
    assert.equal(stored.svgRenderOptions.fontSize, 24);
    assert.equal(stored.svgRenderOptions.variableDisplay, 'subscript');
    assert.equal(stored.wordWrapEnabled, true);

    await page.reload();
    await page.waitForSelector('#editor .CodeMirror');
    shown = await preview(page);
    assert.ok(shown.sizes.includes('24'));
    assert.ok(shown.texts.includes('alpha'));
    await closeDialog(page);
    await menu(page, 'Program', 'Preferences...');
    assert.equal(await page.inputValue('.vk-preferences-dialog input[name="fontSize"]'), '24');
    assert.equal(await page.isChecked('.vk-preferences-dialog input[name="wordWrap"]'), true);
    await page.keyboard.press('Escape');
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('a value out of range keeps the dialog open with the reason and changes nothing', async () => {
    const { context, page, problems } = await openWorkbench();
    await setText(page, 'x = 1');
    for (const [name, value, reason] of [
      ['fontSize', '200', 'Font size must be a whole number from 8 to 48.'],
      ['fontSize', '12.5', 'Font size must be a whole number from 8 to 48.'],
      ['fontSize', '', 'Font size must be a whole number from 8 to 48.'],
      ['padding', '-1', 'Line padding must be a whole number from 0 to 60.'],
    ]) {
      await menu(page, 'Program', 'Preferences...');
      await page.fill(`.vk-preferences-dialog input[name="${name}"]`, value);
      await page.click('.vk-preferences-dialog button:has-text("OK")');
      assert.equal(await page.textContent('.vk-pref-error'), reason);
      await page.click('.vk-preferences-dialog button:has-text("Cancel")');
      await page.waitForSelector('.vk-dialog', { state: 'detached' });
    }
    const shown = await preview(page);
    assert.deepEqual(shown.sizes, ['16']);
    await closeDialog(page);
    assert.deepEqual(problems, []);
    await context.close();
  });
});
