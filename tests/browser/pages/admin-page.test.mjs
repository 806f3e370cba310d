// The admin page in real Chromium against a real server whose log folder was
// filled beforehand: metric files for the history to reload, old daily, error
// and job files, and a log file whose name is markup. Every text planted in
// those files tries to run script; none of it may.
import assert from 'node:assert/strict';
import { copyFile, mkdir, stat, utimes, writeFile } from 'node:fs/promises';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { gunzipSync } from 'node:zlib';
import { after, before, describe, test } from 'node:test';
import { PATIENCE_MS, launchChromium, newContext, screenshot, settle, startTogether, watchPage } from '../support/browser.mjs';
import { repoRoot, request, serverBinary, startServer } from '../support/server.mjs';

const FIXTURES = path.join(repoRoot, 'tests/browser/fixtures/admin');
const BAIT_NAME = 'varkolin-<img src=x onerror=window.__bait=1>.log';
const BAIT_PROGRAM = '[\nx  <img/src/onerror=window.__bait=1>\n1  2\n2  4\n]\npolyfit y x 1';

const pad = (n) => String(n).padStart(2, '0');
const now = new Date();
// The history reloads the metric file of the current local month; the
// logger names its daily and job files by the UTC date.
const localMonth = `${now.getFullYear()}${pad(now.getMonth() + 1)}`;
const previous = new Date(now.getFullYear(), now.getMonth() - 1, 1);
const previousMonth = `${previous.getFullYear()}${pad(previous.getMonth() + 1)}`;
const utcDay = `${now.getUTCFullYear()}${pad(now.getUTCMonth() + 1)}${pad(now.getUTCDate())}`;

const TODAY_LOG = `varkolin-${utcDay}.log`;
const TODAY_ERR = `err-varkolin-${utcDay}.log`;
const TODAY_JOB = `job/job-${utcDay}.json`;
const METRIC_FILE = `mtr/mtr-${localMonth}.log`;

async function place(logDir, fixture, relative, daysAgo) {
  const target = path.join(logDir, relative);
  await mkdir(path.dirname(target), { recursive: true });
  await copyFile(path.join(FIXTURES, fixture), target);
  const time = new Date(Date.now() - daysAgo * 86400000);
  await utimes(target, time, time);
}

async function prepareLogs(logDir) {
  await place(logDir, 'mtr-current.log', METRIC_FILE, 0.05);
  await place(logDir, 'mtr-previous.log', `mtr/mtr-${previousMonth}.log`, 20);
  await place(logDir, 'varkolin-old.log', 'varkolin-20260104.log', 3);
  await place(logDir, 'err-varkolin-old.log', 'err-varkolin-20260104.log', 3.1);
  await place(logDir, 'job-records.json', 'job/job-20260103.json', 2);
  await place(logDir, 'job-single-record.json', 'job/job-20260102.json', 4);
  for (const [name, content, daysAgo] of [[BAIT_NAME, 'a log file with markup in its name\n', 1],
    ['varkolin-20260101.log', '', 5]]) {
    await writeFile(path.join(logDir, name), content);
    const time = new Date(Date.now() - daysAgo * 86400000);
    await utimes(path.join(logDir, name), time, time);
  }
}

// The viewer asks for the newest 256 KiB of a file, and older parts on request.
const LOGS_TAIL = '/api/admin/logs?tail=262144';

const solve = (url, program) => request(url + '/api/solve', {
  method: 'POST',
  headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
  body: new URLSearchParams({ program }).toString(),
}).then((response) => response.text);

let server;
let fresh;
let browser;

before(async () => {
  [server, fresh, browser] = await startTogether(startServer({ prepareLogs }), startServer(), launchChromium());
  // Two successes and one failure in the current window; the failure's log
  // line carries the markup of the program's table header.
  await solve(server.url, 'x = 2');
  await solve(server.url, 'x = 2');
  assert.match(await solve(server.url, BAIT_PROGRAM), /^<div>/);
  // The job line reaches its file through the logger's queue.
  const deadline = Date.now() + PATIENCE_MS;
  for (;;) {
    const listing = JSON.parse((await request(server.url + '/api/admin/logs')).text);
    if (listing.files.some((file) => file.relativePath === TODAY_JOB)) break;
    if (Date.now() > deadline) throw new Error('the job file was not written');
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
});

after(async () => {
  await browser?.close();
  await Promise.all([server?.stop(), fresh?.stop()]);
});

// A fresh context with the admin page loaded and its first refresh done: the
// status and the health (the logs wait for their tab).
async function openAdmin({ on = server, clock = false, prepare = null } = {}) {
  const context = await newContext(browser, { viewport: { width: 1400, height: 900 } });
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: on.url });
  const page = await context.newPage();
  if (clock) await page.clock.install();
  if (prepare) await prepare(page);
  const problems = watchPage(page);
  const requests = [];
  page.on('request', (request) => {
    const url = new URL(request.url());
    const pageFiles = ['/admin.html', '/admin.min.js', '/favicon.ico', '/varkolin_symbols.css', '/varkolin_symbols.ttf'];
    if (!pageFiles.includes(url.pathname)) {
      requests.push({ method: request.method(), path: url.pathname + url.search, headers: request.headers() });
    }
  });
  await page.goto(on.url + '/admin.html');
  await page.waitForFunction(() => document.getElementById('serverStatus').textContent !== '-'
    && document.getElementById('healthPing').textContent !== '-');
  return { context, page, problems, requests };
}

