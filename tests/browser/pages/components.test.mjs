// The sanitiser and the dialog in real Chromium, on a blank page of the
// server's origin, without the rest of the workbench around them.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { launchChromium, newContext, settle, startTogether, useServer, watchPage } from '../support/browser.mjs';
import { bundleModules } from '../support/bundle.mjs';

let server;
let browser;
let page;
let problems;
let requests;

before(async () => {
  [server, browser] = await startTogether(useServer(), launchChromium());
  const code = await bundleModules(['web/src/solver/sanitize.js', 'web/src/solver/dialog.js'], 'Under');
  page = await (await newContext(browser)).newPage();
  problems = watchPage(page);
  requests = [];
  page.on('request', (request) => requests.push(request.url()));
  // A page of the workbench's origin, so that a leak would reach the real
  // server; the test page itself comes from the test.
  const blank = server.url + '/component-test-page';
  await page.route(blank, (route) => route.fulfill({
    contentType: 'text/html',
    body: '<!DOCTYPE html><html><body><div id="out"></div></body></html>',
  }));
  await page.goto(blank);
  await page.addScriptTag({ content: code });
  requests.length = 0;
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

// Inserts the sanitised markup and returns what the page then holds, once
// any load it smuggled in has come back and its handlers have had their turn.
async function sanitizeInPage(html) {
  await page.evaluate((markup) => {
    const out = document.getElementById('out');
    out.replaceChildren(Under.m0.sanitizeHtml(markup));
    for (const element of out.querySelectorAll('*')) element.dispatchEvent(new MouseEvent('click', { bubbles: true }));
  }, html);
  await settle(page);
  return page.evaluate(() => {
    const out = document.getElementById('out');
    return { html: out.innerHTML, text: out.textContent, pwned: window.pwned ?? null };
  });
}

describe('sanitiser', () => {
  test('keeps a server failure page: its table, its badges and their styles', async () => {
    const page = [
      '<div>',
      "<p style='font-size:140%; color:#F44336;'>&#9940; Execution Error</p>",
      '<table>',
      '<tr><td style="vertical-align: top;">1.&nbsp;</td><td><span style="background-color: #F44336; color: white;">Error</span>x<br/>y (Line: 2)</td></tr>',
      '</table>',
      '</div>',
    ].join('\n');
    const { html } = await sanitizeInPage(page);
    assert.equal(html, [
      '<div>',
      '<p style="font-size: 140%; color: #F44336">\u26D4 Execution Error</p>',
      '<table>',
      '<tbody><tr><td style="vertical-align: top">1.&nbsp;</td><td><span style="background-color: #F44336; color: white">Error</span>x<br>y (Line: 2)</td></tr>',
      '</tbody></table>',
      '</div>',
    ].join('\n'));
  });

  test('hostile markup never runs, never loads and never keeps its attributes', async () => {
    const cases = [
      ['<img src="/img-probe" onerror="window.pwned=1">after', 'after'],
      ['<script>window.pwned=2</script>text', 'text'],
      ['<p onclick="window.pwned=3" id="x" class="y" title="z">click</p>', '<p>click</p>'],
      ['<svg onload="window.pwned=4"><script>window.pwned=4</script></svg>svg', 'svg'],
      ['<iframe src="javascript:window.parent.pwned=5"></iframe>frame', 'frame'],
      ['<a href="javascript:window.pwned=6">link</a>', 'link'],
      ['<div style="background:url(/style-probe)">styled</div>', '<div>styled</div>'],
      ['<style>@import "/css-probe";</style><b>bold</b>', '<b>bold</b>'],
      ['<math><mi xlink:href="javascript:window.pwned=7">m</mi></math>', ''],
      ['<form action="/form-probe"><button>go</button></form>', ''],
      // Parsed without scripting, noscript holds markup; since nothing is ever
      // parsed a second time, the attribute text stays an attribute.
      ['<noscript><p title="</noscript><img src=x onerror=window.pwned=8>">', '<p></p>'],
      ['<table><tr><td background="/td-probe" onmouseover="window.pwned=9">cell</td></tr></table>',
        '<table><tbody><tr><td>cell</td></tr></tbody></table>'],
      ['<details open ontoggle="window.pwned=10">d</details>', 'd'],
      ['<template><img src=x onerror="window.pwned=11"></template>t', 't'],
      ['&lt;script&gt;window.pwned=12&lt;/script&gt;', '&lt;script&gt;window.pwned=12&lt;/script&gt;'],
    ];
    for (const [input, expected] of cases) {
      const { html, pwned } = await sanitizeInPage(input);
      assert.equal(html, expected, input);
      assert.equal(pwned, null, input);
    }
    assert.deepEqual(requests, [], 'no request left the page');
  });
});

describe('dialog', () => {
  test('Esc answers the topmost dialog first, then the one below; buttons answer with their value', async () => {
    const result = await page.evaluate(async () => {
      const { openDialog, isDialogOpen } = Under.m1;
      const buttons = [{ label: 'Yes', value: 'yes', primary: true }, { label: 'No', value: 'no' }];
      const lower = openDialog({ title: 'Lower', message: 'first', buttons, cancelValue: 'lower-cancel' });
      const upper = openDialog({ title: 'Upper', message: 'second', buttons, cancelValue: 'upper-cancel' });
      const seen = [];
      lower.result.then((value) => seen.push(value));
      upper.result.then((value) => seen.push(value));
      const state = () => [...document.querySelectorAll('[role="dialog"] h2')].map((h) => h.textContent);
      const log = [state(), document.activeElement.textContent];
      document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
      await Promise.resolve();
      log.push(state(), [...seen]);
      document.querySelector('[role="dialog"] button:nth-child(2)').click();
      await Promise.resolve();
      log.push(state(), [...seen], isDialogOpen());
      return log;
    });
    assert.deepEqual(result, [
      ['Lower', 'Upper'], 'Yes',
      ['Lower'], ['upper-cancel'],
      [], ['upper-cancel', 'no'], false,
    ]);
  });

  test('a dialog is labelled by its title and leaves no trace when closed', async () => {
    const attributes = await page.evaluate(() => {
      const { openDialog } = Under.m1;
      const { element, close } = openDialog({ title: 'Question', message: 'Sure?', buttons: [{ label: 'OK', value: 1 }] });
      const label = document.getElementById(element.getAttribute('aria-labelledby')).textContent;
      const modal = element.getAttribute('aria-modal');
      close(1);
      return { label, modal, left: document.querySelectorAll('.vk-dialog-backdrop').length };
    });
    assert.deepEqual(attributes, { label: 'Question', modal: 'true', left: 0 });
  });

  test('no page problems', () => {
    assert.deepEqual(problems, []);
  });
});
