// The Edit menu's text commands and File > Exit in real Chromium against the
// real server: Comment, Rename, Align Table, and the clipboard commands.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { screenshot } from '../support/browser.mjs';
import {
  getText, menu, openWorkbench, setText, useWorkbenchBrowser, waitForReport,
} from '../support/workbench.mjs';

useWorkbenchBrowser();

const RENAME_PROMPT = 'Enter a unique name starting with a letter followed by letters, numbers, or underscores.';

const select = (page, from, to) => page.evaluate(([anchor, head]) => {
  const editor = document.querySelector('#editor .CodeMirror').CodeMirror;
  editor.focus();
  editor.setSelection(anchor, head);
}, [from, to]);
const cursorAt = (page, line, ch) => page.evaluate((at) => {
  const editor = document.querySelector('#editor .CodeMirror').CodeMirror;
  editor.focus();
  editor.setCursor(at);
}, { line, ch });
const undo = (page) => page.evaluate(() => document.querySelector('#editor .CodeMirror').CodeMirror.undo());

async function withClipboard() {
  const opened = await openWorkbench();
  await opened.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(opened.page.url()).origin });
  return opened;
}
const readClipboard = (page) => page.evaluate(() => navigator.clipboard.readText());

// Writing the clipboard is asynchronous, and the browser's one clipboard may
// still hold what an earlier test copied: waits for `expected` itself, then
// compares, so that a wrong copy fails with what was copied.
async function expectClipboard(page, expected) {
  await page.waitForFunction((want) => navigator.clipboard.readText().then((text) => text === want), expected)
    .catch(() => {});
  assert.equal(await readClipboard(page), expected);
}

describe('Comment', () => {
  test('Ctrl+/ comments the selected non-blank lines, and takes the comments off when all are comments', async () => {
    const { context, page, problems } = await openWorkbench();
    const program = 'a = 1\n\n  b = 2\nc = 3';
    await setText(page, program);
    // The selection ends at the start of line 3, which it does not take.
    await select(page, { line: 0, ch: 2 }, { line: 3, ch: 0 });
    await page.keyboard.press('Control+/');
    assert.equal(await getText(page), '# a = 1\n\n#   b = 2\nc = 3');
    await page.keyboard.press('Control+/');
    assert.equal(await getText(page), program);

    // A mix of comment and code is commented as a whole; one Undo takes the
    // whole change back.
    await setText(page, '# note\nx = 1\n#@ NLE_max_iter = 5');
    await select(page, { line: 0, ch: 0 }, { line: 2, ch: 3 });
    await menu(page, 'Edit', 'Comment');
    assert.equal(await getText(page), '# # note\n# x = 1\n# #@ NLE_max_iter = 5');
    await undo(page);
    assert.equal(await getText(page), '# note\nx = 1\n#@ NLE_max_iter = 5');

    // Without a selection, the cursor's line; a hint loses its "#" like any comment.
    await cursorAt(page, 2, 4);
    await page.keyboard.press('Control+/');
    assert.equal(await getText(page), '# note\nx = 1\n@ NLE_max_iter = 5');
    assert.deepEqual(problems, []);
    await context.close();
  });
});

