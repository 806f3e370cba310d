// The time a user waits between the server's answer and the drawn report:
// the page reads the answer's text, parses it, draws the report and paints
// the next frame. Each program is solved by the page itself (the Solve
// button), so the path timed is the page's own; the server's solve is
// printed beside it but not counted. Rows: median of `rounds` (default 3).
//   VARKOLIN_BIN=build/release/server/varkolin node bench/web_render/render.mjs [rounds]
import { launchChromium, newContext } from '../../tests/browser/support/browser.mjs';
import { startServer } from '../../tests/browser/support/server.mjs';
import {
  fitProgram, integrateProgram, mlinfitProgram, nlinfitProgram, polyfitProgram,
} from '../../tests/browser/support/longTables.mjs';

const ROWS = [50000, 100000, 200000];
// The optimisation takes at most 100,000 rows.
const KINDS = [
  ['polyfit', polyfitProgram, ROWS],
  ['nlinfit', nlinfitProgram, ROWS],
  ['mlinfit', mlinfitProgram, ROWS],
  ['fit:', fitProgram, [50000, 100000]],
  ['integrate', integrateProgram, ROWS],
];
const rounds = Number(process.argv[2]) || 3;

// Notes when each solve is sent, and when its answer's text has been read:
// the moment the page has the answer in hand.
function recordAnswers() {
  const send = window.fetch;
  window.fetch = function fetch(resource, init) {
    if (String(resource).endsWith('/api/solve')) window.vkSentAt = performance.now();
    return send.call(this, resource, init);
  };
  const read = Response.prototype.text;
  Response.prototype.text = async function text() {
    const value = await read.call(this);
    if (this.url.endsWith('/api/solve')) window.vkAnsweredAt = performance.now();
    return value;
  };
}

async function drawOnce(page, program) {
  await page.evaluate((text) => {
    document.querySelector('#reportPanel .vk-report')?.classList.add('vk-bench-old');
    window.vkAnsweredAt = null;
    window.vkSentAt = null;
    document.querySelector('#editor .CodeMirror').CodeMirror.setValue(text);
  }, program);
  await page.click('#solveButton');
  // The report in the page and one frame painted after it.
  return page.evaluate(() => new Promise((resolve, reject) => {
    const done = () => requestAnimationFrame(() => requestAnimationFrame(() => {
      const message = document.getElementById('messagePanel');
      if (!message.hidden && /error/i.test(message.textContent)) reject(new Error(message.textContent));
      else resolve({ drawnMs: performance.now() - window.vkAnsweredAt, serverMs: window.vkAnsweredAt - window.vkSentAt });
    }));
    const shown = () => document.querySelector('#reportPanel:not([hidden]) .vk-report:not(.vk-bench-old)')
      || /error/i.test(document.getElementById('messagePanel').textContent);
    if (shown()) return done();
    new MutationObserver((changes, observer) => {
      if (!shown()) return;
      observer.disconnect();
      done();
    }).observe(document.body, { childList: true, subtree: true, characterData: true });
  }));
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const server = await startServer();
// Stopped early, the server is stopped too rather than left running.
for (const signal of ['SIGINT', 'SIGTERM']) {
  process.once(signal, () => server.stop().finally(() => process.exit(1)));
}
const browser = await launchChromium();
try {
  console.log(['kind', 'rows', 'answer to drawn report (ms)', 'server solve (ms)'].join('\t'));
  for (const [kind, make, sizes] of KINDS) {
    for (const rows of sizes) {
      const program = make(rows);
      const context = await newContext(browser, { viewport: { width: 1280, height: 800 } });
      await context.addInitScript(recordAnswers);
      const page = await context.newPage();
      await page.goto(server.url + '/');
      await page.waitForSelector('#editor .CodeMirror');
      const drawn = [];
      const solved = [];
      try {
        for (let round = 0; round < rounds; round++) {
          // A new text each round, so that the page asks the server again
          // rather than answering from its cache.
          const times = await drawOnce(page, program + '\n# round ' + round);
          drawn.push(times.drawnMs);
          solved.push(times.serverMs);
        }
        console.log([kind, rows, median(drawn).toFixed(0), median(solved).toFixed(0)].join('\t'));
      } catch (error) {
        // A page that shows an error instead of the report: its words.
        console.log([kind, rows, 'failed: ' + String(error.message ?? error).split('\n')[0], ''].join('\t'));
      }
      await context.close();
    }
  }
} finally {
  await browser.close();
  const stopped = await server.stop();
  if (stopped.code !== 0) console.error(`server stopped with ${stopped.code ?? stopped.signal}`);
}
