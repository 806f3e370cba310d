// The program library in real Chromium against the real server: File > Open,
// Save, Save As, Delete, Undo Last Delete, Export and Import Library, kept in
// the browser's indexed database.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { screenshot } from '../support/browser.mjs';
import {
  LEQ, getText, menu, openWorkbench, setText, tabTitles, useWorkbenchBrowser,
} from '../support/workbench.mjs';

useWorkbenchBrowser();

// The page creates the database on its first library use; the tests open it
// only after that, so that they never create it without its store.
async function ensureLibrary(page) {
  await page.keyboard.press('Control+o');
  await dialog(page).waitFor();
  await page.keyboard.press('Escape');
  await dialog(page).waitFor({ state: 'detached' });
}

function readLibrary(page) {
  return page.evaluate(() => new Promise((resolve, reject) => {
    const request = indexedDB.open('VarkolinLocalPrograms');
    request.onerror = () => reject(request.error);
    request.onsuccess = () => {
      const db = request.result;
      const store = db.transaction('programs').objectStore('programs');
      const all = store.getAll();
      all.onsuccess = () => {
        resolve({
          version: db.version,
          keyPath: store.keyPath,
          indexes: [...store.indexNames].map((name) => ({ name, keyPath: store.index(name).keyPath })),
          records: all.result,
        });
        db.close();
      };
      all.onerror = () => reject(all.error);
    };
  }));
}

function writeRecords(page, records) {
  return page.evaluate((rows) => new Promise((resolve, reject) => {
    const request = indexedDB.open('VarkolinLocalPrograms');
    request.onerror = () => reject(request.error);
    request.onsuccess = () => {
      const db = request.result;
      const tx = db.transaction('programs', 'readwrite');
      for (const row of rows) tx.objectStore('programs').put(row);
      tx.oncomplete = () => { db.close(); resolve(); };
      tx.onerror = () => reject(tx.error);
    };
  }), records);
}

function record(id, name, prog, progType, updatedAt, createdAt = updatedAt) {
  return {
    id, ownerUserId: 1, ownerEmail: 'Local Solver', name, prog, prog_type: progType,
    created_at: createdAt, updated_at: updatedAt,
  };
}

const daysAgo = (days) => new Date(Date.now() - days * 86400000).toISOString();

const dialog = (page) => page.locator('[role="dialog"]');

async function dialogButton(page, label) {
  await dialog(page).locator(`.vk-dialog-buttons button:text-is("${label}")`).click();
}

const dialogButtons = (page) => dialog(page).locator('.vk-dialog-buttons button').allTextContents();

// The rows of the library list in the open dialog, as the cells read.
async function listRows(page) {
  await dialog(page).locator('.vk-library-table').waitFor();
  return dialog(page).locator('.vk-library-table tbody tr').evaluateAll((rows) => rows.map(
    (row) => [...row.querySelectorAll('td:not(.vk-library-tick)')].map((cell) => cell.textContent)));
}

async function messageText(page, expected) {
  await page.waitForFunction((text) => document.getElementById('messagePanel').innerText.includes(text), expected);
  return page.evaluate(() => document.getElementById('messagePanel').innerText);
}

function status(page) {
  return page.evaluate(() => ({
    header: document.getElementById('programName').textContent,
    id: document.getElementById('statusProgramId').textContent,
    type: document.getElementById('statusProgramType').textContent,
  }));
}

// A save's message can already stand in the panel from the save before, so
// waiting for it proves nothing; the status line changes only once the
// record is written. Waits for `expected`, then compares, so that a status
// that never comes fails with what was shown instead.
async function expectStatus(page, expected) {
  await page.waitForFunction((want) => document.getElementById('programName').textContent === want.header
    && document.getElementById('statusProgramId').textContent === want.id
    && document.getElementById('statusProgramType').textContent === want.type, expected)
    .catch(() => {});
  assert.deepEqual(await status(page), expected);
}

