// The program checker inside the workbench, in real Chromium against the real
// server: the solve gate, Program > Check Syntax and the kind it names.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { screenshot, settle } from '../support/browser.mjs';
import { LEQ, menu, openWorkbench, panels, setText, useWorkbenchBrowser } from '../support/workbench.mjs';

useWorkbenchBrowser();

const DEQ_WITHOUT_END = 'd(y)/d(t) = -y\ny(0) = 1\nt(0) = 0';

// The checker's tables as the reader sees them.
function checkerTables(page) {
  return page.$$eval('#messagePanel .vk-syntax-table', (tables) => tables.map((table) => ({
    title: table.querySelector('th').textContent,
    rows: [...table.tBodies[0].rows].map((row) => ({
      text: row.cells[1].textContent,
      button: row.cells[2].querySelector('button')?.textContent ?? null,
    })),
  })));
}

const cursorLine = (page) => page.evaluate(() => document.querySelector('#editor .CodeMirror').CodeMirror.getCursor().line);
const markedLines = (page) => page.evaluate(() => {
  const cm = document.querySelector('#editor .CodeMirror').CodeMirror;
  const lines = [];
  cm.eachLine((handle) => { if (/vk-error-line/.test(handle.bgClass ?? '')) lines.push(cm.getLineNumber(handle)); });
  return lines;
});