describe('Rename', () => {
  const DEQ = 'd(x)/d(t) = -k*x + x1\nx1 = 2*k # x1 is not x\nk = 0.5\nx(0) = 1\nt(0) = 0\nt(f) = 1';

  async function renameTo(page, name) {
    const dialog = page.locator('[role="dialog"]');
    await dialog.waitFor();
    await page.fill('[role="dialog"] input', name);
    await page.keyboard.press('Enter');
    return dialog;
  }

  test('F2 renames whole names only: a name that is a prefix of another keeps the other', async () => {
    const { context, page, problems } = await openWorkbench();
    await setText(page, DEQ);
    await cursorAt(page, 0, 16);
    await page.keyboard.press('F2');
    const dialog = page.locator('[role="dialog"]');
    await dialog.waitFor();
    assert.match(await dialog.textContent(), new RegExp(RENAME_PROMPT.replace(/[.,]/g, '\\$&')));
    assert.equal(await page.inputValue('[role="dialog"] input'), 'x');
    await screenshot(page, 'editing-rename');
    await renameTo(page, 'pos');
    assert.equal(await dialog.count(), 0);
    assert.equal(await getText(page),
      'd(pos)/d(t) = -k*pos + x1\nx1 = 2*k # x1 is not x\nk = 0.5\npos(0) = 1\nt(0) = 0\nt(f) = 1');

    // The new name may be a prefix of a name in use.
    await select(page, { line: 2, ch: 0 }, { line: 2, ch: 1 });
    await menu(page, 'Edit', 'Rename');
    await renameTo(page, 'x');
    assert.equal(await getText(page),
      'd(pos)/d(t) = -x*pos + x1\nx1 = 2*x # x1 is not x\nx = 0.5\npos(0) = 1\nt(0) = 0\nt(f) = 1');

    // The renamed program still solves, under its new names.
    await page.keyboard.press('F9');
    const report = await waitForReport(page);
    assert.deepEqual(Object.keys(report.y_dep_vals), ['pos']);
    // pos' = -0.5 pos + 1 from pos(0) = 1: pos(1) = 2 - e^(-1/2).
    assert.ok(Math.abs(report.y_dep_vals.pos.at(-1) - (2 - Math.exp(-0.5))) < 1e-6);

    // One Undo takes a whole rename back.
    await undo(page);
    assert.equal(await getText(page),
      'd(pos)/d(t) = -k*pos + x1\nx1 = 2*k # x1 is not x\nk = 0.5\npos(0) = 1\nt(0) = 0\nt(f) = 1');
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('dy/dx, f(x) = and the x(min) tags keep their letters', async () => {
    const { context, page } = await openWorkbench();
    const cases = [
      ['dy/dt = -y*f\nf = 2\ny(0) = 1\nt(0) = 0\nt(f) = 3', { line: 0, ch: 9 }, 'z',
        'dz/dt = -z*f\nf = 2\nz(0) = 1\nt(0) = 0\nt(f) = 3'],
      ['dy/dt = -y*f\nf = 2\ny(0) = 1\nt(0) = 0\nt(f) = 3', { line: 1, ch: 0 }, 'g',
        'dy/dt = -y*g\ng = 2\ny(0) = 1\nt(0) = 0\nt(f) = 3'],
      ['f(x) = x^2 - min(x, 1)\nx(min) = 0\nx(max) = 4', { line: 0, ch: 2 }, 'u',
        'f(u) = u^2 - min(u, 1)\nu(min) = 0\nu(max) = 4'],
      ['[\nx y\n1 2\n2 4.1\n]\nnlinfit y = m*x\nm(m) = 1', { line: 5, ch: 12 }, 'slope',
        '[\nx y\n1 2\n2 4.1\n]\nnlinfit y = slope*x\nm(slope) = 1'],
    ];
    for (const [program, cursor, name, expected] of cases) {
      await setText(page, program);
      await cursorAt(page, cursor.line, cursor.ch);
      await page.keyboard.press('F2');
      await renameTo(page, name);
      assert.equal(await getText(page), expected, program);
    }
    await context.close();
  });

  test('a name that is not valid, not unique or reserved keeps the dialog open with the reason; Esc leaves the text', async () => {
    const { context, page } = await openWorkbench();
    await setText(page, DEQ);
    await cursorAt(page, 2, 0);
    await page.keyboard.press('F2');
    const reasons = [];
    for (const name of ['2k', 'x1', 'sin', 'k-2', '']) {
      const dialog = await renameTo(page, name);
      assert.equal(await dialog.count(), 1, name);
      reasons.push(await page.textContent('[role="dialog"] [role="alert"]'));
    }
    assert.deepEqual(reasons, [
      '"2k" is not a valid name.',
      '"x1" is already used in the program.',
      '"sin" is a reserved word of the language.',
      '"k-2" is not a valid name.',
      '"" is not a valid name.',
    ]);
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('[role="dialog"]').count(), 0);
    assert.equal(await getText(page), DEQ);

    // On a number or a comment there is nothing to rename.
    await cursorAt(page, 2, 5);
    await page.keyboard.press('F2');
    const dialog = page.locator('[role="dialog"]');
    await dialog.waitFor();
    assert.match(await dialog.textContent(), /Place the cursor on a variable name/);
    await page.keyboard.press('Escape');
    assert.equal(await getText(page), DEQ);
    await context.close();
  });
});

describe('data table', () => {
  const TABLE = '# speeds\n[\nx y   z\n1 20 300 # first\n\n# gap\n1000 2 3\n]\npolyfit x, y, 1';

  test('Align Table re-spaces the columns of the one table, leaving comments and the rest alone', async () => {
    const { context, page, problems } = await openWorkbench();
    await setText(page, TABLE);
    await menu(page, 'Edit', 'Align Table');
    assert.equal(await getText(page),
      '# speeds\n[\nx     y   z\n1     20  300  # first\n\n# gap\n1000  2   3\n]\npolyfit x, y, 1');
    await menu(page, 'Edit', 'Align Table');
    assert.equal((await getText(page)).split('\n')[3], '1     20  300  # first', 'aligning twice changes nothing');
    await undo(page);
    assert.equal(await getText(page), TABLE);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('without exactly one table, Align Table and Copy Table say why and change nothing', async () => {
    const { context, page } = await openWorkbench();
    const dialog = page.locator('[role="dialog"]');
    for (const [program, reason] of [
      ['x = 1', 'The program has no data table.'],
      ['[\nx\n1\n]\n[\ny\n2\n]', 'The program has more than one data table; keep one table block.'],
    ]) {
      for (const item of ['Align Table', 'Copy Table']) {
        await setText(page, program);
        await menu(page, 'Edit', item);
        await dialog.waitFor();
        assert.match(await dialog.textContent(), new RegExp(reason.replace(/[.;]/g, '\\$&')), item);
        await page.keyboard.press('Escape');
        assert.equal(await getText(page), program);
      }
    }
    await context.close();
  });

  test('Copy Table puts the header and rows on the clipboard as tab-separated lines', async () => {
    const { context, page, problems } = await withClipboard();
    await setText(page, TABLE);
    await menu(page, 'Edit', 'Copy Table');
    await expectClipboard(page, 'x\ty\tz\n1\t20\t300\n1000\t2\t3');
    assert.deepEqual(problems, []);
    await context.close();
  });
});

describe('clipboard', () => {
  test('Copy All copies the whole text; Paste puts the clipboard at the cursor', async () => {
    const { context, page, problems } = await withClipboard();
    const program = 'x = 1\ny = x + 1 # two\n';
    await setText(page, program);
    await menu(page, 'Edit', 'Copy All');
    await expectClipboard(page, program);

    await page.evaluate(() => navigator.clipboard.writeText('z = y * 2'));
    await cursorAt(page, 2, 0);
    await menu(page, 'Edit', 'Paste');
    await page.waitForFunction(() => document.querySelector('#editor .CodeMirror').CodeMirror.getValue().endsWith('2'));
    assert.equal(await getText(page), program + 'z = y * 2');
    assert.deepEqual(problems, []);
    await context.close();
  });
});

describe('Exit', () => {
  test('File > Exit closes a window that a script opened', async () => {
    const { context, page } = await openWorkbench();
    const [popup] = await Promise.all([
      context.waitForEvent('page'),
      page.evaluate(() => { window.open('/', '_blank'); }),
    ]);
    await popup.waitForSelector('#editor .CodeMirror');
    await popup.click('#menuBar .menu-title:text-is("File")');
    // The click's own effect is the end of its page, so it is awaited through
    // the close event; the click itself may find no page left to answer it.
    await Promise.all([
      popup.waitForEvent('close'),
      popup.click('#menuBar .menu-list:visible button:has-text("Exit")', { noWaitAfter: true }).catch((error) => {
        if (!/closed/.test(error.message)) throw error;
      }),
    ]);
    assert.equal(popup.isClosed(), true);
    await context.close();
  });
});