// Nothing planted in the logs ran, and the page met no error beyond the
// failures a test provoked on purpose (`provoked` matches their reports).
async function assertClean(page, problems, provoked = null) {
  assert.equal(await page.evaluate(() => window.__bait), undefined, 'markup from the server ran');
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('img, script, iframe, object')]
    .map((node) => node.outerHTML)), ['<script src="/admin.min.js"></script>'], 'markup from the server became elements');
  assert.deepEqual(provoked ? problems.filter((p) => !provoked.test(p)) : problems, []);
}

const text = (page, selector) => page.locator(selector).textContent();
const texts = (page, selector) => page.locator(selector).allTextContents();

// Opens the logs tab and waits until the log it fetches is shown.
async function openLogsTab(page) {
  const answered = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/admin/logs');
  await page.click('#tabLogs');
  await page.locator('#panelLogs').waitFor();
  await answered;
  await page.waitForFunction(() => document.getElementById('logViewer').children.length > 0);
}

async function viewFile(page, relativePath) {
  await page.locator('#filesPerType').selectOption('all');
  const row = page.locator('#filesBody tr')
    .filter({ has: page.locator(`td:first-child:text-is(${JSON.stringify(relativePath)})`) });
  const answered = page.waitForResponse((r) => r.url().includes('/api/admin/logs?file='));
  await row.locator('button', { hasText: '👁️ View Log' }).click();
  await answered;
  await page.waitForFunction((name) => document.getElementById('logTitle').textContent === name, relativePath);
}

describe('system and health', () => {
  test('the page, its header and the status and health cards describe this server', async () => {
    const { context, page, problems } = await openAdmin();
    assert.equal(await page.title(), 'Varkolin DidadAzezezo Admin & Diagnostics');
    assert.equal(await text(page, 'footer'), 'Varkolin DidadAzezezo Server • Manual Refresh Mode');
    assert.deepEqual(await texts(page, 'nav [role="tab"]'), ['🖥️ System & Health', '📜 Logs & Metrics']);
    assert.equal(await text(page, '#statusCard h2'), 'Process & System Status');
    assert.equal(await text(page, '#healthCard h2'), 'Endpoint Health Check (/api/admin/health)');

    const port = new URL(server.url).port;
    assert.equal(await text(page, '#statusPid'), String(server.pid));
    assert.equal(await text(page, '#statusPort'), port);
    assert.match(await text(page, '#statusRam'), /^\d+ MB$/);
    assert.notEqual((await text(page, '#statusOs')).trim(), '');
    assert.equal(await text(page, '#headerUser'), '👤 User: ' + os.userInfo().username);
    assert.equal(await text(page, '#headerHost'), '💻 Host: ' + os.hostname());

    assert.equal(await text(page, '#healthPing'), '200 OK');
    assert.match(await text(page, '#healthLatency'), /^\d+(\.\d+)? ms$/);
    assert.equal(await text(page, '#healthSuccess'), '2');
    assert.equal(await text(page, '#healthFailed'), '❌ 1');
    assert.equal(await page.locator('#healthFailed').evaluate((node) => getComputedStyle(node).color),
      'rgb(248, 113, 113)');
    assert.match(await text(page, '#healthPeriod'), /^Last \d+(s|m\d+s)$/);
    assert.notEqual(await text(page, '#healthChecked'), '-');
    await screenshot(page, 'admin-system');
    await assertClean(page, problems);
    await context.close();
  });

  test('"🩺 Run Manual Check" asks for the health alone and shows the new counts', async () => {
    const { context, page, problems, requests } = await openAdmin();
    requests.length = 0;
    await solve(server.url, 'x = 3');
    await page.click('#healthButton');
    await page.waitForFunction(() => document.getElementById('healthSuccess').textContent === '3');
    assert.deepEqual(requests.map((r) => r.path), ['/api/admin/health']);
    await assertClean(page, problems);
    await context.close();
  });

  test('a card whose request fails says so while the other cards fill', async () => {
    const prepare = (page) => Promise.all(['**/api/admin/status', '**/api/admin/health']
      .map((route) => page.route(route, (r) => r.abort())));
    const { context, page, problems } = await openAdmin({ prepare });
    assert.equal(await text(page, '#serverStatus'), 'ERROR');
    assert.equal(await text(page, '#healthPing'), 'FAILED');
    assert.equal(await text(page, '#headerUser'), '👤 User: Unknown');
    await openLogsTab(page);
    assert.ok(await page.locator('#filesBody tr').count() > 0, 'the logs still arrive');
    await page.click('#guideButton');
    assert.equal(await page.locator('[role="dialog"] pre').textContent(), "cd '.'\n./varkolin");
    await assertClean(page, problems, /\/api\/admin\/(status|health)|net::ERR_FAILED/);
    await context.close();
  });

  test('idle, the page asks nothing; after 20 s the refresh button turns amber until the next refresh', async () => {
    const { context, page, problems, requests } = await openAdmin({ clock: true });
    const button = page.locator('#refreshButton');
    const colour = () => button.evaluate((node) => getComputedStyle(node).backgroundColor);
    assert.deepEqual(requests.map((r) => r.path).sort(), ['/api/admin/health', '/api/admin/status']);
    await page.clock.runFor(5000);
    assert.equal(await button.textContent(), '🔄 Refresh Data');
    assert.equal(await colour(), 'rgb(2, 132, 199)');

    await page.clock.runFor(15000);
    assert.equal(await button.textContent(), '⚠️ Refresh Data');
    assert.equal(await colour(), 'rgb(217, 119, 6)');
    assert.equal(requests.length, 2, 'no request while idle');

    await button.click();
    await page.waitForFunction(() => document.getElementById('refreshButton').textContent === '🔄 Refresh Data');
    assert.equal(await colour(), 'rgb(2, 132, 199)');
    assert.deepEqual(requests.slice(2).map((r) => r.path).sort(),
      ['/api/admin/health', '/api/admin/status'], 'the log only for its own tab');
    await assertClean(page, problems);
    await context.close();
  });
});

