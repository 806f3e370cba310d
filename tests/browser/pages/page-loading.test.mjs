// The built-in files as a browser and a plain client fetch them, against the
// real server: compressed where the client takes it, with validators, so that
// a reload asks and gets short 304s; and the pages' symbol font.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { gunzipSync } from 'node:zlib';
import { launchChromium, newContext, startTogether, useServer, watchPage } from '../support/browser.mjs';
import { repoRoot } from '../support/server.mjs';

let server;
let browser;
before(async () => {
  [server, browser] = await startTogether(useServer(), launchChromium());
});
after(async () => {
  await browser?.close();
  await server?.stop();
});

// What the whole workbench sent before its files were compressed and
// validated; a first load is to cost less than half of it.
const UNCOMPRESSED_PAGE_BYTES = 743000;
const WARM_RELOAD_BYTES = 20000;

// One request on a connection of its own, with its headers and raw body.
function fetchRaw(path, { method = 'GET', headers = {} } = {}) {
  return new Promise((resolve, reject) => {
    const sent = http.request(server.url + path, { method, headers, agent: false }, (response) => {
      const chunks = [];
      response.on('data', (chunk) => chunks.push(chunk));
      response.on('end', () => resolve({ status: response.statusCode, headers: response.headers, body: Buffer.concat(chunks) }));
      response.on('error', reject);
    });
    sent.on('error', reject);
    sent.end();
  });
}

// Loads the page with `navigate` and answers every response of that load with
// the bytes it took on the wire (headers included), once each has ended.
async function loadAndCount(page, cdp, navigate) {
  const rows = new Map();
  let open = 0;
  let allEnded = () => {};
  const ended = (id, bytes) => {
    const row = rows.get(id);
    if (!row || row.done) return;
    Object.assign(row, { bytes, done: true });
    if (--open === 0) allEnded();
  };
  const onSent = (e) => {
    if (rows.has(e.requestId)) return;
    rows.set(e.requestId, { url: e.request.url, done: false });
    open++;
  };
  const onResponse = (e) => Object.assign(rows.get(e.requestId) ?? {}, {
    status: e.response.status,
    headers: Object.fromEntries(Object.entries(e.response.headers).map(([k, v]) => [k.toLowerCase(), v])),
  });
  const onExtra = (e) => Object.assign(rows.get(e.requestId) ?? {}, { wireStatus: e.statusCode });
  const onFinished = (e) => ended(e.requestId, e.encodedDataLength);
  const onFailed = (e) => ended(e.requestId, 0);
  cdp.on('Network.requestWillBeSent', onSent);
  cdp.on('Network.responseReceived', onResponse);
  cdp.on('Network.responseReceivedExtraInfo', onExtra);
  cdp.on('Network.loadingFinished', onFinished);
  cdp.on('Network.loadingFailed', onFailed);
  await navigate();
  await page.waitForSelector('#editor .CodeMirror');
  if (open > 0) await new Promise((resolve) => { allEnded = resolve; });
  for (const [name, handler] of [['requestWillBeSent', onSent], ['responseReceived', onResponse],
    ['responseReceivedExtraInfo', onExtra], ['loadingFinished', onFinished], ['loadingFailed', onFailed]]) {
    cdp.off('Network.' + name, handler);
  }
  const list = [...rows.values()].map((row) => ({ ...row, path: new URL(row.url).pathname }));
  return { list, bytes: list.reduce((sum, row) => sum + row.bytes, 0) };
}

