// The time a user waits between the server's answer and the drawn report:
// the page reads the answer's text, parses it, draws the report and paints
// the next frame. Each program is solved by the page itself (the Solve
// button), so the path timed is the page's own; the server's solve is
// printed beside it but not counted. Rows: median of `rounds` (default 3).
// With VARKOLIN_OLD_BIN, a second server (another build, and with it the
// page it embeds) answers the same programs, its rounds interleaved with
// the first's, and the ratio new / old is printed; each side also prints the
// longest task the page ran in its rounds.
//   VARKOLIN_BIN=build/release/server/varkolin [VARKOLIN_OLD_BIN=...] \
//     node bench/web_render/render.mjs [rounds]
import { launchChromium, newContext } from '../../tests/browser/support/browser.mjs';
import { startServer } from '../../tests/browser/support/server.mjs';
import {
  fitProgram, integrateProgram, mlinfitProgram, nlinfitProgram, noisyLineTable, polyfitProgram,
} from '../../tests/browser/support/longTables.mjs';

const ROWS = [50000, 200000, 1500000];
// The optimisation takes at most 100,000 rows. The noisy line's rows are
// short enough for 1.5 million to fit the largest body the server takes.
const KINDS = [
  ['polyfit', polyfitProgram, ROWS],
  ['polyfit, noisy', (n) => noisyLineTable(n) + '\npolyfit x, y, 1', ROWS],
  ['nlinfit', nlinfitProgram, ROWS],
  ['mlinfit', mlinfitProgram, ROWS],
  ['fit:', fitProgram, [50000, 100000]],
  ['integrate', integrateProgram, ROWS],
];
const rounds = Number(process.argv[2]) || 3;

// Notes when each solve is sent, and when its answer's text has been read:
// the moment the page has the answer in hand; and the longest task since.
function recordAnswers() {
  window.vkLongestTask = 0;
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) window.vkLongestTask = Math.max(window.vkLongestTask, entry.duration);
  }).observe({ type: 'longtask' });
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
    window.vkLongestTask = 0;
    document.querySelector('#editor .CodeMirror').CodeMirror.setValue(text);
  }, program);
  await page.click('#solveButton');
  // The report in the page and one frame painted after it.
  return page.evaluate(() => new Promise((resolve, reject) => {
    const done = () => requestAnimationFrame(() => requestAnimationFrame(() => {
      const message = document.getElementById('messagePanel');
      if (!message.hidden && /error/i.test(message.textContent)) reject(new Error(message.textContent));
      else {
        resolve({
          drawnMs: performance.now() - window.vkAnsweredAt,
          serverMs: window.vkAnsweredAt - window.vkSentAt,
          longestMs: window.vkLongestTask,
        });
      }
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

// One side: a server and its page, measured over the rounds.
async function openSide(browser, server) {
  const context = await newContext(browser, { viewport: { width: 1280, height: 800 } });
  await context.addInitScript(recordAnswers);
  const page = await context.newPage();
  await page.goto(server.url + '/');
  await page.waitForSelector('#editor .CodeMirror');
  return { context, page, drawn: [], solved: [], longest: 0 };
}

const servers = [await startServer()];
if (process.env.VARKOLIN_OLD_BIN) servers.push(await startServer({ binary: process.env.VARKOLIN_OLD_BIN }));
const stopAll = () => Promise.all(servers.map((server) => server.stop()));
// Stopped early, the servers are stopped too rather than left running.
for (const signal of ['SIGINT', 'SIGTERM']) {
  process.once(signal, () => stopAll().finally(() => process.exit(1)));
}
const names = servers.length > 1 ? ['new', 'old'] : [''];
const browser = await launchChromium();
try {
  const heads = names.flatMap((name) => [`answer to drawn ${name} (ms)`, `longest task ${name} (ms)`]);
  console.log(['kind', 'rows', ...heads, ...(names.length > 1 ? ['drawn new / old'] : []), 'server solve (ms)'].join('\t'));
  for (const [kind, make, sizes] of KINDS) {
    for (const rows of sizes) {
      const program = make(rows);
      const sides = [];
      try {
        for (const server of servers) sides.push(await openSide(browser, server));
        for (let round = 0; round < rounds; round++) {
          for (const side of sides) {
            // A new text each round, so that the page asks the server again
            // rather than answering from its cache.
            const times = await drawOnce(side.page, program + '\n# round ' + round);
            side.drawn.push(times.drawnMs);
            side.solved.push(times.serverMs);
            side.longest = Math.max(side.longest, times.longestMs);
          }
        }
        const cells = sides.flatMap((side) => [median(side.drawn).toFixed(0), side.longest.toFixed(0)]);
        const ratio = sides.length > 1 ? [(median(sides[0].drawn) / median(sides[1].drawn)).toFixed(2)] : [];
        console.log([kind, rows, ...cells, ...ratio, median(sides[0].solved).toFixed(0)].join('\t'));
      } catch (error) {
        // A page that shows an error instead of the report: its words.
        console.log([kind, rows, 'failed: ' + String(error.message ?? error).split('\n')[0]].join('\t'));
      }
      for (const side of sides) await side.context.close();
    }
  }
} finally {
  await browser.close();
  for (const stopped of await stopAll()) {
    if (stopped.code !== 0) console.error(`server stopped with ${stopped.code ?? stopped.signal}`);
  }
}