describe('the solve gate', () => {
  test('a program with checker errors is stopped with its tables, and nothing is sent', async () => {
    const { context, page, problems, solves } = await openWorkbench();
    await setText(page, '2x + 3y = 5');
    await page.keyboard.press('F9');
    await page.waitForSelector('#messagePanel .vk-checker-failure');
    assert.equal(await page.textContent('#messagePanel h3'), 'Syntax Checks Failed (Linear equations)');
    assert.equal(await page.textContent('#messagePanel .vk-syntax-header'),
      'Found 1 syntax error. Please fix it and try again.');
    assert.deepEqual(await checkerTables(page), [{
      title: 'Syntax Error',
      rows: [{
        text: 'This linear-equations program has 1 equations but 2 variables. '
          + 'Please make the number of equations match the number of variables.',
        button: null,
      }],
    }]);

    // The tables of the first program are still shown: wait for the newer.
    await setText(page, DEQ_WITHOUT_END);
    await page.click('#solveButton');
    await page.waitForSelector('#messagePanel h3:text-is("Syntax Checks Failed (Differential equations)")');
    assert.equal(await page.textContent('#messagePanel h3'), 'Syntax Checks Failed (Differential equations)');
    assert.equal(await page.textContent('#messagePanel .vk-syntax-header'),
      'Found 1 missing detail. Please complete them and try again.');
    assert.deepEqual(await checkerTables(page), [{
      title: 'Missing Data Error',
      rows: [{ text: 'The independent variable t is missing a final value.', button: null }],
    }]);
    await screenshot(page, 'workbench-checker-missing-detail');
    assert.equal(await page.textContent('#statusProgramType'), 'Type: DEQ');
    assert.equal(await page.textContent('#tabBar .tab-icon'), 'D');

    await settle(page);
    assert.deepEqual(solves, []);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('error lines are marked and a row button puts the cursor on its line', async () => {
    const { context, page, solves } = await openWorkbench();
    // Two blank lines above the program: the numbers are still the editor's.
    await setText(page, '\n\nx = 2\ny = 2 3\nz = x\nw = q + 1\nv = $');
    await page.keyboard.press('F9');
    await page.waitForSelector('#messagePanel .vk-syntax-table');
    const [table] = await checkerTables(page);
    assert.equal(table.title, 'Syntax Errors (3)');
    // Expression errors come first, then the unknown names.
    assert.deepEqual(table.rows.map((row) => row.button), ['Line 4', 'Line 7', 'Line 6']);
    assert.equal(table.rows[2].text, 'Unknown variable q on line 6.');
    assert.deepEqual(await markedLines(page), [3, 5, 6]);
    await screenshot(page, 'workbench-checker-errors');

    await page.click('#messagePanel .vk-syntax-table tbody tr:nth-child(3) button');
    assert.equal(await cursorLine(page), 5);
    assert.equal(await page.evaluate(() => document.activeElement?.closest('.CodeMirror') !== null), true);
    await page.click('#messagePanel .vk-syntax-table tbody tr:nth-child(1) button');
    assert.equal(await cursorLine(page), 3);

    // Mended, the marks go and the program is sent.
    await setText(page, 'x = 2\ny = max(x, 0) + mod(x, 2)');
    await page.keyboard.press('F9');
    await page.waitForSelector('#reportPanel:not([hidden]) > *');
    assert.deepEqual(await markedLines(page), []);
    assert.equal(solves.length, 1);
    await context.close();
  });

  test('a program fragment in a message stays text: a table header <img onerror> never runs', async () => {
    const { context, page, problems, solves } = await openWorkbench();
    const requests = [];
    page.on('request', (request) => requests.push(request.url()));
    const header = 'x <img/src/onerror=window.pwned=1> <script>window.pwned=2</script>';
    await setText(page, `[\n${header}\n1 2\n]\npolyfit x y 1`);
    await page.keyboard.press('F9');
    await page.waitForSelector('#messagePanel .vk-syntax-table');
    await settle(page);
    assert.equal(await page.evaluate(() => window.pwned ?? null), null);
    assert.equal(await page.$('#messagePanel img, #messagePanel script'), null);
    const texts = (await checkerTables(page)).flatMap((table) => table.rows.map((row) => row.text));
    assert.ok(texts.some((text) => text.includes('<img/src/onerror=window.pwned=1>')), texts.join('\n'));
    assert.deepEqual(solves, []);
    assert.deepEqual(requests, []);
    assert.deepEqual(problems, []);
    await context.close();
  });
});

describe('Program > Check Syntax', () => {
  test('says OK with the type for a good program and names the kind in the tab and status bar', async () => {
    const { context, page, solves } = await openWorkbench();
    await setText(page, LEQ);
    await menu(page, 'Program', 'Check Syntax');
    await page.waitForSelector('#messagePanel .vk-syntax-ok');
    assert.equal((await panels(page)).message, '\u2714 Program Syntax is OK (Linear equations).');
    assert.equal(await page.textContent('#statusProgramType'), 'Type: LEQ');
    assert.equal(await page.textContent('#tabBar .tab-icon'), 'L');

    await setText(page, 'min: (x - 2)^2 + (y - 3)^2\nx|1.6  0  10\ny|1.3  0  10');
    await menu(page, 'Program', 'Check Syntax');
    assert.equal((await panels(page)).message, '\u2714 Program Syntax is OK (Nonlinear Programming).');
    assert.equal(await page.textContent('#statusProgramType'), 'Type: NLP');
    assert.equal(await page.textContent('#tabBar .tab-icon'), 'O');
    await settle(page);
    assert.deepEqual(solves, []);
    await context.close();
  });

  test('lists every message, errors marked, with the count', async () => {
    const { context, page } = await openWorkbench();
    await setText(page, 'x = 2\ny = 2 3');
    await menu(page, 'Program', 'Check Syntax');
    await page.waitForSelector('#messagePanel .vk-checker-report');
    assert.equal(await page.textContent('#messagePanel h3'), 'Failed Syntax Checks (Explicit equations)');
    assert.equal(await page.textContent('#messagePanel .vk-syntax-header'),
      'Found 1 syntax error. Please fix it and try again.');
    const items = await page.$$eval('#messagePanel ol.vk-syntax-list > li', (lis) => lis.map((li) => li.textContent));
    assert.equal(items[0], 'Error: Invalid explicit expression for y on line 2. Two numbers in a row: 2 3.');
    assert.ok(items.slice(1).every((item) => !item.startsWith('Error: ')), items.join('\n'));
    assert.match(items.at(-1), /^Type: Explicit equations \(2-\d{5}\)\.$/);
    assert.equal(await page.textContent('#messagePanel .vk-syntax-count'), 'Errors Count: 1');
    assert.deepEqual(await markedLines(page), [1]);

    // An optimisation type is not named in the heading.
    await setText(page, 'min: x^2\nx|1 0 10\nx >= 1');
    await menu(page, 'Program', 'Check Syntax');
    assert.equal(await page.textContent('#messagePanel h3'), 'Failed Syntax Checks');
    await screenshot(page, 'workbench-check-syntax');
    await context.close();
  });
});
