// Opening and driving the workbench page in tests.
import assert from 'node:assert/strict';
import { after, before } from 'node:test';
import { launchChromium, newContext, startTogether, useServer, watchPage } from './browser.mjs';

export const LEQ = 'a + 2*c = 50\nb = -2 + c\na + 23*c = 12 + b';
export const TABS_KEY = 'programTabsState:user-1';

let server;
let browser;
// Per page: the server's answer to each program text sent, for reading the
// report that the page draws (whatever renderer draws it).
const solveAnswers = new WeakMap();

// One browser and one server for the calling test file.
export function useWorkbenchBrowser() {
  before(async () => {
    [server, browser] = await startTogether(useServer(), launchChromium());
  });
  after(async () => {
    await browser?.close();
    await server?.stop();
  });
}

// Records each program the page sends and the server's answer to it.
function watchSolveTraffic(page, solves, answers) {
  page.on('request', (request) => {
    if (request.url().endsWith('/api/solve')) {
      solves.push({ method: request.method(), contentType: request.headers()['content-type'], body: request.postData() });
    }
  });
  page.on('response', (response) => {
    if (!response.url().endsWith('/api/solve')) return;
    const body = response.request().postData();
    answers.pending.push(response.text().then((text) => answers.byText.set(body, text), () => {}));
  });
}

// A fresh browser context (empty storage) with the workbench loaded. `seed`
// runs before the page's scripts on the first load only; `inBrowser` is
// another browser than the file's own; `contextOptions` add to or replace
// the context's (a screen's scaling, say); `watchSolves` false leaves the
// programs sent and their answers unrecorded (each copy of a program of many
// megabytes costs seconds).
export async function openWorkbench({ seed, inBrowser, contextOptions, watchSolves = true } = {}) {
  const context = await newContext(inBrowser ?? browser, { viewport: { width: 1280, height: 800 }, ...contextOptions });
  if (seed) {
    await context.addInitScript(`if (!sessionStorage.getItem('seeded')) {
      sessionStorage.setItem('seeded', '1'); (${seed})(); }`);
  }
  // Notes the moment the editor appears, on the page's own clock (which starts
  // at navigation), free of the test's round trips.
  await context.addInitScript(() => {
    new MutationObserver((changes, observer) => {
      if (document.querySelector('#editor .CodeMirror')) {
        window.editorReadyAt = performance.now();
        observer.disconnect();
      }
    }).observe(document, { childList: true, subtree: true });
  });
  const page = await context.newPage();
  const problems = watchPage(page);
  const solves = [];
  const answers = { byText: new Map(), pending: [] };
  solveAnswers.set(page, answers);
  if (watchSolves) watchSolveTraffic(page, solves, answers);
  await page.goto(server.url + '/');
  await page.waitForSelector('#editor .CodeMirror');
  const readyMs = await page.evaluate(() => Math.round(window.editorReadyAt));
  return { context, page, problems, solves, readyMs };
}

export const setText = (page, text) =>
  page.evaluate((value) => document.querySelector('#editor .CodeMirror').CodeMirror.setValue(value), text);
export const getText = (page) => page.evaluate(() => document.querySelector('#editor .CodeMirror').CodeMirror.getValue());

export function panels(page) {
  return page.evaluate(() => ({
    message: document.getElementById('messagePanel').hidden ? null : document.getElementById('messagePanel').textContent,
    report: document.getElementById('reportPanel').hidden ? null : document.getElementById('reportPanel').textContent,
  }));
}

export const tabTitles = (page) => page.$$eval('#tabBar .tab .tab-title', (titles) => titles.map((t) => t.textContent));

export async function menu(page, title, item) {
  await page.click(`#menuBar .menu-title:text-is("${title}")`);
  await page.click(`#menuBar .menu-list:visible button:has-text("${item}")`);
}

// Waits until the report panel shows a report and returns that report: the
// server's answer to the active tab's text.
export async function waitForReport(page) {
  await page.waitForSelector('#reportPanel:not([hidden]) > *');
  const answers = solveAnswers.get(page);
  await Promise.all(answers.pending);
  const text = (await getText(page)).trim();
  assert.ok(answers.byText.has(text), 'no answer was received for the text shown');
  return JSON.parse(answers.byText.get(text));
}

// How the shown report fits its pane: the cells holding one word or number
// that the browser drew over more than one line, the tables whose holder
// cannot scroll them sideways, and whether the page itself grew wider than
// the window.
export function reportLayout(page) {
  return page.evaluate(() => {
    const broken = [...document.querySelectorAll('#reportPanel .vk-report td, #reportPanel .vk-report th')].filter((cell) => {
      const text = cell.textContent.trim();
      if (text === '' || /\s/.test(text) || cell.getClientRects().length === 0) return false;
      // Its pieces of text start on more than one line.
      const range = document.createRange();
      range.selectNodeContents(cell);
      const rects = [...range.getClientRects()];
      const tops = rects.map((r) => r.top);
      return Math.max(...tops) - Math.min(...tops) > Math.min(...rects.map((r) => r.height)) / 2;
    }).map((cell) => cell.textContent);
    const clipped = [...document.querySelectorAll('#reportPanel .vk-report table.vk-table:not(.vk-virtual-table)')]
      .filter((table) => {
        const holder = table.parentElement;
        return !holder.classList.contains('vk-table-holder') || getComputedStyle(holder).overflowX !== 'auto';
      }).map((table) => table.className);
    const root = document.documentElement;
    return { broken, clipped, pageWider: root.scrollWidth > root.clientWidth };
  });
}