// Picks `file` ({ name, text }) in the file chooser that `action` opens.
async function chooseFile(page, action, file) {
  const [chooser] = await Promise.all([page.waitForEvent('filechooser'), action()]);
  await chooser.setFiles({ name: file.name, mimeType: 'application/json', buffer: Buffer.from(file.text) });
  return chooser;
}

async function download(page, action) {
  const [event] = await Promise.all([page.waitForEvent('download'), action()]);
  const stream = await event.createReadStream();
  const chunks = [];
  for await (const chunk of stream) chunks.push(chunk);
  return { name: event.suggestedFilename(), text: Buffer.concat(chunks).toString('utf8') };
}

function assertIsoTime(value, label) {
  assert.match(value, /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z$/, label);
}

const ODE = 'd(y)/d(t) = -y\ny(0) = 1\nt(0) = 0\nt(f) = 2';

async function saveAs(page, name, button) {
  await menu(page, 'File', 'Save As');
  await dialog(page).locator('input[data-role="name"]').fill(name);
  await dialogButton(page, button);
  await dialog(page).waitFor({ state: 'detached' });
}

describe('saving', () => {
  test('Save asks for a grouped name once, then updates the same record', async () => {
    const { context, page, problems } = await openWorkbench();
    await setText(page, LEQ);
    await page.keyboard.press('Control+s');
    await dialog(page).waitFor();
    assert.equal(await dialog(page).locator('h2').textContent(), 'Save Program');
    assert.match(await dialog(page).textContent(), /"\/"/, 'the dialog says that "/" groups programs');
    await dialog(page).locator('input').fill('physics/circuits/three loops');
    await page.keyboard.press('Enter');
    assert.match(await messageText(page, 'Saved'), /^Saved to local browser storage\.$/);

    const first = await readLibrary(page);
    assert.equal(first.version, 1);
    assert.equal(first.keyPath, 'id');
    assert.deepEqual(first.indexes.sort((a, b) => a.name.localeCompare(b.name)), [
      { name: 'ownerUserId', keyPath: 'ownerUserId' },
      { name: 'ownerUserIdName', keyPath: ['ownerUserId', 'name'] },
      { name: 'ownerUserIdUpdatedAt', keyPath: ['ownerUserId', 'updated_at'] },
    ]);
    assert.equal(first.records.length, 1);
    const saved = first.records[0];
    assert.deepEqual(Object.keys(saved).sort(),
      ['created_at', 'id', 'name', 'ownerEmail', 'ownerUserId', 'prog', 'prog_type', 'updated_at']);
    assert.deepEqual([saved.id, saved.ownerUserId, saved.ownerEmail, saved.name, saved.prog, saved.prog_type],
      [1, 1, 'Local Solver', 'physics/circuits/three loops', LEQ, 0]);
    assertIsoTime(saved.created_at, 'created_at');
    assert.equal(saved.updated_at, saved.created_at);
    assert.deepEqual(await tabTitles(page), ['three loops']);
    assert.deepEqual(await status(page), { header: 'three loops', id: 'Program ID: 1', type: 'Type: LEQ' });

    await setText(page, ODE);
    assert.deepEqual(await tabTitles(page), ['three loops *']);
    await page.keyboard.press('Control+s');
    await expectStatus(page, { header: 'three loops', id: 'Program ID: 1', type: 'Type: DEQ' });
    await messageText(page, 'Saved to local browser storage.');
    assert.equal(await dialog(page).count(), 0, 'a named library program is saved without a question');
    const second = await readLibrary(page);
    assert.equal(second.records.length, 1);
    const updated = second.records[0];
    assert.deepEqual([updated.id, updated.name, updated.prog, updated.prog_type, updated.created_at],
      [1, 'physics/circuits/three loops', ODE, 8, saved.created_at]);
    assert.ok(updated.updated_at > saved.updated_at, 'updated_at moves on');
    assert.deepEqual(await tabTitles(page), ['three loops']);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('a blank text is not saved; Cancel stores nothing', async () => {
    const { context, page } = await openWorkbench();
    await setText(page, '  \n ');
    await page.keyboard.press('Control+s');
    assert.equal(await messageText(page, 'not saved'), 'Error: Local program not saved.\nThe program is blank.');
    await setText(page, 'x = 1');
    await page.keyboard.press('Control+s');
    await dialogButton(page, 'Cancel');
    await ensureLibrary(page);
    assert.deepEqual((await readLibrary(page)).records, []);
    assert.deepEqual(await status(page), { header: 'New *', id: 'Program ID: none', type: '' });
    await context.close();
  });

  test('without IndexedDB every library command says so', async () => {
    const { context, page, problems } = await openWorkbench({
      seed: () => Object.defineProperty(window, 'indexedDB', { value: undefined, configurable: true }),
    });
    await setText(page, 'x = 1');
    await page.keyboard.press('Control+s');
    await dialog(page).locator('input').fill('calc/x');
    await page.keyboard.press('Enter');
    assert.equal(await messageText(page, 'IndexedDB'),
      'Error: Local program not saved.\nIndexedDB is not available in this browser.');
    for (const item of ['Open...', 'Export Library']) {
      await menu(page, 'Program', 'Clear Report');
      await menu(page, 'File', item);
      assert.equal(await messageText(page, 'IndexedDB'), 'IndexedDB is not available in this browser.', item);
    }
    assert.deepEqual(await status(page), { header: 'New *', id: 'Program ID: none', type: '' });
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('Save As makes a copy or renames the record; outside the library it saves to a file', async () => {
    const { context, page } = await openWorkbench();
    await setText(page, 'x = 2');
    await page.keyboard.press('Control+s');
    await dialog(page).locator('input').fill('calc/original');
    await page.keyboard.press('Enter');
    await messageText(page, 'Saved');

    await menu(page, 'File', 'Save As');
    assert.deepEqual(await dialogButtons(page), ['Save Copy', 'Rename', 'Cancel']);
    await screenshot(page, 'library-save-as');
    await dialogButton(page, 'Cancel');
    await saveAs(page, 'calc/copy', 'Save Copy');
    await expectStatus(page, { header: 'copy', id: 'Program ID: 2', type: 'Type: EXP' });
    await messageText(page, 'Saved to local browser storage.');
    await saveAs(page, 'calc/renamed copy', 'Rename');
    await expectStatus(page, { header: 'renamed copy', id: 'Program ID: 2', type: 'Type: EXP' });
    const { records } = await readLibrary(page);
    assert.deepEqual(records.map((r) => [r.id, r.name, r.prog]), [[1, 'calc/original', 'x = 2'],
      [2, 'calc/renamed copy', 'x = 2']]);

    await page.click('#tabBar .tab-add');
    await setText(page, 'y = 3');
    await menu(page, 'File', 'Save As');
    assert.deepEqual(await dialogButtons(page), ['Save To File', 'Rename', 'Cancel']);
    const file = await download(page, () => dialogButton(page, 'Save To File'));
    assert.deepEqual(file, { name: 'varkolin_program.txt', text: 'y = 3' });
    assert.equal((await readLibrary(page)).records.length, 2, 'a file save stores nothing in the library');
    await context.close();
  });
});

describe('opening', () => {
  const seed = () => [
    record(1, 'mech/pendulum', ODE, 8, daysAgo(2)),
    record(2, 'mech/Spring', 'f(x) = x^2 - 2\nx(min) = 0\nx(max) = 2', 4, daysAgo(10)),
    record(3, 'chem/rate', ODE, 8, daysAgo(240)),
    record('local-4', 'old/legacy', LEQ, 0, daysAgo(20)),
    record(5, 'fit/curve', 'x = 5', 16, daysAgo(400)),
  ];

  test('the Open dialog finds programs by name pattern, type and date of change, sorted', async () => {
    const { context, page, problems } = await openWorkbench();
    await ensureLibrary(page);
    await writeRecords(page, seed());
    await page.keyboard.press('Control+o');
    await dialog(page).waitFor();
    const ids = async () => (await listRows(page)).map((row) => row[0]);
    assert.deepEqual(await listRows(page), [
      ['1', 'mech/pendulum', 'DEQ', '2 days ago'],
      ['2', 'mech/Spring', 'NLE', '10 days ago'],
      ['4', 'old/legacy', 'LEQ', '20 days ago'],
    ], 'the last six months, latest first, the older id shown without its prefix');
    await screenshot(page, 'library-open');

    const name = dialog(page).locator('input[data-role="name"]');
    const filters = [['PEND', ['1']], ['mech/*', ['1', '2']], ['m?ch/s*', ['2']], ['*/l?gacy', ['4']],
      ['ech/', ['1', '2']], ['mech', ['1', '2']], ['nothing', []]];
    for (const [pattern, expected] of filters) {
      await name.fill(pattern);
      assert.deepEqual(await ids(), expected, pattern);
    }
    await name.fill('');
    await dialog(page).locator('select[data-role="type"]').selectOption({ label: 'Differential equations' });
    assert.deepEqual(await ids(), ['1']);
    await dialog(page).locator('select[data-role="range"]').selectOption({ label: 'Last 12 months' });
    assert.deepEqual(await ids(), ['1', '3']);
    await dialog(page).locator('select[data-role="type"]').selectOption({ label: 'Any' });
    await dialog(page).locator('select[data-role="range"]').selectOption({ label: 'Last month' });
    assert.deepEqual(await ids(), ['1', '2', '4']);

    await dialog(page).locator('select[data-role="range"]').selectOption({ label: 'From - till' });
    const day = (days) => page.evaluate((n) => {
      const d = new Date(Date.now() - n * 86400000);
      return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
    }, days);
    await dialog(page).locator('input[data-role="from"]').fill(await day(401));
    await dialog(page).locator('input[data-role="till"]').fill(await day(239));
    assert.deepEqual(await ids(), ['3', '5']);
    await dialog(page).locator('input[data-role="from"]').fill('');
    await dialog(page).locator('input[data-role="till"]').fill('');
    assert.deepEqual(await ids(), ['1', '2', '4', '3', '5']);

    const sorted = async (column) => {
      await dialog(page).locator(`th button[data-sort="${column}"]`).click();
      return ids();
    };
    assert.deepEqual(await sorted('name'), ['3', '5', '1', '2', '4']);
    assert.deepEqual(await sorted('name'), ['4', '2', '1', '5', '3']);
    assert.deepEqual(await sorted('id'), ['1', '2', '3', '4', '5']);
    assert.deepEqual(await sorted('type'), ['1', '3', '4', '2', '5']);
    assert.deepEqual(await sorted('time'), ['1', '2', '4', '3', '5']);
    assert.deepEqual(await sorted('time'), ['5', '3', '4', '2', '1']);
    await page.keyboard.press('Escape');
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('opening shows the program in a tab; an open program switches to its tab', async () => {
    const { context, page } = await openWorkbench();
    await ensureLibrary(page);
    await writeRecords(page, seed());
    await page.keyboard.press('Control+o');
    await dialog(page).locator('tr:has-text("mech/Spring")').click();
    await dialogButton(page, 'Open');
    assert.deepEqual(await tabTitles(page), ['Spring'], 'the empty tab takes the program');
    assert.equal(await getText(page), 'f(x) = x^2 - 2\nx(min) = 0\nx(max) = 2');
    assert.deepEqual(await status(page), { header: 'Spring', id: 'Program ID: 2', type: 'Type: NLE' });

    await page.keyboard.press('Control+o');
    await dialog(page).locator('tr:has-text("old/legacy")').dblclick();
    assert.deepEqual(await tabTitles(page), ['Spring', 'legacy']);
    assert.deepEqual(await status(page), { header: 'legacy', id: 'Program ID: 4', type: 'Type: LEQ' });
    await setText(page, LEQ + '\n');
    await page.keyboard.press('Control+s');
    await messageText(page, 'Saved to local browser storage.');
    const { records } = await readLibrary(page);
    assert.deepEqual(records.map((r) => r.id), [1, 2, 3, 5, 'local-4'], 'the older record is updated in place');
    assert.equal(records.find((r) => r.id === 'local-4').prog, LEQ + '\n');

    await page.keyboard.press('Control+o');
    await dialog(page).locator('tr:has-text("mech/Spring")').dblclick();
    assert.deepEqual(await tabTitles(page), ['Spring', 'legacy']);
    assert.equal(await page.getAttribute('#tabBar .tab:nth-child(1)', 'aria-selected'), 'true');
    assert.equal(await getText(page), 'f(x) = x^2 - 2\nx(min) = 0\nx(max) = 2');
    await context.close();
  });

  test('the library outlives the page; Open File... reads a program file', async () => {
    const { context, page } = await openWorkbench();
    await setText(page, 'z = 9');
    await page.keyboard.press('Control+s');
    await dialog(page).locator('input').fill('kept/nine');
    await page.keyboard.press('Enter');
    await messageText(page, 'Saved');
    await page.close();

    const again = await context.newPage();
    await again.goto(page.url());
    await again.waitForSelector('#editor .CodeMirror');
    await again.keyboard.press('Control+o');
    await dialog(again).waitFor();
    assert.deepEqual((await listRows(again)).map((row) => row.slice(0, 3)), [['1', 'kept/nine', 'EXP']]);
    const chooser = await chooseFile(again, () => dialogButton(again, 'Open File...'),
      { name: 'decay.vkl', text: ODE });
    assert.match(await chooser.element().getAttribute('accept'), /\.txt/);
    await again.waitForFunction(() => document.querySelectorAll('#tabBar .tab').length === 2);
    assert.deepEqual(await tabTitles(again), ['nine', 'decay.vkl']);
    assert.equal(await getText(again), ODE);
    assert.deepEqual(await status(again), { header: 'decay.vkl', id: 'Program ID: none', type: 'Type: DEQ' });
    await context.close();
  });
});

describe('deleting', () => {
  test('Delete asks with the name and id; Undo Last Delete stores the text again as a new record', async () => {
    const { context, page, problems } = await openWorkbench();
    await setText(page, 'x = 1');
    await page.keyboard.press('Control+s');
    await dialog(page).locator('input').fill('a/first');
    await page.keyboard.press('Enter');
    await messageText(page, 'Saved');
    await page.click('#tabBar .tab-add');
    await setText(page, 'x = 2');
    await page.keyboard.press('Control+s');
    await dialog(page).locator('input').fill('a/second');
    await page.keyboard.press('Enter');
    await messageText(page, 'Saved');
    await page.click('#tabBar .tab:nth-child(1)');

    await menu(page, 'File', 'Delete');
    assert.match(await dialog(page).textContent(), /"a\/first" \(ID 1\)/);
    await dialogButton(page, 'Cancel');
    assert.equal((await readLibrary(page)).records.length, 2);

    await menu(page, 'File', 'Delete');
    await dialogButton(page, 'Delete');
    assert.equal(await messageText(page, 'deleted'), 'Local program ID 1 was deleted.');
    assert.deepEqual((await readLibrary(page)).records.map((r) => r.id), [2]);
    assert.deepEqual(await status(page), { header: 'first *', id: 'Program ID: none', type: 'Type: EXP' });

    await menu(page, 'File', 'Undo Last Delete');
    await messageText(page, 'Saved to local browser storage.');
    const { records } = await readLibrary(page);
    assert.deepEqual(records.map((r) => [r.id, r.name, r.prog, r.prog_type]), [[2, 'a/second', 'x = 2', 2],
      [3, 'a/first', 'x = 1', 2]]);
    assert.deepEqual(await status(page), { header: 'first', id: 'Program ID: 3', type: 'Type: EXP' });

    await menu(page, 'File', 'Undo Last Delete');
    await messageText(page, 'no deleted program');
    assert.equal((await readLibrary(page)).records.length, 2, 'only the last deletion is kept');
    assert.deepEqual(problems, []);
    await context.close();
  });
});

describe('archives', () => {
  async function seedThree(page) {
    await ensureLibrary(page);
    await writeRecords(page, [
      record(1, 'calc/one', 'x = 1', 2, '2026-01-02T03:04:05.000Z', '2026-01-01T00:00:00.000Z'),
      record(2, 'ode/decay', ODE, 8, '2026-02-02T03:04:05.000Z'),
      record(3, 'lin/three', LEQ, 0, '2026-03-02T03:04:05.000Z'),
    ]);
  }

  async function exportTicked(page, untick = []) {
    await menu(page, 'File', 'Export Library');
    await dialog(page).waitFor();
    for (const name of untick) await dialog(page).locator(`tr:has-text("${name}") input[type="checkbox"]`).uncheck();
    return download(page, () => dialogButton(page, 'Export'));
  }

  async function importFile(page, text) {
    await chooseFile(page, () => menu(page, 'File', 'Import Library'), { name: 'library.json', text });
  }

  test('Export writes the ticked programs as an indented archive named by user and local time', async () => {
    const { context, page, problems } = await openWorkbench();
    await seedThree(page);
    const before = await page.evaluate(() => Date.now());
    const file = await exportTicked(page, ['ode/decay']);
    const names = await page.evaluate((start) => [start, Date.now()].map((time) => {
      const d = new Date(time);
      const p = (n) => String(n).padStart(2, '0');
      return `varkolin_programs_user_1_${d.getFullYear()}${p(d.getMonth() + 1)}${p(d.getDate())}_`
        + `${p(d.getHours())}${p(d.getMinutes())}.json`;
    }), before);
    assert.ok(names.includes(file.name), file.name);
    const archive = JSON.parse(file.text);
    assert.equal(file.text, JSON.stringify(archive, null, 2), 'indented by two blanks');
    assert.deepEqual(Object.keys(archive), ['format', 'version', 'exported_at', 'ownerUserId', 'programs']);
    assert.deepEqual([archive.format, archive.version, archive.ownerUserId], ['varkolin-programs', 1, 1]);
    assertIsoTime(archive.exported_at, 'exported_at');
    assert.deepEqual(archive.programs, [
      { source: 'local', name: 'calc/one', prog: 'x = 1', prog_type: 2,
        created_at: '2026-01-01T00:00:00.000Z', updated_at: '2026-01-02T03:04:05.000Z' },
      { source: 'local', name: 'lin/three', prog: LEQ, prog_type: 0,
        created_at: '2026-03-02T03:04:05.000Z', updated_at: '2026-03-02T03:04:05.000Z' },
    ]);

    await menu(page, 'File', 'Export Library');
    await dialog(page).locator('input[value="filter"]').check();
    await dialog(page).locator('select[data-role="family"]').selectOption({ label: 'DEQ' });
    assert.deepEqual((await listRows(page)).map((row) => row[1]), ['ode/decay']);
    await dialog(page).locator('select[data-role="family"]').selectOption({ label: 'All' });
    await dialog(page).locator('input[data-role="name"]').fill('*/t*');
    assert.deepEqual((await listRows(page)).map((row) => row[1]), ['lin/three']);
    await screenshot(page, 'library-export');
    const filtered = JSON.parse((await download(page, () => dialogButton(page, 'Export'))).text);
    assert.deepEqual(filtered.programs.map((p) => p.name), ['lin/three'], 'only the programs the filter shows');
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('importing an archive twice stores its programs once and skips them all the second time', async () => {
    const source = await openWorkbench();
    await seedThree(source.page);
    const { text } = await exportTicked(source.page);
    await source.context.close();

    const { context, page, problems } = await openWorkbench();
    await importFile(page, text);
    await dialog(page).waitFor();
    assert.deepEqual((await listRows(page)).map((row) => row.slice(0, 2)),
      [['calc/one', 'EXP'], ['ode/decay', 'DEQ'], ['lin/three', 'LEQ']]);
    await screenshot(page, 'library-import');
    await dialogButton(page, 'Import');
    assert.equal(await messageText(page, 'Imported'), 'Imported 3 programs to local browser storage.');
    const first = (await readLibrary(page)).records;
    assert.deepEqual(first.map((r) => [r.id, r.ownerUserId, r.ownerEmail, r.name, r.prog_type, r.created_at]), [
      [1, 1, 'Local Solver', 'calc/one', 2, '2026-01-01T00:00:00.000Z'],
      [2, 1, 'Local Solver', 'ode/decay', 8, '2026-02-02T03:04:05.000Z'],
      [3, 1, 'Local Solver', 'lin/three', 0, '2026-03-02T03:04:05.000Z'],
    ]);

    await importFile(page, text);
    await dialogButton(page, 'Import');
    assert.equal(await messageText(page, 'Skipped'),
      'Imported 0 programs to local browser storage.\nSkipped 3 duplicate programs.');
    assert.deepEqual((await readLibrary(page)).records, first);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('of one new, one duplicate and ill-typed entries only the new one is stored, and only its members', async () => {
    const { context, page } = await openWorkbench();
    await seedThree(page);
    const entry = (name, prog, extra = {}) => ({ source: 'local', name, prog, prog_type: 2,
      created_at: '2026-04-01T00:00:00.000Z', updated_at: '2026-04-01T00:00:00.000Z', ...extra });
    const archive = {
      format: 'varkolin-programs',
      version: 1,
      programs: [
        entry('calc/new', 'y = 2', { id: 1, ownerUserId: 9, onclick: 'alert(1)' }),
        entry('calc/one', 'x = 1', { prog_type: 8 }),
        entry('bad/type', 'z = 1', { prog_type: 'EXP' }),
        entry('bad/date', 'z = 2', { updated_at: 'last week' }),
        entry('bad/name', 'z = 3', { name: { toString: 'x' } }),
        entry('guessed/type', ODE, { prog_type: undefined }),
      ],
    };
    await importFile(page, JSON.stringify(archive));
    assert.deepEqual((await listRows(page)).map((row) => row.slice(0, 2)),
      [['calc/new', 'EXP'], ['calc/one', 'DEQ'], ['guessed/type', 'DEQ']], 'ill-typed entries are left out');
    await dialogButton(page, 'Import');
    assert.equal(await messageText(page, 'Skipped'),
      'Imported 2 programs to local browser storage.\nSkipped 1 duplicate programs.');
    const { records } = await readLibrary(page);
    assert.equal(records.length, 5);
    assert.deepEqual(records[3], record(4, 'calc/new', 'y = 2', 2, '2026-04-01T00:00:00.000Z'));
    assert.deepEqual([records[4].id, records[4].name, records[4].prog_type], [5, 'guessed/type', 8]);
    await context.close();
  });

  test('a file with no valid program, or of another format, stores nothing', async () => {
    const { context, page } = await openWorkbench();
    await seedThree(page);
    const cases = [
      [JSON.stringify({ format: 'varkolin-programs', version: 1, programs: [{ name: ' ', prog: 'x = 1' }] }),
        'No valid programs found in the selected file.'],
      ['{ not json', 'No valid programs found in the selected file.'],
      [JSON.stringify({ format: 'other', version: 1, programs: [] }), 'Unsupported file format: expected "varkolin-programs".'],
    ];
    for (const [text, message] of cases) {
      // Two cases give the same message: the last one's must not answer for this one.
      await menu(page, 'Program', 'Clear Report');
      await importFile(page, text);
      assert.equal(await messageText(page, message), message);
      assert.equal(await dialog(page).count(), 0);
    }
    assert.equal((await readLibrary(page)).records.length, 3);
    await context.close();
  });
});

describe('hostile names', () => {
  test('a name or text made of markup is shown as those characters and never runs', async () => {
    const hostile = '<img src=x onerror="window.pwned=1">';
    const { context, page, problems } = await openWorkbench();
    await setText(page, 'x = 1 # ' + hostile);
    await page.keyboard.press('Control+s');
    await dialog(page).locator('input').fill(hostile);
    await page.keyboard.press('Enter');
    await messageText(page, 'Saved');
    assert.deepEqual(await tabTitles(page), [hostile]);
    assert.equal((await status(page)).header, hostile);

    await page.keyboard.press('Control+o');
    assert.equal((await listRows(page))[0][1], hostile);
    await page.keyboard.press('Escape');
    await menu(page, 'File', 'Delete');
    assert.match(await dialog(page).textContent(), /<img src=x onerror="window.pwned=1">/);
    await dialogButton(page, 'Cancel');

    const archive = { format: 'varkolin-programs', version: 1, programs: [
      { source: 'local', name: '<svg onload="window.pwned=2">', prog: '<script>window.pwned=3</script>', prog_type: 2 },
    ] };
    await chooseFile(page, () => menu(page, 'File', 'Import Library'), { name: '<b>x</b>.json', text: JSON.stringify(archive) });
    assert.equal((await listRows(page))[0][0], '<svg onload="window.pwned=2">');
    assert.match(await dialog(page).textContent(), /File: <b>x<\/b>\.json/);
    await dialogButton(page, 'Import');
    await messageText(page, 'Imported 1 programs');
    await page.keyboard.press('Control+o');
    await dialog(page).locator('tr:has-text("svg onload")').dblclick();
    assert.equal(await getText(page), '<script>window.pwned=3</script>');
    assert.deepEqual(await tabTitles(page), [hostile, '<svg onload="window.pwned=2">']);

    assert.equal(await page.evaluate(() => window.pwned), undefined);
    assert.equal(await page.locator('#tabBar img, #tabBar svg, #programName img, [role="dialog"] img').count(), 0);
    assert.deepEqual(problems, []);
    await context.close();
  });
});

describe('desktop host', () => {
  // A host on the postWebMessage channel that answers the way a desktop
  // shell would, and keeps what it was sent.
  function fakeHost() {
    window.hostSent = [];
    window.postWebMessage = (text) => {
      const request = JSON.parse(text);
      window.hostSent.push(request);
      const answers = {
        solve: () => JSON.stringify({ success: false, error: 'Error: no engine in this host' }),
        open_file: () => JSON.stringify({ content: 'x = 42', filename: 'from host.vkl' }),
        save_file_as: () => JSON.stringify({ filename: '/home/user/chosen name.vkl' }),
      };
      setTimeout(() => window.dispatchEvent(new MessageEvent('message', { data: answers[request.action]() })), 10);
    };
  }

  test('with a host the bridge sends its messages and uses the answers', async () => {
    const { context, page } = await openWorkbench({ seed: fakeHost });
    assert.equal(await page.evaluate(() => window.TessamarBridge.hasHost), true);
    assert.equal(await page.evaluate(() => window.TessamarBridge.solve('x = 1')), 'Error: no engine in this host');

    await setText(page, 'y = 3');
    await saveAs(page, 'draft', 'Save To File');
    await page.waitForFunction(() => document.getElementById('programName').textContent === 'chosen name.vkl');

    await page.keyboard.press('Control+o');
    await dialogButton(page, 'Open File...');
    await page.waitForFunction(() => document.querySelectorAll('#tabBar .tab').length === 2);
    assert.equal(await getText(page), 'x = 42');
    assert.deepEqual(await page.evaluate(() => window.hostSent), [
      { action: 'solve', program: 'x = 1' },
      { action: 'save_file_as', content: 'y = 3', filename: 'draft' },
      { action: 'open_file' },
    ]);
    await context.close();
  });

  test('without a host the bridge solves through the server', async () => {
    const { context, page, solves } = await openWorkbench();
    assert.equal(await page.evaluate(() => window.TessamarBridge.hasHost), false);
    const answer = JSON.parse(await page.evaluate(() => window.TessamarBridge.solve('x = 6*7')));
    assert.equal(answer.calculated_vals.x, 42);
    assert.deepEqual(solves, [{ method: 'POST', contentType: 'text/plain', body: 'x = 6*7' }]);
    await context.close();
  });
});