// The history's expected timestamp: the fixture's local time as UTC.
const utcOf = (localText) => {
  const [date, time] = localText.split(' ');
  const [y, m, d] = date.split('-').map(Number);
  const [hh, mm] = time.split(':').map(Number);
  return new Date(y, m - 1, d, hh, mm).toISOString().slice(0, 16).replace('T', ' ');
};

describe('health history', () => {
  test('asks for 12 records and shows the newest 12 windows, oldest first, with the cell forms', async () => {
    const { context, page, problems, requests } = await openAdmin();
    await page.click('#historyButton');
    await page.locator('#historyTable').waitFor();
    const request = requests.find((r) => r.path === '/healthHistory');
    assert.equal(request.headers['x-history-records'], '12');
    assert.equal(await text(page, '#historySection h3'), '📈 Health Metrics History (10-Minute Snapshots)');
    assert.deepEqual(await texts(page, '#historyTable th'), ['Timestamp', 'Uptime', 'Solves (Pass/Fail)',
      'Avg Latency', 'Min / Max Latency', 'CPU %', 'RAM (MB)', 'Threads / Handles']);

    // The fixture holds 14 windows of the current month and one of the month
    // before: the newest 12 are the current month's windows 3 to 14.
    const rows = await page.locator('#historyTable tbody tr').evaluateAll((trs) =>
      trs.map((tr) => [...tr.cells].map((cell) => cell.textContent)));
    assert.equal(rows.length, 12);
    const windowTime = (i) => `2026-01-05 ${pad(10 + Math.floor((i - 1) / 6))}:${pad(((i - 1) % 6) * 10)}`;
    assert.deepEqual(rows.map((row) => row[0]), Array.from({ length: 12 }, (_, k) => utcOf(windowTime(k + 3))));
    assert.deepEqual(rows[1], [utcOf('2026-01-05 10:30'), '40 min', '4 pass / 0 fail', '104 ms', '-', '14.3%',
      '84 MB', '19 / 41']);
    assert.deepEqual(rows[6], [utcOf('2026-01-05 11:20'), '90 min', '9 pass / 1 fail', '109 ms', '9.5 / 99.25 ms',
      '19.3%', '89 MB', '19 / 41']);
    assert.equal(await page.locator('#historyTable tbody tr:nth-child(7) td:nth-child(3) span.good').textContent(), '9 pass');
    assert.equal(await page.locator('#historyTable tbody tr:nth-child(7) td:nth-child(3) span.bad').textContent(), '1 fail');
    assert.equal(await page.locator('#historyTable tbody tr:nth-child(2) td:nth-child(3) span.bad').count(), 0);
    assert.equal(await page.locator('#historyTable tbody tr:nth-child(1) td:first-child strong').count(), 1);

    const toggle = page.locator('#historyToggle');
    assert.equal(await toggle.textContent(), '▼ Collapse History');
    await toggle.click();
    assert.equal(await toggle.textContent(), '▲ Expand History');
    assert.equal(await page.locator('#historyTable').isVisible(), false);
    await toggle.click();
    assert.equal(await page.locator('#historyTable').isVisible(), true);
    await screenshot(page, 'admin-history');
    await assertClean(page, problems);
    await context.close();
  });

  test('a fresh server has no history yet; a failed request says so in the card', async () => {
    const { context, page, problems } = await openAdmin({ on: fresh });
    await page.click('#historyButton');
    await page.locator('#historyBody p').waitFor();
    assert.equal(await text(page, '#historyBody'), 'No health history entries recorded yet.');

    await page.route('**/healthHistory', (route) => route.abort());
    await page.click('#historyButton');
    await page.waitForFunction(() => document.getElementById('historyBody').textContent.startsWith('Error fetching'));
    assert.match(await text(page, '#historyBody'), /^Error fetching health history: .+/);
    assert.equal(await text(page, '#serverStatus'), 'ONLINE', 'the other cards keep their data');
    await assertClean(page, problems, /\/healthHistory|net::ERR_FAILED/);
    await context.close();
  });
});

