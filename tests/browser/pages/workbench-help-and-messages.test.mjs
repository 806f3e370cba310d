// What the workbench tells its user, in real Chromium against the real
// server: Help's links and panels, the function names the editor and the
// report colour, Save without a name, and a solve while no server answers.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import {
  LEQ, menu, openWorkbench, setText, useWorkbenchBrowser, waitForReport,
} from '../support/workbench.mjs';

useWorkbenchBrowser();

const dialog = (page) => page.locator('[role="dialog"]');

describe('Help', () => {
  test('Essentials links lead to the server that served the page', async () => {
    const { context, page, problems } = await openWorkbench();
    await page.click('#editor .CodeMirror');
    await page.keyboard.press('F1');
    await dialog(page).waitFor();
    const links = await page.$$eval('[role="dialog"] a', (list) => list.map((a) => [a.textContent, a.href]));
    const origin = new URL(page.url()).origin;
    assert.deepEqual(links.map(([text]) => text), ['/', '/man.html', '/setup.html', '/admin.html'].map((p) => origin + p));
    for (const [text, href] of links) {
      assert.equal(href, text, 'the link goes where it says');
      const answer = await page.request.get(href);
      assert.equal(answer.status(), 200, href);
    }
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('Settings & Hints opens at its top with Close in view', async () => {
    const { context, page, problems } = await openWorkbench();
    await page.setViewportSize({ width: 1024, height: 600 });
    await menu(page, 'Help', 'Settings & Hints');
    await dialog(page).waitFor();
    const state = await page.$eval('[role="dialog"]', (box) => {
      const body = box.querySelector('.vk-help-body');
      const inView = (e) => {
        const r = e.getBoundingClientRect();
        return r.top >= 0 && r.bottom <= innerHeight;
      };
      return {
        scrolled: body.scrollTop,
        scrollable: body.scrollHeight > body.clientHeight,
        firstLineInView: inView(body.firstElementChild),
        closeInView: inView(box.querySelector('.vk-dialog-buttons button')),
        closeFocused: document.activeElement === box.querySelector('.vk-dialog-buttons button'),
      };
    });
    assert.deepEqual(state, { scrolled: 0, scrollable: true, firstLineInView: true, closeInView: true, closeFocused: true });
    assert.deepEqual(problems, []);
    await context.close();
  });
});

describe('function names', () => {
  // fix, mod, max and not are the language's; erf, fact and psi are not (the
  // server takes them for undefined variables).
  const PROGRAM = 'a = fix(2.7) + MOD(7, 3) + max(1, 2) + not(0)\nb = erf + fact + psi\nerf = 1\nfact = 2\npsi = 3';
  const FUNCTIONS = ['fix', 'MOD', 'max', 'not'];

  test('the editor and the report\'s source colour the language\'s functions, and only those', async () => {
    const { context, page, problems } = await openWorkbench();
    await setText(page, PROGRAM);
    const editorFunctions = await page.evaluate(() => {
      const cm = document.querySelector('#editor .CodeMirror').CodeMirror;
      const found = [];
      for (let line = 0; line < cm.lineCount(); line++) {
        for (const token of cm.getLineTokens(line)) if (token.type === 'builtin') found.push(token.string);
      }
      return found;
    });
    assert.deepEqual(editorFunctions, FUNCTIONS);

    await page.keyboard.press('F9');
    const report = await waitForReport(page);
    assert.equal(Number(report.ErrorsCount), 0, report.ErrorMessage);
    const sourceFunctions = await page.$$eval('#reportPanel .vk-src-function', (spans) => spans.map((s) => s.textContent));
    assert.deepEqual(sourceFunctions, FUNCTIONS);
    assert.deepEqual(problems, []);
    await context.close();
  });
});

describe('messages', () => {
  test('Save with an empty name says why and keeps the dialog; a name then saves', async () => {
    const { context, page, problems } = await openWorkbench();
    await setText(page, LEQ);
    await page.click('#editor .CodeMirror');
    await page.keyboard.press('Control+s');
    await dialog(page).waitFor();
    await page.fill('[role="dialog"] input', '   ');
    await page.keyboard.press('Enter');
    const problem = page.locator('[role="dialog"] .vk-dialog-problem');
    await problem.waitFor();
    assert.equal(await problem.textContent(), 'Enter a name: a program is saved under its name.');
    assert.equal(await page.getAttribute('[role="dialog"] input', 'aria-invalid'), 'true');
    await page.click('[role="dialog"] button:has-text("Save")');
    assert.equal(await dialog(page).count(), 1, 'the button keeps it open too');

    await page.fill('[role="dialog"] input', 'circuits/three');
    await page.keyboard.press('Enter');
    await dialog(page).waitFor({ state: 'detached' });
    await page.waitForSelector('#messagePanel:has-text("Saved to local browser storage.")');
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('a solve that reaches no server says the server is not running and how to start it', async () => {
    const { context, page, problems } = await openWorkbench();
    await page.route('**/api/solve', (route) => route.abort('connectionrefused'));
    await setText(page, LEQ);
    await page.keyboard.press('F9');
    const box = page.locator('#messagePanel .vk-msg-box-error');
    await box.waitFor();
    const text = await box.innerText();
    assert.match(text, /^HTTP Solve Fetch Error: Failed to fetch\n/);
    assert.match(text, /not running/);
    assert.match(text, /\.\/run\.sh/);
    // The refused request itself is the one failure the browser reports.
    assert.deepEqual(problems.filter((p) => !p.includes('/api/solve') && !p.includes('ERR_CONNECTION_REFUSED')), []);
    await context.close();
  });
});
