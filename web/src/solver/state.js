// The workbench keeps its tabs in the browser's key-value storage, so programs
// survive a reload. Reports are never stored: they can be large and are
// cheap to ask for again.

export const PAGE_WIDTHS = Object.freeze(['narrow', 'wide', 'full']);
export const DEFAULT_PAGE_WIDTH = 'wide';

export const DEFAULT_SVG_RENDER_OPTIONS = Object.freeze({
  fontSize: 16,
  color: '#000000',
  padding: 10,
  colorizeEqs: false,
  multiplyDisplay: 'dot',
  variableDisplay: 'asis',
  fontFamily: 'Times New Roman, Times, serif',
});

export const SINGLE_PROGRAM_KEY = 'programState';

export function tabsStateKey(userId) {
  return 'programTabsState:user-' + userId;
}

function readJson(storage, key) {
  try {
    const text = storage.getItem(key);
    if (text === null || text === undefined) return null;
    const value = JSON.parse(text);
    return value !== null && typeof value === 'object' && !Array.isArray(value) ? value : null;
  } catch {
    return null;
  }
}

function integerOr(value, fallback) {
  return Number.isInteger(value) ? value : fallback;
}

// Stored text may have been written by an older page or edited by hand: every
// member is checked and a wrong one replaced by its default, so one bad field
// never costs the user the programs beside it.
function cleanTab(raw) {
  const source = typeof raw.source === 'string' ? raw.source : '';
  return {
    id: integerOr(raw.id, 0),
    source,
    programId: integerOr(raw.programId, -1),
    programName: typeof raw.programName === 'string' ? raw.programName : '',
    programSaved: typeof raw.programSaved === 'boolean' ? raw.programSaved : source === '',
    programStorage: raw.programStorage === 'local' ? 'local' : 'none',
    programType: integerOr(raw.programType, null),
  };
}

function cleanSettings(raw) {
  const options = raw.svgRenderOptions;
  return {
    pageWidth: PAGE_WIDTHS.includes(raw.pageWidth) ? raw.pageWidth : DEFAULT_PAGE_WIDTH,
    wordWrapEnabled: raw.wordWrapEnabled === true,
    svgRenderOptions:
      options !== null && typeof options === 'object' && !Array.isArray(options)
        ? { ...DEFAULT_SVG_RENDER_OPTIONS, ...options }
        : { ...DEFAULT_SVG_RENDER_OPTIONS },
  };
}

// Ids must be unique positive integers: tabs are found by id.
function renumber(tabs) {
  const seen = new Set();
  let next = Math.max(0, ...tabs.map((tab) => (tab.id > 0 ? tab.id : 0))) + 1;
  for (const tab of tabs) {
    if (tab.id <= 0 || seen.has(tab.id)) tab.id = next++;
    seen.add(tab.id);
  }
  return tabs;
}

// Returns { tabs, activeTabId, pageWidth, wordWrapEnabled, svgRenderOptions },
// or null when nothing usable is stored.
export function loadWorkbenchState(storage, userId) {
  const stored = readJson(storage, tabsStateKey(userId));
  if (stored && Array.isArray(stored.tabs)) {
    const tabs = renumber(stored.tabs.filter((t) => t !== null && typeof t === 'object').map(cleanTab));
    if (tabs.length > 0) {
      const active = tabs.some((tab) => tab.id === stored.activeTabId) ? stored.activeTabId : tabs[0].id;
      return { tabs, activeTabId: active, ...cleanSettings(stored) };
    }
  }
  const single = readJson(storage, SINGLE_PROGRAM_KEY);
  if (single) {
    const tab = cleanTab({
      id: 1,
      source: single.programText,
      programId: single.programId,
      programName: single.programName,
      programSaved: single.programSaved,
      programStorage: single.programStorage,
    });
    return { tabs: [tab], activeTabId: 1, ...cleanSettings(single) };
  }
  return null;
}

export function buildTabsState(snapshot, boot, now = new Date()) {
  return {
    version: 1,
    userId: boot.userId,
    loggedIn: boot.loggedIn,
    activeTabId: snapshot.activeTabId,
    tabs: snapshot.tabs.map((tab) => ({
      id: tab.id,
      source: tab.source,
      programId: tab.programId,
      programName: tab.programName,
      programSaved: tab.programSaved,
      programStorage: tab.programStorage,
      programType: tab.programType,
    })),
    pageWidth: snapshot.pageWidth,
    wordWrapEnabled: snapshot.wordWrapEnabled,
    lastSaved: now.toISOString(),
    svgRenderOptions: snapshot.svgRenderOptions,
  };
}

// A full or forbidden storage only means the state is not kept.
export function saveWorkbenchState(storage, boot, snapshot, now = new Date()) {
  try {
    storage.setItem(tabsStateKey(boot.userId), JSON.stringify(buildTabsState(snapshot, boot, now)));
    return true;
  } catch {
    return false;
  }
}