describe('loading the workbench', () => {
  test('a first load is compressed and validated; a reload asks with the validators and moves little', async () => {
    const context = await newContext(browser);
    const page = await context.newPage();
    const problems = watchPage(page);
    const cdp = await context.newCDPSession(page);
    await cdp.send('Network.enable');

    const first = await loadAndCount(page, cdp, () => page.goto(server.url + '/'));
    const files = first.list.filter((row) => /\.(js|css)$/.test(row.path));
    assert.ok(files.length >= 20, 'the page loads its scripts and styles: ' + files.map((r) => r.path).join(' '));
    for (const row of files) {
      assert.equal(row.status, 200, row.path);
      assert.equal(row.headers['content-encoding'], 'gzip', row.path);
      assert.match(row.headers.etag ?? '', /^"[0-9a-f]{32}-gz"$/, row.path);
      assert.equal(row.headers['cache-control'], 'no-cache', row.path);
      assert.equal(row.headers.vary, 'Accept-Encoding', row.path);
    }
    assert.ok(first.bytes < UNCOMPRESSED_PAGE_BYTES / 2, `first load took ${first.bytes} bytes`);
    // The main page too, though it is made when asked (its user and host filled in).
    const main = first.list.find((row) => row.path === '/');
    assert.equal(main.status, 200);
    assert.equal(main.headers['content-encoding'], 'gzip');
    assert.match(main.headers.etag ?? '', /^"d[0-9a-f]{16}-gz"$/);
    assert.equal(main.headers['cache-control'], 'no-cache');
    assert.equal(main.headers.vary, 'Accept-Encoding');

    const warm = await loadAndCount(page, cdp, () => page.reload());
    for (const row of warm.list.filter((r) => /\.(js|css)$/.test(r.path) || r.path === '/')) {
      // Asked again (the files' names do not change with the program) and
      // answered from the browser's copy.
      assert.equal(row.wireStatus ?? row.status, 304, row.path);
    }
    assert.ok(warm.bytes < WARM_RELOAD_BYTES, `the reload took ${warm.bytes} bytes`);
    console.log(`workbench transfer: first load ${first.bytes} bytes, reload ${warm.bytes} bytes`);
    assert.deepEqual(problems, []);
    await context.close();
  });
});

describe('serving a built-in file', () => {
  test('gzip only where the client takes it, the same bytes either way, HEAD as GET without the body', async () => {
    const plain = await fetchRaw('/report_vkDEQ.min.js');
    assert.equal(plain.status, 200);
    assert.equal(plain.headers['content-encoding'], undefined);
    assert.equal(plain.headers['content-type'], 'text/javascript');
    assert.match(plain.headers.etag, /^"[0-9a-f]{32}"$/);
    assert.equal(Number(plain.headers['content-length']), plain.body.length);

    const cases = [
      ['gzip, deflate, br', true],
      ['GZIP', true],
      ['deflate;q=1, gzip;q=0.5', true],
      ['x-gzip', true],
      ['*', true],
      ['gzip;q=0', false],
      ['gzip;q=0.000, *', false],
      ['*;q=0', false],
      ['br', false],
      ['identity', false],
    ];
    for (const [accept, compressed] of cases) {
      const answer = await fetchRaw('/report_vkDEQ.min.js', { headers: { 'Accept-Encoding': accept } });
      assert.equal(answer.status, 200, accept);
      assert.equal(answer.headers['content-encoding'], compressed ? 'gzip' : undefined, accept);
      assert.equal(answer.headers.vary, 'Accept-Encoding', accept);
      assert.ok((compressed ? gunzipSync(answer.body) : answer.body).equals(plain.body), accept);
      if (compressed) assert.ok(answer.body.length < plain.body.length / 2, accept);
    }

    // The main page, made when asked: the same bytes compressed or not, each
    // form with its validator, and a 304 for the copy the client holds.
    for (const page of ['/', '/solver.html']) {
      const main = await fetchRaw(page);
      const packed = await fetchRaw(page, { headers: { 'Accept-Encoding': 'gzip' } });
      assert.equal(main.headers['content-type'], 'text/html; charset=utf-8', page);
      assert.equal(main.headers['content-encoding'], undefined, page);
      assert.equal(packed.headers['content-encoding'], 'gzip', page);
      assert.ok(gunzipSync(packed.body).equals(main.body), page);
      assert.ok(packed.body.length < main.body.length / 2, page);
      assert.equal(packed.headers.etag, main.headers.etag.slice(0, -1) + '-gz"', page);
      for (const [etag, accept] of [[main.headers.etag, 'identity'], [packed.headers.etag, 'gzip']]) {
        const again = await fetchRaw(page, { headers: { 'If-None-Match': etag, 'Accept-Encoding': accept } });
        assert.equal(again.status, 304, `${page} ${accept}`);
        assert.equal(again.body.length, 0);
      }
    }

    for (const accept of ['gzip', 'identity']) {
      const get = await fetchRaw('/codemirror.css', { headers: { 'Accept-Encoding': accept } });
      const head = await fetchRaw('/codemirror.css', { method: 'HEAD', headers: { 'Accept-Encoding': accept } });
      assert.equal(head.status, 200);
      assert.equal(head.body.length, 0);
      for (const name of ['content-type', 'content-length', 'content-encoding', 'etag', 'cache-control', 'vary']) {
        assert.equal(head.headers[name], get.headers[name], `${accept}: ${name}`);
      }
    }
  });

  test('If-None-Match with the current tag answers 304 without a body; any other tag gets the file', async () => {
    const gz = await fetchRaw('/solver.min.js', { headers: { 'Accept-Encoding': 'gzip' } });
    const plain = await fetchRaw('/solver.min.js');
    assert.notEqual(gz.headers.etag, plain.headers.etag, 'the two forms are told apart');
    const cases = [
      [gz.headers.etag, 'gzip', 304],
      ['W/' + gz.headers.etag, 'gzip', 304],
      ['"other", ' + gz.headers.etag, 'gzip', 304],
      ['*', 'gzip', 304],
      [plain.headers.etag, 'identity', 304],
      [plain.headers.etag, 'gzip', 200],
      ['"0123"', 'gzip', 200],
    ];
    for (const [tag, accept, status] of cases) {
      const answer = await fetchRaw('/solver.min.js', { headers: { 'If-None-Match': tag, 'Accept-Encoding': accept } });
      assert.equal(answer.status, status, `${tag} ${accept}`);
      if (status === 304) {
        assert.equal(answer.body.length, 0);
        assert.equal(answer.headers['content-length'], undefined, 'a 304 claims no length');
        assert.equal(answer.headers.etag, accept === 'gzip' ? gz.headers.etag : plain.headers.etag);
        assert.equal(answer.headers['cache-control'], 'no-cache');
      }
    }
  });
});