describe('benchmark', () => {
  test('"🧪 Run Benchmark Test Suite" is disabled while it runs, then lists the eight cases', async () => {
    const { context, page, problems, requests } = await openAdmin();
    const button = page.locator('#benchmarkButton');
    assert.equal(await text(page, '#benchmarkCard h2'), 'Solver Benchmark Test Suite (8 Problem Types)');
    // Held until the running state has been seen.
    let release;
    const held = new Promise((resolve) => { release = resolve; });
    await page.route('**/api/admin/test', async (route) => {
      await held;
      await route.continue();
    });
    await button.click();
    assert.equal(await button.textContent(), '⏳ Running 8 Benchmark Tests...');
    assert.equal(await button.isDisabled(), true);
    release();
    await page.locator('#benchmarkTable').waitFor();
    assert.equal(await button.textContent(), '🧪 Run Benchmark Test Suite');
    assert.equal(await button.isDisabled(), false);
    const sent = requests.find((r) => r.path === '/api/admin/test');
    assert.equal(sent.method, 'POST');

    assert.deepEqual(await texts(page, '#benchmarkTable th'), ['Type', 'Description', 'Status', 'Duration', 'Details']);
    const rows = await page.locator('#benchmarkTable tbody tr').evaluateAll((trs) =>
      trs.map((tr) => [...tr.cells].map((cell) => cell.textContent)));
    assert.deepEqual(rows.map((row) => [row[0], row[1], row[2]]), [
      ['LEQ', 'Linear Equations System', 'PASS'],
      ['NLE', 'Single Nonlinear Equation', 'PASS'],
      ['NLES', 'Nonlinear System of Equations', 'PASS'],
      ['DEQ', 'Ordinary Differential Equations', 'PASS'],
      ['REG', 'Polynomial Data Regression', 'PASS'],
      ['IREG', 'Data Integration', 'PASS'],
      ['NREG', 'Nonlinear Data Regression', 'PASS'],
      ['NLP', 'Nonlinear Programming / Optimization', 'PASS'],
    ]);
    for (const row of rows) {
      assert.match(row[3], /^\d+(\.\d+)? ms$/);
      assert.match(row[4], /^Output length: \d+ chars$/);
    }
    assert.equal(await page.locator('#benchmarkTable tbody td:first-child strong').count(), 8);

    const toggle = page.locator('#benchmarkToggle');
    assert.equal(await toggle.textContent(), '▼ Collapse Results');
    await toggle.click();
    assert.equal(await toggle.textContent(), '▲ Expand Results');
    assert.equal(await page.locator('#benchmarkTable').isVisible(), false);
    await toggle.click();
    assert.equal(await page.locator('#benchmarkTable').isVisible(), true);
    await screenshot(page, 'admin-benchmark');
    await assertClean(page, problems);
    await context.close();
  });

  // The server passes all eight cases, so a failing case is answered here:
  // its details are the start of a failure page's HTML.
  test('a failed case shows its HTML details as text; a failed request shows the error', async () => {
    const { context, page, problems } = await openAdmin();
    const details = 'Failed: <div>\r\n<p style=\'color:#F44336;\'><img src=x onerror="window.__bait=1">&#9940; Execution Error</p>...';
    await page.route('**/api/admin/test', (route) => route.fulfill({
      contentType: 'application/json; charset=utf-8',
      body: JSON.stringify({ results: [{ name: 'Linear Equations System', type: 'LEQ', passed: false, durationMs: 1.25, details }] }),
    }));
    await page.click('#benchmarkButton');
    await page.locator('#benchmarkTable').waitFor();
    assert.deepEqual(await page.locator('#benchmarkTable tbody td').allTextContents(),
      ['LEQ', 'Linear Equations System', 'FAIL', '1.25 ms', details]);
    assert.equal(await page.locator('#benchmarkTable .badge.fail').count(), 1);
    assert.equal(await page.locator('#benchmarkTable img').count(), 0);

    await page.unroute('**/api/admin/test');
    await page.route('**/api/admin/test', (route) => route.fulfill({
      status: 500, body: JSON.stringify({ error: 'suite broke' }),
    }));
    await page.click('#benchmarkButton');
    await page.waitForFunction(() => document.getElementById('benchmarkBody').textContent.startsWith('Test Suite'));
    assert.equal(await text(page, '#benchmarkBody'), 'Test Suite Execution Failed: HTTP 500: suite broke');
    await assertClean(page, problems, /\/api\/admin\/test|status of 500/);
    await context.close();
  });
});

