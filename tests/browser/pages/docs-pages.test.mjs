// The manual and the setup guide in real Chromium against the real server:
// every example of the manual solves as the kind of program it shows, every
// local link of the three pages leads somewhere, and the service unit of the
// setup guide holds what systemd needs to run and restart the server.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { launchChromium, newContext, screenshot, startTogether, useServer, watchPage } from '../support/browser.mjs';
import { loadFunctionNames } from '../support/functionNames.mjs';

let server;
let browser;

before(async () => {
  [server, browser] = await startTogether(useServer(), launchChromium());
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

async function openPage(path) {
  const context = await newContext(browser, { viewport: { width: 1280, height: 900 } });
  const page = await context.newPage();
  const problems = watchPage(page);
  const response = await page.goto(server.url + path);
  assert.equal(response.status(), 200, path);
  return { context, page, problems };
}

// Every report kind the manual teaches, by the "ProgType" its report carries.
const REPORT_KINDS = ['LEQ', 'NLE0', 'NLE1', 'NLES', 'DEQ', 'PREG', 'MLREG', 'NLREG', 'IREG', 'NLP'];
// The browser's program types that belong to each report kind.
const CLIENT_TYPES = {
  LEQ: [0], NLE0: [2], NLE1: [4], NLES: [6], DEQ: [8], PREG: [10, 12], MLREG: [14], NLREG: [16], IREG: [18], NLP: [37],
};

describe('manual examples', () => {
  test('every example, sent as the page shows it, is solved as the kind of program it is about', async () => {
    const { context, page, problems } = await openPage('/man.html');
    await screenshot(page, 'docs-manual');
    // Posted from the page itself, so the text is exactly what a reader copies.
    const answers = await page.evaluate(async () => {
      const results = [];
      for (const example of document.querySelectorAll('.vk-example')) {
        const title = example.previousElementSibling?.textContent;
        const response = await fetch('/api/solve', {
          method: 'POST', headers: { 'Content-Type': 'text/plain' }, body: example.textContent,
        });
        results.push({ kind: example.dataset.report, title, status: response.status, text: await response.text() });
      }
      return results;
    });
    assert.ok(answers.length > 0, 'the manual shows examples');
    for (const answer of answers) {
      const label = `${answer.title} (${answer.kind})`;
      assert.equal(answer.status, 200, label);
      assert.match(answer.text, /^\s*\{\s*"VKVer"/, `${label} answered no report: ${answer.text.slice(0, 300)}`);
      const report = JSON.parse(answer.text);
      assert.equal(report.ProgType, answer.kind, label);
      assert.equal(report.ErrorsCount, 0, `${label}: ${report.ErrorMessage}`);
    }
    assert.deepEqual([...new Set(answers.map((a) => a.kind))].sort(), [...REPORT_KINDS].sort());
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('every example passes the workbench\'s own check, which names the same kind', async () => {
    const { context, page } = await openPage('/man.html');
    const examples = await page.$$eval('.vk-example', (all) => all.map((example) => ({
      kind: example.dataset.report, title: example.previousElementSibling?.textContent, text: example.textContent,
    })));
    await page.goto(server.url + '/');
    await page.waitForFunction(() => typeof AnalyzeProgram === 'function');
    // The workbench trims the editor text before it checks and sends it.
    const checked = await page.evaluate((texts) => texts.map((text) => {
      const [messages, clientType] = AnalyzeProgram(text.trim());
      return { clientType, errors: messages.filter((m) => m.isError).map((m) => m.msgText) };
    }), examples.map((example) => example.text));
    examples.forEach((example, i) => {
      const label = `${example.title} (${example.kind})`;
      assert.deepEqual(checked[i].errors, [], label);
      assert.ok(CLIENT_TYPES[example.kind].includes(checked[i].clientType), `${label}: ${checked[i].clientType}`);
    });
    await context.close();
  });

  test('the function section names each of the language\'s functions', async () => {
    const { context, page } = await openPage('/man.html');
    const text = await page.$eval('#functions', (heading) => {
      let all = '';
      for (let node = heading.nextElementSibling; node && node.tagName !== 'H2'; node = node.nextElementSibling) {
        all += node.textContent + '\n';
      }
      return all;
    });
    const named = new Set(text.match(/\b[a-z][a-z0-9]*(?=\()/g));
    // The list the build writes from the opcode table, so a function added to
    // the language and left out of the manual shows here.
    const { FUNCTION_NAMES } = await loadFunctionNames();
    assert.equal(FUNCTION_NAMES.length, 42);
    assert.deepEqual([...named].sort(), [...FUNCTION_NAMES].sort());
    await context.close();
  });
});

describe('links', () => {
  for (const path of ['/man.html', '/setup.html', '/']) {
    test(`every local link of ${path} answers 200 and every anchor has its target`, async () => {
      const { context, page, problems } = await openPage(path);
      const found = await page.evaluate(() => ({
        links: [...document.querySelectorAll('a[href]')].map((a) => ({ raw: a.getAttribute('href'), url: a.href })),
        ids: [...document.querySelectorAll('[id]')].map((e) => e.id),
        loaded: [...document.querySelectorAll('[src], link[href]')].map((e) => e.src || e.href),
      }));
      const origin = new URL(server.url).origin;
      for (const url of found.loaded) assert.equal(new URL(url).origin, origin, `${url} is loaded from elsewhere`);
      const ids = new Set(found.ids);
      for (const { raw, url } of found.links) {
        const target = new URL(url);
        if (target.origin !== origin) continue;
        if (target.hash && target.pathname === new URL(page.url()).pathname) {
          assert.ok(ids.has(decodeURIComponent(target.hash.slice(1))), `${raw} has no target`);
          continue;
        }
        const response = await page.request.get(target.origin + target.pathname + target.search);
        assert.equal(response.status(), 200, raw);
      }
      if (path !== '/') assert.ok(found.links.some((link) => link.raw === '/'), 'a link back to the workbench');
      assert.deepEqual(problems, []);
      await context.close();
    });
  }
});

describe('setup guide', () => {
  test('the unit file runs the binary as a notifying service that systemd restarts', async () => {
    const { context, page } = await openPage('/setup.html');
    await screenshot(page, 'docs-setup');
    const unit = await page.$eval('#unit-file', (pre) => pre.textContent);
    // Section name -> its key=value lines, as systemd reads them (comments skipped).
    const sections = new Map();
    let current = null;
    for (const line of unit.split('\n').map((l) => l.trim())) {
      if (line === '' || line.startsWith('#')) continue;
      const header = /^\[(\w+)\]$/.exec(line);
      if (header) {
        current = header[1];
        sections.set(current, []);
        continue;
      }
      assert.ok(current, `${line} stands outside any section`);
      assert.match(line, /^[A-Za-z]+=/, line);
      sections.get(current).push(line);
    }
    const service = sections.get('Service') ?? [];
    assert.ok(service.includes('Type=notify'), 'Type=notify');
    assert.ok(service.includes('Restart=always'), 'Restart=always');
    const exec = service.filter((line) => line.startsWith('ExecStart='));
    assert.equal(exec.length, 1);
    assert.match(exec[0], /^ExecStart=\S*\/varkolin$/, 'ExecStart starts the binary itself');
    assert.ok(service.some((line) => /^Environment=VK_SRVR_LOG_DIR=\S+$/.test(line)), 'the log folder');
    // Without an install target "enable" has nothing to hook the unit to.
    assert.ok((sections.get('Install') ?? []).includes('WantedBy=default.target'));
    const text = await page.textContent('main');
    for (const command of ['systemctl --user daemon-reload', 'systemctl --user enable --now varkolin',
      'loginctl enable-linger', 'systemctl --user status varkolin', 'curl http://127.0.0.1:20208/ping',
      'systemctl --user disable --now varkolin']) {
      assert.ok(text.includes(command), command);
    }
    await context.close();
  });
});