describe('the pages\' symbol font', () => {
  // The pictographs are drawn from the font the page ships, not left to
  // whatever fonts the machine has: its face loads and draws the glyph in
  // colour.
  for (const [pageName, path, symbol] of [['admin page', '/admin.html', '\u{1F504}'], ['workbench', '/', '\u26D4']]) {
    test(`${pageName}: "${symbol}" comes from the shipped font`, async () => {
      const context = await newContext(browser);
      const page = await context.newPage();
      const problems = watchPage(page);
      await page.goto(server.url + path);
      const drawn = await page.evaluate(async (text) => {
        const faces = await document.fonts.load('48px "Varkolin Symbols"', text);
        const canvas = document.createElement('canvas');
        canvas.width = 64;
        canvas.height = 64;
        const g = canvas.getContext('2d');
        g.font = '48px "Varkolin Symbols"';
        g.textBaseline = 'top';
        g.fillStyle = '#000';
        g.fillText(text, 4, 4);
        const pixels = g.getImageData(0, 0, 64, 64).data;
        let coloured = 0;
        for (let i = 0; i < pixels.length; i += 4) {
          const [r, gr, b, a] = pixels.slice(i, i + 4);
          if (a > 200 && Math.max(r, gr, b) - Math.min(r, gr, b) > 40) coloured++;
        }
        return { statuses: faces.map((face) => face.status), check: document.fonts.check('48px "Varkolin Symbols"', text), coloured };
      }, symbol);
      assert.deepEqual(drawn.statuses, ['loaded']);
      assert.ok(drawn.check);
      // A missing glyph is an outlined box in the text colour (black here).
      assert.ok(drawn.coloured > 200, `coloured pixels: ${drawn.coloured}`);
      assert.deepEqual(problems, []);
      await context.close();
    });
  }
});

describe('the README\'s requests without the page', () => {
  // The curl commands of the README's usage section, run as written against
  // this server: each answers the program's report; curl's plain
  // --data-binary sends a form without the field and is told so.
  const CURL = ['/usr/bin/curl', '/bin/curl'].find((file) => existsSync(file));
  test('a text/plain body and the form field "program" both solve', { skip: CURL ? false : 'curl is not installed' }, async () => {
    const readme = await readFile(path.join(repoRoot, 'README.md'), 'utf8');
    const usage = readme.slice(0, readme.indexOf('\n## '));
    const commands = [...usage.matchAll(/^curl .*$/gm)].map(([line]) => line);
    assert.equal(commands.length, 2, commands.join('\n'));
    const folder = await mkdtemp(path.join(os.tmpdir(), 'vk-readme-'));
    const run = (command) => new Promise((resolve, reject) => {
      execFile('/bin/sh', ['-c', command.replace('http://127.0.0.1:20208', server.url) + ' -s'], { cwd: folder },
        (error, stdout) => (error ? reject(error) : resolve(stdout)));
    });
    try {
      await writeFile(path.join(folder, 'program.txt'), 'x + y = 3\nx - y = 1\n');
      for (const command of commands) {
        assert.deepEqual(JSON.parse(await run(command)).calculated_vals, { x: 2, y: 1 }, command);
      }
      assert.deepEqual(JSON.parse(await run('curl --data-binary @program.txt http://127.0.0.1:20208/api/solve')),
        { status: 'Error', output: 'Program content is empty.' });
    } finally {
      await rm(folder, { recursive: true, force: true });
    }
  });
});