describe('logs', () => {
  test('the log comes compressed and only for its tab: on opening it, and on Refresh Data while it shows', async () => {
    const { context, page, problems, requests } = await openAdmin();
    const logRequests = () => requests.filter((r) => r.path === LOGS_TAIL).length;
    await settle(page);
    assert.equal(logRequests(), 0, 'not while the System tab shows');
    const answered = page.waitForResponse((r) => r.url().endsWith(LOGS_TAIL));
    await openLogsTab(page);
    assert.equal((await (await answered).allHeaders())['content-encoding'], 'gzip');
    assert.equal(logRequests(), 1);
    assert.equal(await text(page, '#logsCard h2'), 'Engine Server Logs & Log File Paths');
    assert.equal(await text(page, '#exePath'), '📁 Executable: ' + serverBinary());
    assert.equal(await text(page, '#logDir'), '📁 Log Directory: ' + server.logDir);
    assert.equal(await text(page, '#logTitle'), TODAY_LOG);
    assert.equal(await page.locator('#logViewer').getAttribute('data-mode'), 'plain');
    const failure = page.locator('#logViewer .line', { hasText: 'Invalid variable name' }).first();
    assert.match(await failure.textContent(), /'<img\/src\/onerror=window\.__bait=1>'/);
    assert.equal(await failure.getAttribute('class'), 'line error');
    // The answer's headers come before the page has read and drawn it; only
    // the drawing scrolls (the first load drew into a hidden panel).
    const atEnd = (v) => v.scrollHeight - v.clientHeight - v.scrollTop <= 1;
    await page.waitForFunction(atEnd, await page.$('#logViewer')).catch(() => {});
    assert.ok(await page.locator('#logViewer').evaluate(atEnd), 'the view is scrolled to the end');

    await page.click('#refreshButton');
    await settle(page);
    assert.equal(logRequests(), 2, 'Refresh Data on the Logs tab fetches the log with the rest');
    await page.click('#tabSystem');
    await page.click('#refreshButton');
    await settle(page);
    assert.equal(logRequests(), 2, 'and on the System tab leaves it');
    await openLogsTab(page);
    assert.equal(logRequests(), 3, 'opening the tab again fetches it again');
    await assertClean(page, problems);
    await context.close();
  });

  test('the log route compresses its answer for a client that takes gzip, and only for one', async () => {
    // A day's log of repetitive lines, as a busy server writes them.
    const name = 'varkolin-20251230.log';
    const lines = Array.from({ length: 3000 }, (_, i) => `2025-12-30 09:${pad(i % 60)}:00.000 [INF] --> POST /api/solve job ${i}`);
    await writeFile(path.join(fresh.logDir, name), lines.join('\n') + '\n');
    const url = fresh.url + `/api/admin/logs?file=${name}&tail=262144`;
    const get = (headers) => new Promise((resolve, reject) => {
      http.get(url, { headers, agent: false }, (response) => {
        const chunks = [];
        response.on('data', (chunk) => chunks.push(chunk));
        response.on('end', () => resolve({ headers: response.headers, body: Buffer.concat(chunks) }));
        response.on('error', reject);
      }).on('error', reject);
    });
    const plain = await get({});
    assert.equal(plain.headers['content-encoding'], undefined);
    const expected = JSON.parse(plain.body.toString('utf8'));
    assert.equal(expected.logText, lines.join('\n') + '\n');
    for (const accepted of ['gzip, deflate, br', 'gzip;q=0.5', '*']) {
      const packed = await get({ 'Accept-Encoding': accepted });
      assert.equal(packed.headers['content-encoding'], 'gzip', accepted);
      assert.match(packed.headers.vary, /Accept-Encoding/i);
      assert.ok(packed.body.length < plain.body.length / 2, `${packed.body.length} of ${plain.body.length} bytes`);
      const answer = JSON.parse(gunzipSync(packed.body).toString('utf8'));
      assert.deepEqual([answer.logText, answer.selectedFile], [expected.logText, expected.selectedFile], accepted);
    }
    for (const refused of ['identity', 'gzip;q=0', 'br']) {
      const sent = await get({ 'Accept-Encoding': refused });
      assert.equal(sent.headers['content-encoding'], undefined, refused);
      assert.equal(JSON.parse(sent.body.toString('utf8')).logText, expected.logText, refused);
    }
  });

  test('plain lines are coloured by level; the filter ignores case; A-/A+ stay between 8 and 22 px', async () => {
    const { context, page, problems, requests } = await openAdmin();
    await openLogsTab(page);
    await viewFile(page, 'varkolin-20260104.log');
    const lines = await page.locator('#logViewer .line').evaluateAll((nodes) =>
      nodes.map((node) => [node.textContent.slice(20), node.className, getComputedStyle(node).fontWeight]));
    assert.deepEqual(lines.slice(0, 7), [
      ['[INF] Varkolin Server Initializing on fixture-host for fixture-user', 'line info', '400'],
      ['[WRN] Slow answer on req-7', 'line warning', '700'],
      ['[ERR] Solve crashed on req-8', 'line error', '700'],
      ['[INF] Error count is reported here as an error line', 'line error', '700'],
      ['[DBG] A Warning inside a debug line', 'line warning', '700'],
      ['[DBG] plain debug line', 'line', '400'],
      ['[WRN] Failed on req-9 | Invalid variable name \'<img src=x onerror="window.__bait=(window.__bait||0)+1">\' in the variables names row',
        'line warning', '700'],
    ]);

    await page.fill('#logFilter', 'REQ-');
    assert.deepEqual((await texts(page, '#logViewer .line')).map((line) => line.slice(26, 37)),
      ['Slow answer', 'Solve crash', 'Failed on r']);
    await page.fill('#logFilter', 'no such text');
    assert.equal(await text(page, '#logViewer'), '[No matching log lines]');
    await page.fill('#logFilter', '');

    const font = () => page.locator('#logViewer').evaluate((node) => getComputedStyle(node).fontSize);
    assert.equal(await font(), '11.5px');
    await page.click('#fontLarger');
    assert.equal(await font(), '12px');
    // 20 steps reach 22 px from 12 px, 28 come back to 8 px; one more of each stays there.
    const press = (id, times) => page.$eval(id, (button, n) => { for (let i = 0; i < n; i++) button.click(); }, times);
    await press('#fontLarger', 19);
    assert.equal(await font(), '21.5px');
    await press('#fontLarger', 2);
    assert.equal(await font(), '22px');
    await press('#fontSmaller', 27);
    assert.equal(await font(), '8.5px');
    await press('#fontSmaller', 2);
    assert.equal(await font(), '8px');

    const asked = requests.length;
    const answered = page.waitForResponse((r) => r.url().includes('/api/admin/logs?file='));
    await page.click('#logRefresh');
    await answered;
    assert.deepEqual(requests.slice(asked).map((r) => r.path), ['/api/admin/logs?file=varkolin-20260104.log&tail=262144']);
    await assertClean(page, problems);
    await context.close();
  });

  test('a metric file is a table under the answer\'s titles, its title line dropped, rows red or green', async () => {
    const { context, page, problems } = await openAdmin();
    await openLogsTab(page);
    await viewFile(page, METRIC_FILE);
    assert.equal(await page.locator('#logViewer').getAttribute('data-mode'), 'metric');
    const headers = await texts(page, '#metricTable th');
    assert.equal(headers.length, 21);
    assert.deepEqual([headers[0], headers[2], headers[4], headers[20]], ['Timestamp', 'Pass Jobs', 'Fail Jobs', 'RL Cleanup Avg']);
    const rows = await page.locator('#metricTable tbody tr').evaluateAll((trs) =>
      trs.map((tr) => [tr.cells[0].textContent, tr.className]));
    // 14 windows and the line of markup; the title line is not a row.
    assert.equal(rows.length, 15);
    assert.deepEqual(rows.slice(0, 3), [['2026-01-05 10:00', 'good'], ['2026-01-05 10:10', 'good'], ['2026-01-05 10:20', 'bad']]);
    assert.deepEqual(rows[14], ['<img src=x onerror="window.__bait=(window.__bait||0)+1">', '']);

    await page.fill('#logFilter', '2026-01-05 11:2');
    assert.deepEqual(await texts(page, '#metricTable tbody td:first-child'), ['2026-01-05 11:20']);
    await page.fill('#logFilter', 'nothing like this');
    assert.equal(await text(page, '#logViewer'), '[No matching log lines]');
    await screenshot(page, 'admin-metric');
    await assertClean(page, problems);
    await context.close();
  });

  test('a file that is one JSON value is pretty-printed in colours; a job file of records stays lines', async () => {
    const { context, page, problems } = await openAdmin();
    await openLogsTab(page);
    await viewFile(page, 'job/job-20260102.json');
    assert.equal(await page.locator('#logViewer').getAttribute('data-mode'), 'json');
    assert.equal(await text(page, '#jsonView'), JSON.stringify({
      Timestamp: '2026-01-02 08:00:00', UserId: 1, Success: true, ProgType: 'NLP', ElapseMs: 12.5, Tags: [null, false],
      Source: '<script>window.__bait=1</script>',
    }, null, 2).replaceAll('\n', ''));
    assert.deepEqual(await texts(page, '#jsonView .key'),
      ['"Timestamp"', '"UserId"', '"Success"', '"ProgType"', '"ElapseMs"', '"Tags"', '"Source"']);
    assert.deepEqual(await texts(page, '#jsonView .number'), ['1', '12.5']);
    assert.deepEqual(await texts(page, '#jsonView .literal'), ['true', 'null', 'false']);
    assert.deepEqual(await texts(page, '#jsonView .string'),
      ['"2026-01-02 08:00:00"', '"NLP"', '"<script>window.__bait=1</script>"']);
    await page.fill('#logFilter', 'elapse');
    assert.deepEqual(await texts(page, '#jsonView .line'), ['  "ElapseMs": 12.5,']);
    await page.fill('#logFilter', '');
    await screenshot(page, 'admin-json');

    await viewFile(page, 'job/job-20260103.json');
    assert.equal(await page.locator('#logViewer').getAttribute('data-mode'), 'plain');
    const lines = await texts(page, '#logViewer .line');
    assert.equal(lines.length, 3, 'two records and the empty end of the file');
    assert.match(lines[1], /"Source":"<img src=x onerror=\\"window.__bait/);
    await assertClean(page, problems);
    await context.close();
  });

  test('the file table: newest first, one file per type by default, paths in a dialog, the viewed row marked', async () => {
    const { context, page, problems } = await openAdmin();
    await openLogsTab(page);
    assert.deepEqual(await texts(page, '#filesTable thead th'), ['Log File (Relative to Log Directory)', 'Size',
      'Last Modified 🔻 (Newest First)', 'Full System Path', 'Action']);
    const select = page.locator('#filesPerType');
    assert.equal(await select.inputValue(), '1');
    assert.deepEqual(await select.locator('option').allTextContents(), ['1', '2', '5', '10', 'All Files']);
    const listed = async () => (await page.locator('#filesBody tr').evaluateAll((trs) =>
      trs.map((tr) => [tr.cells[0].textContent, tr.cells[2].textContent])));
    const names = async () => (await listed()).map(([name]) => name);
    const assertNewestFirst = async () => {
      const times = (await listed()).map(([, time]) => time);
      assert.deepEqual(times, [...times].sort().reverse());
    };

    assert.deepEqual((await names()).sort(), [TODAY_JOB, METRIC_FILE, TODAY_LOG].sort());
    await assertNewestFirst();
    await select.selectOption('2');
    assert.deepEqual((await names()).sort(), [TODAY_ERR, TODAY_JOB, 'job/job-20260103.json', METRIC_FILE,
      `mtr/mtr-${previousMonth}.log`, TODAY_LOG].sort());
    await select.selectOption('all');
    assert.deepEqual((await names()).sort(), [BAIT_NAME, TODAY_ERR, TODAY_JOB, 'err-varkolin-20260104.log',
      'job/job-20260102.json', 'job/job-20260103.json', METRIC_FILE, `mtr/mtr-${previousMonth}.log`,
      'varkolin-20260101.log', 'varkolin-20260104.log', TODAY_LOG].sort());
    await assertNewestFirst();
    const viewing = page.locator('#filesBody tr.viewing');
    assert.equal(await viewing.count(), 1);
    assert.equal(await viewing.locator('td:first-child').textContent(), TODAY_LOG);
    assert.equal(await viewing.locator('button:text-is("Viewing")').count(), 1);

    const baitRow = page.locator('#filesBody tr').filter({ has: page.locator(`td:first-child:text-is("${BAIT_NAME}")`) });
    assert.match(await baitRow.locator('td:nth-child(2)').textContent(), /^\d+ B$/);
    await baitRow.locator('button', { hasText: '📋 Show Path' }).click();
    const dialog = page.locator('[role="dialog"]');
    await dialog.waitFor();
    assert.equal(await dialog.locator('code').textContent(), path.join(server.logDir, BAIT_NAME));
    // The button's labels are noted in the page with their times, so that a
    // slow test machine cannot miss the two seconds of "✓ Copied!".
    await dialog.locator('button', { hasText: '📋 Copy Path' }).evaluate((button) => {
      window.copyLabels = [];
      new MutationObserver(() => window.copyLabels.push([button.textContent, performance.now()]))
        .observe(button, { childList: true, characterData: true, subtree: true });
    });
    await dialog.locator('button', { hasText: '📋 Copy Path' }).click();
    await page.waitForFunction(() => window.copyLabels.length === 2);
    const labels = await page.evaluate(() => window.copyLabels);
    assert.deepEqual(labels.map(([label]) => label), ['✓ Copied!', '📋 Copy Path']);
    assert.ok(labels[1][1] - labels[0][1] >= 1990, 'the confirmation stays for 2 s');
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), path.join(server.logDir, BAIT_NAME));
    await page.keyboard.press('Escape');
    assert.equal(await dialog.count(), 0);

    await baitRow.locator('button', { hasText: '👁️ View Log' }).click();
    await page.waitForFunction((name) => document.getElementById('logTitle').textContent === name, BAIT_NAME);
    assert.equal(await text(page, '#logViewer'), 'a log file with markup in its name');
    assert.equal(await page.locator('#filesBody tr.viewing td:first-child').textContent(), BAIT_NAME);

    const toggle = page.locator('#filesToggle');
    await toggle.click();
    assert.equal(await toggle.textContent(), '▲ Expand Log Files');
    assert.equal(await page.locator('#filesTable').isVisible(), false);
    await toggle.click();
    assert.equal(await toggle.textContent(), '▼ Collapse Log Files');
    await screenshot(page, 'admin-files');
    await assertClean(page, problems);
    await context.close();
  });

  test('an empty file shows "[Empty Log File]"; a folder without logs shows "No log files found"', async () => {
    const { context, page, problems } = await openAdmin();
    await openLogsTab(page);
    await viewFile(page, 'varkolin-20260101.log');
    assert.equal(await text(page, '#logViewer'), '[Empty Log File]');

    await page.route('**/api/admin/logs*', (route) => route.fulfill({
      contentType: 'application/json', body: JSON.stringify({ logDir: '/nowhere', logText: '[Log directory not found]', selectedFile: '', isMetricLog: false, files: [] }),
    }));
    await page.click('#logRefresh');
    await page.waitForFunction(() => document.getElementById('logTitle').textContent === '[Default Log]');
    assert.equal(await text(page, '#filesBody'), 'No log files found');
    await assertClean(page, problems);
    await context.close();
  });
});

