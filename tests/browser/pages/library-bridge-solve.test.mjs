// Inside a desktop host the workbench's Solve goes to the host through the
// bridge, never to the server, and the host's answer is shown like the
// server's.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { settle } from '../support/browser.mjs';
import { LEQ, openWorkbench, panels, setText, useWorkbenchBrowser } from '../support/workbench.mjs';

useWorkbenchBrowser();

test('Solve inside a host posts "solve" to the host and shows its answer', async () => {
  const { context, page, solves } = await openWorkbench({
    seed: () => {
      window.hostInbox = [];
      window.postWebMessage = (text) => {
        window.hostInbox.push(JSON.parse(text));
        setTimeout(() => window.postMessage(JSON.stringify({ error: 'Answered by the <b>host</b>' }), '*'), 0);
      };
    },
  });
  assert.equal(await page.evaluate(() => window.TessamarBridge.hasHost), true);
  await setText(page, LEQ);
  await page.keyboard.press('F9');
  await page.waitForFunction(() => document.getElementById('messagePanel').textContent.includes('Answered by'));
  await settle(page);
  assert.deepEqual(await page.evaluate(() => window.hostInbox), [{ action: 'solve', program: LEQ }]);
  assert.deepEqual(solves, []);
  const { message } = await panels(page);
  assert.ok(message.includes('Answered by the <b>host</b>'), message);
  await context.close();
});
