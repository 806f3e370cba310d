import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import {
  DEFAULT_SVG_RENDER_OPTIONS, loadWorkbenchState, saveWorkbenchState,
} from '../../../web/src/solver/state.js';

function memoryStorage(entries = {}) {
  const map = new Map(Object.entries(entries));
  return {
    getItem: (key) => (map.has(key) ? map.get(key) : null),
    setItem: (key, value) => map.set(key, String(value)),
    map,
  };
}

const boot = { userId: 1, loggedIn: true };
const TABS_KEY = 'programTabsState:user-1';

function snapshot(overrides = {}) {
  return {
    activeTabId: 2,
    tabs: [
      { id: 1, source: 'x = 1', programId: -1, programName: '', programSaved: false, programStorage: 'none', programType: 2 },
      { id: 2, source: 'a + b = 1\na - b = 0', programId: 5, programName: 'lin/two.vk', programSaved: true, programStorage: 'local', programType: 0 },
    ],
    pageWidth: 'narrow',
    wordWrapEnabled: true,
    svgRenderOptions: { ...DEFAULT_SVG_RENDER_OPTIONS, fontSize: 20 },
    ...overrides,
  };
}

describe('stored workbench state', () => {
  test('is written under the user key with the listed members and read back whole', () => {
    const storage = memoryStorage();
    const now = new Date('2025-03-04T05:06:07.000Z');
    assert.equal(saveWorkbenchState(storage, boot, snapshot(), now), true);
    const written = JSON.parse(storage.map.get(TABS_KEY));
    assert.deepEqual(Object.keys(written), [
      'version', 'userId', 'loggedIn', 'activeTabId', 'tabs', 'pageWidth', 'wordWrapEnabled', 'lastSaved',
      'svgRenderOptions']);
    assert.equal(written.version, 1);
    assert.equal(written.lastSaved, '2025-03-04T05:06:07.000Z');
    assert.deepEqual(Object.keys(written.tabs[0]), [
      'id', 'source', 'programId', 'programName', 'programSaved', 'programStorage', 'programType']);

    const loaded = loadWorkbenchState(storage, 1);
    const expected = snapshot();
    assert.deepEqual(loaded, {
      tabs: expected.tabs, activeTabId: 2, pageWidth: 'narrow', wordWrapEnabled: true,
      svgRenderOptions: expected.svgRenderOptions,
    });
  });

  test('reports and panels never reach the storage', () => {
    const storage = memoryStorage();
    const tabs = snapshot().tabs.map((tab) => ({ ...tab, report: { VKVer: '7' }, view: { html: '<p>' } }));
    saveWorkbenchState(storage, boot, snapshot({ tabs }));
    const text = storage.map.get(TABS_KEY);
    assert.ok(!text.includes('VKVer') && !text.includes('<p>'), text);
  });

  test('the single-program form is read only when the tab state is absent', () => {
    const single = JSON.stringify({
      userId: 1, programText: 'd(y)/d(t) = -y', programId: 3, programName: 'decay', programSaved: true,
      programStorage: 'local', pageWidth: 'full', wordWrapEnabled: true, lastSaved: 'x', svgRenderOptions: null,
    });
    const alone = loadWorkbenchState(memoryStorage({ programState: single }), 1);
    assert.deepEqual(alone.tabs, [{
      id: 1, source: 'd(y)/d(t) = -y', programId: 3, programName: 'decay', programSaved: true,
      programStorage: 'local', programType: null,
    }]);
    assert.equal(alone.activeTabId, 1);
    assert.equal(alone.pageWidth, 'full');
    assert.deepEqual(alone.svgRenderOptions, DEFAULT_SVG_RENDER_OPTIONS);

    const storage = memoryStorage({ programState: single });
    saveWorkbenchState(storage, boot, snapshot());
    assert.equal(loadWorkbenchState(storage, 1).tabs.length, 2, 'the tab state wins');
    assert.equal(loadWorkbenchState(memoryStorage({ programState: single }), 2).tabs[0].source,
      'd(y)/d(t) = -y', 'another user has no tab state of its own');
  });

  test('damaged text costs nothing but the damaged part', () => {
    const cases = [
      ['not json', null],
      ['[1,2]', null],
      [JSON.stringify({ version: 1, tabs: [] }), null],
      [JSON.stringify({ version: 1, tabs: 'x' }), null],
    ];
    for (const [text, expected] of cases) {
      assert.equal(loadWorkbenchState(memoryStorage({ [TABS_KEY]: text }), 1), expected, text);
    }

    const messy = loadWorkbenchState(memoryStorage({
      [TABS_KEY]: JSON.stringify({
        activeTabId: 42,
        pageWidth: 'huge',
        wordWrapEnabled: 'yes',
        tabs: [
          { id: 3, source: 'x = 1', programType: 'leq', programStorage: 'cloud' },
          null,
          { id: 3, source: 7, programId: 1.5, programSaved: 'no' },
          { source: 'y = 2', programName: 42 },
        ],
      }),
    }), 1);
    assert.deepEqual(messy.tabs, [
      { id: 3, source: 'x = 1', programId: -1, programName: '', programSaved: false, programStorage: 'none', programType: null },
      { id: 4, source: '', programId: -1, programName: '', programSaved: true, programStorage: 'none', programType: null },
      { id: 5, source: 'y = 2', programId: -1, programName: '', programSaved: false, programStorage: 'none', programType: null },
    ]);
    assert.equal(messy.activeTabId, 3, 'a missing active tab falls back to the first');
    assert.equal(messy.pageWidth, 'wide');
    assert.equal(messy.wordWrapEnabled, false);
  });

  test('a storage that refuses writes is ignored', () => {
    const full = { getItem: () => null, setItem: () => { throw new Error('QuotaExceededError'); } };
    assert.equal(saveWorkbenchState(full, boot, snapshot()), false);
    const broken = { getItem: () => { throw new Error('SecurityError'); } };
    assert.equal(loadWorkbenchState(broken, 1), null);
  });
});