describe('a long log file', () => {
  test('the viewer loads the newest part; "Load Older Lines" puts the parts before it above, up to the first line', async () => {
    // 9,000 numbered lines, about 580 KB: three parts of 256 KiB.
    const lines = Array.from({ length: 9000 }, (_, i) => `2026-01-06 10:00:00.000 [INF] line ${i} ${'x'.repeat(i % 90)}`);
    const name = 'varkolin-20260106.log';
    const file = path.join(fresh.logDir, name);
    await writeFile(file, lines.join('\n') + '\n');
    const size = (await stat(file)).size;
    const { context, page, problems } = await openAdmin({ on: fresh });
    await openLogsTab(page);
    const answered = page.waitForResponse((r) => r.url().includes('/api/admin/logs?file='));
    await viewFile(page, name);
    // What travels is the part, not the file.
    assert.ok((await (await answered).body()).length < 270000);
    const shown = () => page.locator('#logViewer .line').allTextContents();
    const first = await shown();
    assert.ok(first.length < lines.length / 2, `${first.length} lines shown`);
    // (The file's last line feed ends in an empty line, as the viewer always showed.)
    const all = [...lines, ''];
    assert.deepEqual(first, all.slice(-first.length), 'whole lines, the newest ones');
    assert.equal(await text(page, '#logPart'), `Showing the newest 256.0 KB of ${(size / 1024).toFixed(1)} KB`);
    const older = page.locator('#logOlder');
    for (let count = first.length, parts = 1; await older.isVisible(); parts++) {
      assert.ok(parts < 10, 'the parts reach the first line');
      await older.click();
      await page.waitForFunction((n) => document.querySelectorAll('#logViewer .line').length > n, count);
      count = (await shown()).length;
    }
    assert.deepEqual(await shown(), all);
    assert.equal(await text(page, '#logPart'), '');
    await assertClean(page, problems);
    await context.close();
  });

  test('a part of more short lines than a call takes arguments is shown whole, and so are all parts after "Load Older Lines"', async () => {
    // 140,000 lines of two bytes: the newest 256 KiB part alone holds 131,072.
    const count = 140000;
    const name = 'varkolin-20260107.log';
    await writeFile(path.join(fresh.logDir, name), 'x\n'.repeat(count));
    const { context, page, problems } = await openAdmin({ on: fresh });
    await openLogsTab(page);
    const answered = page.waitForResponse((r) => r.url().includes('/api/admin/logs?file='));
    await viewFile(page, name);
    await answered;
    const lineCount = () => page.evaluate(() => document.querySelectorAll('#logViewer .line').length);
    await page.waitForFunction(() => document.querySelectorAll('#logViewer .line').length > 0);
    // Each part ends in the empty line after the file's last line feed.
    const newest = 256 * 1024 / 2 + 1;
    assert.equal(await lineCount(), newest);
    const older = page.waitForResponse((r) => r.url().includes('/api/admin/logs?file='));
    await page.click('#logOlder');
    await older;
    await page.waitForFunction((n) => document.querySelectorAll('#logViewer .line').length > n, newest);
    assert.equal(await lineCount(), count + 1);
    await assertClean(page, problems);
    await context.close();
  });
});

