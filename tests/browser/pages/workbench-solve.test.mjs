// The workbench page in real Chromium against the real server: loading,
// the editor, the menus and solving.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { screenshot, settle } from '../support/browser.mjs';
import {
  LEQ, menu, openWorkbench, panels, setText, tabTitles, useWorkbenchBrowser, waitForReport,
} from '../support/workbench.mjs';

useWorkbenchBrowser();

describe('loading', () => {
  test('the page loads cleanly with its layout, names and editor', async () => {
    const { context, page, problems, readyMs } = await openWorkbench();
    console.log(`editor ready ${readyMs} ms after navigation started`);
    for (const id of ['editor', 'messagePanel', 'reportPanel', 'tabBar', 'statusBar', 'menuBar']) {
      assert.ok(await page.$('#' + id), id);
    }
    const names = await page.$$eval('#userName, #machineName', (spans) => spans.map((s) => s.textContent));
    for (const name of names) {
      assert.ok(name !== '' && !name.includes('{{') && name === name.toLowerCase(), name);
    }
    assert.deepEqual(await page.$$eval('#menuBar > .menu > .menu-title, #menuBar > #solveButton',
      (items) => items.map((i) => i.textContent)), ['File', 'Edit', 'Demo', 'Program', 'Solve', 'Help']);
    assert.deepEqual(await page.evaluate(() => VK_BOOT),
      { userId: 1, loggedIn: true, email: 'Local Solver', api: '1', env: 1, siteLabel: '' });
    assert.deepEqual(await page.evaluate(() => [typeof displayMessageOnOutpuPanel, typeof generateReportByJobType,
      typeof DisplayServerResponse]), ['function', 'function', 'function']);
    assert.deepEqual(await tabTitles(page), ['New']);
    assert.equal(await page.evaluate(() => document.querySelector('#editor .CodeMirror').CodeMirror.getMode().name),
      'vkl');
    await settle(page);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('the vkl mode tells a hint line, a comment, a number, a function and a variable apart', async () => {
    const { context, page } = await openWorkbench();
    await setText(page, '#@ NLE_max_iter = 5\n# note\ny = 42 * sqrt(x)');
    const types = await page.evaluate(() => {
      const cm = document.querySelector('#editor .CodeMirror').CodeMirror;
      const at = (line, ch) => cm.getTokenTypeAt({ line, ch: ch + 1 });
      return { hint: at(0, 0), comment: at(1, 0), number: at(2, 4), function: at(2, 9), variable: at(2, 0) };
    });
    assert.equal(new Set(Object.values(types)).size, 5, JSON.stringify(types));
    assert.ok(Object.values(types).every((type) => typeof type === 'string' && type !== ''), JSON.stringify(types));
    // The page shows the colours of these types.
    const styled = await page.$$eval('#editor .cm-meta, #editor .cm-comment, #editor .cm-number, #editor .cm-builtin',
      (spans) => spans.length);
    assert.ok(styled >= 4);
    await context.close();
  });

  test('menus open on a click and close on a click elsewhere or on an item', async () => {
    const { context, page } = await openWorkbench();
    const open = () => page.$$eval('#menuBar .menu-list:not([hidden])',
      (lists) => lists.map((l) => l.previousElementSibling.textContent));
    await page.click('#menuBar .menu-title:text-is("File")');
    assert.deepEqual(await open(), ['File']);
    await page.click('#menuBar .menu-title:text-is("Edit")');
    assert.deepEqual(await open(), ['Edit']);
    await page.click('#editor .CodeMirror');
    assert.deepEqual(await open(), []);
    await page.click('#menuBar .menu-title:text-is("Help")');
    await page.click('#menuBar .menu-title:text-is("Help")');
    assert.deepEqual(await open(), [], 'a second click closes it');
    await menu(page, 'Edit', 'Wide Page');
    assert.deepEqual(await open(), []);
    await context.close();
  });
});

describe('solving', () => {
  test('F9 sends the program once as text/plain and shows its report; unchanged it comes from the cache', async () => {
    const { context, page, problems, solves } = await openWorkbench();
    await setText(page, LEQ);
    await page.click('#editor .CodeMirror');
    await page.keyboard.press('F9');
    const report = await waitForReport(page);
    assert.deepEqual(report.calculated_vals, { a: 54, b: -4, c: -2 });
    assert.equal((await panels(page)).message, null, 'the message panel gives way to the report');
    assert.equal(solves.length, 1);
    assert.equal(solves[0].method, 'POST');
    assert.match(solves[0].contentType, /^text\/plain/);
    assert.equal(solves[0].body, LEQ);
    assert.equal(await page.textContent('#statusProgramType'), 'Type: LEQ');
    assert.equal(await page.textContent('#tabBar .tab-icon'), 'L');
    await screenshot(page, 'workbench-report');

    await menu(page, 'Program', 'Clear Report');
    assert.deepEqual(await panels(page), { message: '', report: null });

    await page.keyboard.press('F9');
    assert.deepEqual((await waitForReport(page)).calculated_vals, { a: 54, b: -4, c: -2 });
    await settle(page);
    assert.equal(solves.length, 1, 'the unchanged program is not sent again');

    // With R in place of 50 the system gives c = (10 - R) / 20 and a = R - 2c;
    // the engine's LU solve of a 3x3 system is exact to a few ulps.
    const a = (R) => R - (2 * (10 - R)) / 20;
    await setText(page, LEQ.replace('50', '51'));
    await page.click('#solveButton');
    assert.ok(Math.abs((await waitForReport(page)).calculated_vals.a - a(51)) < 1e-12);
    assert.equal(solves.length, 2, 'one changed character sends one request');

    await setText(page, LEQ.replace('50', '52'));
    await menu(page, 'Program', 'Solve');
    assert.ok(Math.abs((await waitForReport(page)).calculated_vals.a - a(52)) < 1e-12);
    assert.equal(solves.length, 3);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('F9 pressed again while the program is being solved sends nothing more; another tab with the same text waits for the same answer', async () => {
    const { context, page, problems, solves } = await openWorkbench();
    // Each program's answer is held back until the test lets it go, so the
    // presses fall inside the solve whatever the machine's speed, and the
    // answers come in the order the test gives.
    const OTHER = LEQ.replace('50', '51');
    const gates = new Map([LEQ, OTHER].map((text) => {
      const gate = {};
      gate.arrived = new Promise((resolve) => { gate.arrive = resolve; });
      gate.open = new Promise((resolve) => { gate.release = resolve; });
      return [text, gate];
    }));
    const arrived = [];
    await page.route('**/api/solve', async (route) => {
      const gate = gates.get(route.request().postData());
      arrived.push(route.request().postData());
      gate.arrive();
      await gate.open;
      await route.continue();
    });
    const hourglass = () => page.locator('#messagePanel .vk-hourglass').count();
    await setText(page, LEQ);
    await page.click('#editor .CodeMirror');
    for (let i = 0; i < 3; i++) await page.keyboard.press('F9');
    await page.click('#solveButton');
    await gates.get(LEQ).arrived;
    // The same text in a second tab: solving it there joins the solve under
    // way, and its report comes with that answer.
    await page.click('#tabBar .tab-add');
    await setText(page, LEQ);
    assert.equal(await hourglass(), 0, 'a new tab shows no solve');
    await page.keyboard.press('F9');
    await page.waitForSelector('#messagePanel .vk-hourglass');
    // A different program is a solve of its own. The page sends in order, so
    // once it has come, any repeat of the first would have come before it.
    await page.click('#tabBar .tab-add');
    await setText(page, OTHER);
    await page.keyboard.press('F9');
    await gates.get(OTHER).arrived;
    assert.deepEqual(arrived, [LEQ, OTHER]);

    // The first program's answer serves both of its tabs; the third still
    // waits for its own.
    await page.locator('#tabBar .tab').nth(0).click();
    gates.get(LEQ).release();
    assert.deepEqual((await waitForReport(page)).calculated_vals, { a: 54, b: -4, c: -2 });
    const shown = await panels(page);
    await page.locator('#tabBar .tab').nth(1).click();
    assert.deepEqual((await waitForReport(page)).calculated_vals, { a: 54, b: -4, c: -2 });
    assert.deepEqual(await panels(page), shown);
    await page.locator('#tabBar .tab').nth(2).click();
    assert.equal(await hourglass(), 1, 'the other program is still being solved');
    gates.get(OTHER).release();
    assert.ok(Math.abs((await waitForReport(page)).calculated_vals.a - 55.1) < 1e-12);
    assert.deepEqual(solves.map((s) => s.body), [LEQ, OTHER]);
    assert.equal(await page.locator('#reportPanel .vk-report').count(), 1);

    // Once answered, the program may be sent again: the cache keeps only the
    // newest program of each kind, now the other one.
    await page.locator('#tabBar .tab').nth(0).click();
    const answered = page.waitForResponse((response) => response.url().endsWith('/api/solve'));
    await page.keyboard.press('F9');
    await answered;
    assert.deepEqual((await waitForReport(page)).calculated_vals, { a: 54, b: -4, c: -2 });
    await settle(page);
    assert.deepEqual(solves.map((s) => s.body), [LEQ, OTHER, LEQ]);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('a blank editor says "Error: Missing input" and sends nothing', async () => {
    const { context, page, solves } = await openWorkbench();
    await setText(page, ' \n\t\n');
    await page.keyboard.press('F9');
    assert.deepEqual(await panels(page), { message: 'Error: Missing input', report: null });
    await settle(page);
    assert.equal(solves.length, 0);
    await context.close();
  });

  test('the server\'s failure page keeps its table; its plain error text stays text', async () => {
    const { context, page, problems, solves } = await openWorkbench();
    // Both pass the browser's checks; only the server refuses them. A fit
    // needs bounds on its parameters.
    await setText(page, '[\nx y\n1 2\n2 4\n3 7\n4 9\n]\nfit: y = a*x + b\na|1\nb|0');
    await page.keyboard.press('F9');
    await page.waitForSelector('#messagePanel table tr');
    const page1 = await page.evaluate(() => ({
      rows: document.querySelectorAll('#messagePanel table tr').length,
      badge: document.querySelector('#messagePanel td span')?.getAttribute('style'),
      text: document.getElementById('messagePanel').textContent,
    }));
    assert.ok(page1.rows >= 2);
    assert.match(page1.badge, /background-color: #F44336/);
    assert.match(page1.text, /Execution Error/);
    await screenshot(page, 'workbench-failure-page');

    // One data row is too few for a nonlinear fit; the answer is plain text.
    await setText(page, '[\nx y\n1 2\n]\nnlinfit y = a*x\nm(a) = 1');
    await page.keyboard.press('F9');
    await page.waitForSelector('#messagePanel .vk-server-text');
    const { message } = await panels(page);
    assert.match(message, /^Insufficient data sets for nonlinear regression/);
    assert.equal(solves.length, 2);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('a program over the server\'s size limit shows the server\'s words as an error text, not its JSON', async () => {
    const { context, page, problems } = await openWorkbench({ watchSolves: false });
    // Made in the page: 32 MiB take long to cross over to it.
    await page.evaluate(() => {
      const line = '# ' + 'padding '.repeat(500) + '\n';
      const lines = Math.ceil((32 * 1024 * 1024 + 1) / line.length);
      document.querySelector('#editor .CodeMirror').CodeMirror.setValue('x = 1\n' + line.repeat(lines));
    });
    const answered = page.waitForResponse((response) => response.url().endsWith('/api/solve'));
    await page.click('#solveButton');
    // Its body, {"status":"Error","output":"Request body is larger than ...
    // bytes."}, is too large a request's answer for the browser to keep for
    // a test to read.
    assert.equal((await answered).status(), 413);
    await page.waitForSelector('#messagePanel .vk-server-text');
    const { message, report } = await panels(page);
    assert.match(message, /^Error: Request body is larger than \d+ bytes\.$/);
    assert.equal(report, null);
    // The refusal itself is the only problem the page meets.
    assert.ok(problems.length > 0 && problems.every((problem) => /413/.test(problem)), problems.join('\n'));
    await context.close();
  });

  test('"Processing request... " shows while the server works; a network failure shows the fetch error', async () => {
    const { context, page } = await openWorkbench();
    let release;
    const held = new Promise((resolve) => { release = resolve; });
    await page.route('**/api/solve', async (route) => { await held; await route.continue(); });
    await setText(page, LEQ);
    await page.keyboard.press('F9');
    await page.waitForSelector('#messagePanel .vk-hourglass');
    assert.match((await panels(page)).message, /^Processing request\.\.\. /);
    release();
    await waitForReport(page);

    await page.unroute('**/api/solve');
    await page.route('**/api/solve', (route) => route.abort('connectionrefused'));
    await setText(page, LEQ.replace('50', '49'));
    await page.keyboard.press('F9');
    await page.waitForSelector('#messagePanel .vk-msg-box-error');
    assert.match((await panels(page)).message, /^HTTP Solve Fetch Error: ./);
    await context.close();
  });

  test('DisplayServerResponse: blank, unreadable and unknown reports get their messages', async () => {
    const { context, page } = await openWorkbench();
    // Without a solve before it, an answer is drawn as the kind the checker
    // gives the editor's text: here none it can name.
    await setText(page, 'f(x) = x - 1\nd(y)/d(t) = -y');
    const show = async (answer) => {
      await page.evaluate((text) => DisplayServerResponse(text), answer);
      return panels(page);
    };
    assert.deepEqual(await show('  \n'), { message: 'Varkolin Internal Error.Got a blank response.', report: null });
    assert.equal(await page.$$eval('#messagePanel br', (b) => b.length), 1, 'two lines');
    const broken = await show('{"VKVer": "7.0.82", "ProgSubTypeID": ');
    assert.match(broken.message, /^Varkolin Internal Error\.Error parsing JSON response: \S/);
    assert.deepEqual(await show('{"VKVer":"7.0.82","ProgSubTypeID":2}'),
      { message: 'Internal error generating report: Unknown job type -1', report: null });
    await setText(page, 'min: (x - 2)^2\nx|1 0 10');
    const indented = await show('{\n  "VKVer": "7.0.82",\n  "ProgType": "NLP",\n  "ProgSubType": "opt_al"\n}');
    assert.equal(indented.message, null);
    assert.notEqual(indented.report, null, 'drawn as the checker\'s optimisation kind');
    assert.deepEqual(await show('Error: <b>bold</b> & more'), { message: 'Error: <b>bold</b> & more', report: null });
    assert.equal(await page.$('#messagePanel b'), null);
    await context.close();
  });

  test('markup given to DisplayServerResponse keeps its table while img, script and onclick never run', async () => {
    const { context, page, problems } = await openWorkbench();
    const requests = [];
    page.on('request', (request) => requests.push(request.url()));
    await page.evaluate(() => DisplayServerResponse([
      '<div><p style="color:#F44336">Execution Error</p>',
      '<table><tr><td>1.</td><td onclick="window.pwned = \'onclick\'">row</td></tr></table>',
      '<img src="/probe.png" onerror="window.pwned = \'img\'">',
      '<script>window.pwned = \'script\'</script>',
      '</div>'].join('')));
    await page.click('#messagePanel td:has-text("row")');
    await settle(page);
    assert.equal(await page.evaluate(() => window.pwned ?? null), null);
    assert.equal(await page.$$eval('#messagePanel table td', (cells) => cells.length), 2);
    assert.equal(await page.$('#messagePanel img, #messagePanel script, #messagePanel [onclick]'), null);
    assert.deepEqual(requests, []);
    await page.evaluate(() => displayMessageOnOutpuPanel('<span>shown</span><img src="/probe2.png" onerror="window.pwned=1">'));
    await settle(page);
    assert.equal(await page.evaluate(() => window.pwned ?? null), null);
    assert.equal((await panels(page)).message, 'shown');
    assert.deepEqual(requests, []);
    assert.deepEqual(problems, []);
    await context.close();
  });
});
