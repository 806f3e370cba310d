// Debian's Chromium driven by playwright-core; never a downloaded browser.
import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { repoRoot, startServer } from './server.mjs';

export const CHROMIUM = process.env.VARKOLIN_CHROMIUM ?? '/usr/bin/chromium';

// No background traffic: this machine's network is closed, and Chromium's
// refused connections only slow it down.
const ARGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

// Playwright gives every launch a fresh, empty profile folder of its own.
export function launchChromium() {
  return chromium.launch({ executablePath: CHROMIUM, headless: true, args: ARGS });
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

// Collects what a page should never produce: console errors, uncaught
// exceptions and failed or refused requests.
export function watchPage(page) {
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