describe('accessibility', () => {
  const AXE = path.join(repoRoot, 'node_modules/axe-core/axe.min.js');
  const serious = async (page) => {
    if (!await page.evaluate(() => typeof globalThis.axe === 'object')) await page.addScriptTag({ path: AXE });
    // label-content-name-mismatch is among axe's experimental rules, off by default.
    return page.evaluate(async () => (await globalThis.axe.run(document, {
      rules: { 'label-content-name-mismatch': { enabled: true } },
    })).violations
      .filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .map((v) => `${v.id}: ${v.nodes.slice(0, 3).map((n) => n.target.join(' ')).join(', ')}`));
  };

  test('a history with failures, the log tools and the control guide pass axe-core', async () => {
    const { context, page, problems } = await openAdmin();
    await page.click('#historyButton');
    await page.locator('#historyTable span.bad').first().waitFor();
    assert.deepEqual(await serious(page), [], 'system tab with its history');
    await openLogsTab(page);
    assert.deepEqual(await serious(page), [], 'logs tab');
    await page.click('#guideButton');
    await page.locator('[role="dialog"] button.primary').waitFor();
    assert.deepEqual(await serious(page), [], 'control guide');
    await page.keyboard.press('Escape');
    assert.deepEqual(problems, []);
    await context.close();
  });
});

describe('control guide', () => {
  test('tells how to stop the server and gives the start commands for this port', async () => {
    const { context, page, problems } = await openAdmin();
    await page.click('#guideButton');
    const dialog = page.locator('[role="dialog"]');
    await dialog.waitFor();
    assert.equal(await dialog.locator('h2').textContent(), '📖 Engine Server Execution & Control Guide');
    assert.match(await dialog.textContent(), /press q or Ctrl\+C/i);
    const port = new URL(server.url).port;
    const commands = `cd '${path.dirname(serverBinary())}'\n./varkolin ${port}`;
    assert.equal(await dialog.locator('pre').textContent(), commands);
    await dialog.locator('button', { hasText: '📋 Copy Commands' }).click();
    await page.waitForFunction((expected) => navigator.clipboard.readText().then((t) => t === expected), commands);
    await screenshot(page, 'admin-guide');
    await page.keyboard.press('Escape');
    assert.equal(await dialog.count(), 0);
    await assertClean(page, problems);
    await context.close();
  });
});
