// Debian's Chromium driven by playwright-core; never a downloaded browser.
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { PATIENCE_MS, repoRoot, startServer } from './server.mjs';

export { PATIENCE_MS };

export const CHROMIUM = process.env.VARKOLIN_CHROMIUM ?? '/usr/bin/chromium';

// No background traffic: this machine's network is closed, and Chromium's
// refused connections only slow it down.
const ARGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

// Playwright gives every launch a fresh, empty profile folder of its own.
// `env` adds to the browser's environment (a fontconfig of its own, say).
export function launchChromium(env) {
  return chromium.launch({
    executablePath: CHROMIUM, headless: true, args: ARGS, timeout: PATIENCE_MS,
    ...(env ? { env: { ...process.env, ...env } } : {}),
  });
}

// Starts servers and browsers side by side. Should one fail, the others are
// stopped again, so that a failed start fails the file instead of leaving it
// waiting forever on a browser or a server that nobody ends.
export async function startTogether(...starting) {
  const results = await Promise.allSettled(starting);
  const failed = results.find((result) => result.status === 'rejected');
  if (!failed) return results.map((result) => result.value);
  await Promise.allSettled(results.filter((result) => result.status === 'fulfilled')
    .map(({ value }) => (value.stop ? value.stop() : value.close())));
  throw failed.reason;
}

// A fresh context (empty storage) whose waits give up only after PATIENCE_MS,
// not after Playwright's 30 s, which a loaded machine can outlast.
export async function newContext(browser, options) {
  const context = await browser.newContext(options);
  context.setDefaultTimeout(PATIENCE_MS);
  return context;
}

export const screenshotDir = path.resolve(
  repoRoot, process.env.VARKOLIN_SCREENSHOT_DIR ?? 'build/browser-screenshots');

export async function screenshot(page, name) {
  await mkdir(screenshotDir, { recursive: true });
  await page.screenshot({ path: path.join(screenshotDir, name + '.png') });
}

// The server of this run: run.mjs starts one for all files and passes its
// address on; a file run alone starts its own.
export async function useServer() {
  if (process.env.VARKOLIN_URL) return { url: process.env.VARKOLIN_URL, stop: async () => {} };
  return startServer();
}

// Per page: the requests it has started that have neither their answer nor
// their failure yet.
const traffic = new WeakMap();

function trackTraffic(page) {
  const state = { open: new Set(), changed: () => {} };
  const ended = (request) => {
    state.open.delete(request);
    state.changed();
  };
  page.on('request', (request) => state.open.add(request));
  page.on('requestfinished', ended);
  page.on('requestfailed', ended);
  traffic.set(page, state);
}

// Waits until everything the page has started is over: each request it made
// has its answer or its failure, and two frames have been drawn since, so the
// handlers those answers queued have run. A test that checks that something
// did NOT happen (no request sent, no handler run) checks after this, never
// after a sleep, which a slow machine outlasts. Needs watchPage(page), and a
// page whose clock is not frozen by page.clock.
export async function settle(page) {
  const state = traffic.get(page);
  assert.ok(state, 'settle() needs watchPage(page) first');
  const deadline = Date.now() + PATIENCE_MS;
  for (;;) {
    const changed = new Promise((resolve) => { state.changed = resolve; });
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    if (state.open.size === 0) return;
    const left = deadline - Date.now();
    assert.ok(left > 0, 'requests never answered: ' + [...state.open].map((request) => request.url()).join(', '));
    let timer;
    await Promise.race([changed, new Promise((resolve) => { timer = setTimeout(resolve, left); })]);
    clearTimeout(timer);
  }
}

// Collects what a page should never produce: console errors, uncaught
// exceptions and failed or refused requests.
export function watchPage(page) {
  trackTraffic(page);
  const problems = [];
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push('console: ' + message.text());
  });
  page.on('pageerror', (error) => problems.push('page error: ' + error.message));
  page.on('requestfailed', (request) => problems.push('request failed: ' + request.url()));
  page.on('response', (response) => {
    if (response.status() >= 400) problems.push(`HTTP ${response.status()}: ${response.url()}`);
  });
  return problems;
}
