// The workbench: program tabs over one editor, the message and report panels
// each tab keeps, and the stored state. A tab owns its CodeMirror document
// (text, cursor and undo history), the nodes of its message panel and its
// last report; the page shows one tab at a time.
import { clientTypeInfo, isKnownClientType } from './clientTypes.js';
import { confirmDialog } from './dialog.js';
import { installEditorFocusKeys } from './editing/editorKeys.js';
import * as messages from './messages.js';
import { generateReportByJobType } from './reportView.js';
import { SolveCache } from './solveCache.js';
import {
  DEFAULT_PAGE_WIDTH, DEFAULT_SVG_RENDER_OPTIONS, PAGE_WIDTHS, loadWorkbenchState, saveWorkbenchState,
} from './state.js';
import { neighbourTab, tabAfterClosing, tabTitle } from './tabRules.js';

const MODE = 'text/x-vkl';

// Typing saves the tabs at most this often: each save writes out the text
// of every tab, which for a table of a hundred thousand rows takes longer
// than a keystroke may. Leaving the page saves at once.
const EDIT_SAVE_MS = 500;

// Whether a document holds only blanks, found without joining its lines.
function isBlank(doc) {
  let blank = true;
  doc.eachLine((line) => {
    if (line.text.trim() === '') return false;
    blank = false;
    return true;
  });
  return blank;
}

function emptyView() {
  return { messageNodes: null, messageVisible: true, reportVisible: false };
}

export class Workbench {
  constructor({ boot, storage, CodeMirror, elements }) {
    this.boot = boot;
    this.storage = storage;
    this.CodeMirror = CodeMirror;
    this.el = elements;
    this.cache = new SolveCache();
    // The solves on their way to the server, by their cache key: each with
    // the tabs waiting for its answer and that answer's promise.
    this.solvesRunning = new Map();
    this.tabs = [];
    this.activeId = null;
    this.pageWidth = DEFAULT_PAGE_WIDTH;
    this.wordWrapEnabled = false;
    this.svgRenderOptions = { ...DEFAULT_SVG_RENDER_OPTIONS };
    this.editor = null;
    this.saveTimer = null;
    // The checker's type of the latest solve, for answers that arrive
    // through the page function rather than the solve itself.
    this.lastCheckedType = null;
  }

  start() {
    const stored = loadWorkbenchState(this.storage, this.boot.userId);
    if (stored) {
      this.pageWidth = stored.pageWidth;
      this.wordWrapEnabled = stored.wordWrapEnabled;
      this.svgRenderOptions = stored.svgRenderOptions;
      for (const tab of stored.tabs) this.tabs.push(this.#makeTab(tab));
    } else {
      this.tabs.push(this.#makeTab({ id: 1 }));
    }
    const first = stored ? this.#tab(stored.activeTabId) : this.tabs[0];
    this.editor = this.CodeMirror(this.el.editor, {
      value: first.doc,
      lineNumbers: true,
      lineWrapping: this.wordWrapEnabled,
      indentUnit: 2,
      autofocus: true,
      screenReaderLabel: 'Program editor',
    });
    this.editor.getInputField().setAttribute('aria-describedby', 'editorKeysHint');
    // The text view scrolls past long lines, and the editor's input lies
    // outside it: the view takes the focus itself so that the keyboard can
    // scroll it (the arrow keys do while it has the focus).
    const view = this.editor.getScrollerElement();
    view.tabIndex = 0;
    view.setAttribute('role', 'region');
    view.setAttribute('aria-label', 'Program text');
    installEditorFocusKeys(this.editor, (text) => { this.el.statusTabMode.textContent = text; });
    this.editor.on('changes', () => this.#edited());
    this.activeId = first.id;
    this.#restoreView(first);
    this.#applyLayout();
    this.#refresh();
  }

  get activeTab() {
    return this.#tab(this.activeId);
  }

  sourceOf(tab) {
    return tab.doc.getValue();
  }

  // ---- tabs

  #makeTab({ id, source = '', programId = -1, programName = '', programSaved = true,
    programStorage = 'none', programType = null }) {
    return {
      id,
      doc: new this.CodeMirror.Doc(source, MODE),
      programId,
      programName,
      programSaved,
      programStorage,
      programType,
      view: emptyView(),
      report: null,
    };
  }

  #tab(id) {
    return this.tabs.find((tab) => tab.id === id) ?? null;
  }

  addTab() {
    const id = Math.max(0, ...this.tabs.map((tab) => tab.id)) + 1;
    this.tabs.push(this.#makeTab({ id }));
    this.switchTo(id);
  }

  switchTo(id) {
    const target = this.#tab(id);
    if (!target || id === this.activeId) return;
    this.#stashView(this.activeTab);
    this.activeId = id;
    this.editor.swapDoc(target.doc);
    this.#restoreView(target);
    this.#refresh();
    this.save();
    this.editor.focus();
  }

  switchBy(step) {
    const id = neighbourTab(this.tabs.map((tab) => tab.id), this.activeId, step);
    if (id !== null) this.switchTo(id);
  }

  async closeTab(id) {
    const tab = this.#tab(id);
    if (!tab || this.tabs.length < 2) return false;
    if (!tab.programSaved) {
      const discard = await confirmDialog('Close Tab', 'Close this tab and discard its current text?', {
        okLabel: 'Close Tab',
      });
      if (!discard) return false;
    }
    // The question may have waited while other tabs closed.
    const next = tabAfterClosing(this.tabs.map((t) => t.id), this.activeId, id);
    if (next === null) return false;
    if (next !== this.activeId) this.switchTo(next);
    this.tabs = this.tabs.filter((t) => t.id !== id);
    this.#refresh();
    this.save();
    return true;
  }

  // ---- library programs

  // The tab that holds the library program `programId`, if one does.
  findLibraryTab(programId) {
    return this.tabs.find((tab) => tab.programStorage === 'local' && tab.programId === programId) ?? null;
  }

  // Shows a program from the library or a file: in the active tab when that
  // holds nothing worth keeping, else in a new tab.
  openProgram({ source, programId = -1, programName = '', programStorage = 'none', programType = null }) {
    const fields = { source, programId, programName, programSaved: true, programStorage, programType };
    const active = this.activeTab;
    if (active.programId < 0 && isBlank(active.doc)) {
      const replacement = this.#makeTab({ id: active.id, ...fields });
      this.tabs[this.tabs.indexOf(active)] = replacement;
      this.editor.swapDoc(replacement.doc);
      this.el.messagePanel.replaceChildren();
      this.el.reportPanel.replaceChildren();
      this.#showPanel('message');
      this.#refresh();
      this.save();
      this.editor.focus();
      return replacement;
    }
    const id = Math.max(0, ...this.tabs.map((tab) => tab.id)) + 1;
    const tab = this.#makeTab({ id, ...fields });
    this.tabs.push(tab);
    this.switchTo(id);
    return tab;
  }

  // After a save, rename or delete: what the tab now is in the library.
  // `savedText` is the text that was stored; an edit made while the library
  // was busy keeps the tab unsaved.
  setLibraryProgram(tab, { programId, programName, programStorage, programType, savedText = null }) {
    if (programId !== undefined) tab.programId = programId;
    if (programName !== undefined) tab.programName = programName;
    if (programStorage !== undefined) tab.programStorage = programStorage;
    if (programType !== undefined) tab.programType = Number.isInteger(programType) ? programType : null;
    if (savedText !== null) tab.programSaved = tab.doc.getValue() === savedText;
    if (tab.id === this.activeId) this.#refresh();
    else this.#renderTabs();
    this.save();
  }

  // A program no longer in the library stays open as unsaved text.
  detachLibraryProgram(tab) {
    tab.programId = -1;
    tab.programStorage = 'none';
    tab.programSaved = false;
    if (tab.id === this.activeId) this.#refresh();
    else this.#renderTabs();
    this.save();
  }

  #edited() {
    const tab = this.activeTab;
    tab.programSaved = false;
    if (isBlank(tab.doc)) tab.programType = null;
    this.#refresh();
    this.saveTimer ??= setTimeout(() => this.save(), EDIT_SAVE_MS);
  }

  // ---- panels

  #stashView(tab) {
    const panel = this.el.messagePanel;
    const nodes = document.createDocumentFragment();
    nodes.append(...panel.childNodes);
    tab.view = {
      messageNodes: nodes,
      messageVisible: !panel.hidden,
      reportVisible: !this.el.reportPanel.hidden,
    };
    this.el.reportPanel.replaceChildren();
  }

  #restoreView(tab) {
    const { messageNodes, reportVisible } = tab.view;
    this.el.messagePanel.replaceChildren();
    if (messageNodes) this.el.messagePanel.append(messageNodes);
    tab.view = emptyView();
    if (reportVisible && tab.report) {
      this.#drawReport(tab, tab.report.clientType, tab.report.report);
    } else {
      this.#showPanel('message');
    }
  }

  #showPanel(which) {
    this.el.messagePanel.hidden = which !== 'message';
    this.el.reportPanel.hidden = which !== 'report';
  }

  #drawReport(tab, clientType, report) {
    try {
      generateReportByJobType(clientType, report);
      tab.report = { clientType, report };
      this.#showPanel('report');
    } catch (error) {
      tab.report = null;
      this.el.reportPanel.replaceChildren();
      this.el.messagePanel.replaceChildren(messages.reportError(error));
      this.#showPanel('message');
    }
  }

  // An answer belongs to the tab that asked, even when the user has moved on
  // to another tab meanwhile: it then waits in that tab's record.
  showMessage(tab, content) {
    if (tab.id === this.activeId) {
      this.el.messagePanel.replaceChildren(content);
      this.el.reportPanel.replaceChildren();
      this.#showPanel('message');
    } else {
      const nodes = document.createDocumentFragment();
      nodes.append(content);
      tab.view = { messageNodes: nodes, messageVisible: true, reportVisible: false };
    }
    tab.report = null;
  }

  showReport(tab, clientType, report) {
    if (isKnownClientType(clientType)) tab.programType = clientType;
    if (tab.id === this.activeId) {
      this.el.messagePanel.replaceChildren();
      this.#drawReport(tab, clientType, report);
    } else {
      tab.report = { clientType, report };
      tab.view = { messageNodes: null, messageVisible: false, reportVisible: true };
    }
    this.#refresh();
    this.save();
  }

  // The checker's kind for the tab icon, the status bar and the library.
  setProgramType(tab, clientType) {
    tab.programType = Number.isInteger(clientType) ? clientType : null;
    if (tab.id === this.activeId) this.#refresh();
    this.save();
  }

  // A checker row's button: the cursor to the start of that line of the
  // tab's text.
  goToLine(tab, line) {
    if (tab.id !== this.activeId) this.switchTo(tab.id);
    const last = tab.doc.lineCount() - 1;
    const target = Math.max(0, Math.min(line, last));
    tab.doc.setCursor({ line: target, ch: 0 });
    this.editor.scrollIntoView({ line: target, ch: 0 }, 60);
    this.editor.focus();
  }

  clearReport() {
    const tab = this.activeTab;
    tab.report = null;
    this.el.reportPanel.replaceChildren();
    this.el.messagePanel.replaceChildren();
    this.#showPanel('message');
  }

  // ---- page width and word wrap

  setPageWidth(width) {
    if (!PAGE_WIDTHS.includes(width)) return;
    this.pageWidth = width;
    this.#applyLayout();
    this.save();
  }

  toggleWordWrap() {
    this.wordWrapEnabled = !this.wordWrapEnabled;
    this.#applyLayout();
    this.save();
  }

  #applyLayout() {
    this.el.workArea.dataset.pageWidth = this.pageWidth;
    this.editor.setOption('lineWrapping', this.wordWrapEnabled);
    for (const item of this.el.menuBar.querySelectorAll('[data-page-width]')) {
      item.setAttribute('aria-checked', String(item.dataset.pageWidth === this.pageWidth));
    }
    this.el.menuBar.querySelector('[data-command="wordWrap"]')
      ?.setAttribute('aria-checked', String(this.wordWrapEnabled));
    this.editor.refresh();
  }

  // ---- header, tab row and status bar

  #refresh() {
    const tab = this.activeTab;
    this.el.programName.textContent = tabTitle(tab);
    this.el.statusProgramId.textContent = 'Program ID: ' + (tab.programId >= 0 ? tab.programId : 'none');
    this.el.statusProgramType.textContent =
      tab.programType === null ? '' : 'Type: ' + clientTypeInfo(tab.programType).shortName;
    this.#renderTabs();
  }

  #tabKey(event, id) {
    const ids = this.tabs.map((tab) => tab.id);
    const at = ids.indexOf(id);
    const target = {
      ArrowLeft: ids[(at - 1 + ids.length) % ids.length],
      ArrowRight: ids[(at + 1) % ids.length],
      Home: ids[0],
      End: ids[ids.length - 1],
    }[event.key];
    if (target !== undefined) {
      event.preventDefault();
      if (target !== this.activeId) this.switchTo(target);
      this.el.tabBar.querySelector(`[data-tab-id="${target}"]`)?.focus();
    } else if (event.key === 'Delete' && this.tabs.length > 1) {
      event.preventDefault();
      this.closeTab(id).then(() => this.el.tabBar.querySelector('[aria-selected="true"]')?.focus());
    } else if (event.key === 'Enter' || event.key === ' ') {
      event.preventDefault();
      this.editor.focus();
    }
  }

  #renderTabs() {
    const row = [];
    for (const tab of this.tabs) {
      const item = document.createElement('div');
      item.className = 'tab';
      item.setAttribute('role', 'tab');
      item.dataset.tabId = String(tab.id);
      item.setAttribute('aria-selected', String(tab.id === this.activeId));
      // One tab stop for the row: the arrows move between the tabs.
      item.tabIndex = tab.id === this.activeId ? 0 : -1;
      if (tab.programType !== null) {
        const icon = document.createElement('span');
        icon.className = 'tab-icon';
        icon.dataset.type = String(tab.programType);
        const info = clientTypeInfo(tab.programType);
        icon.textContent = info.letter;
        icon.title = info.name;
        item.appendChild(icon);
      }
      const title = document.createElement('span');
      title.className = 'tab-title';
      title.textContent = tabTitle(tab);
      item.appendChild(title);
      const close = document.createElement('button');
      close.type = 'button';
      close.className = 'tab-close';
      close.title = 'Close ' + tabTitle(tab);
      close.setAttribute('aria-label', 'Close ' + tabTitle(tab));
      // Reached from the tab itself with Delete, so the row keeps one stop.
      close.tabIndex = -1;
      close.textContent = '\u00D7';
      close.hidden = this.tabs.length < 2;
      close.addEventListener('click', (event) => {
        event.stopPropagation();
        this.closeTab(tab.id);
      });
      item.appendChild(close);
      item.addEventListener('click', () => this.switchTo(tab.id));
      item.addEventListener('keydown', (event) => this.#tabKey(event, tab.id));
      row.push(item);
    }
    // A tab list holds tabs only; the "+" stands beside it.
    const list = document.createElement('div');
    list.className = 'tab-list';
    list.setAttribute('role', 'tablist');
    list.setAttribute('aria-label', 'Programs');
    list.replaceChildren(...row);
    const add = document.createElement('button');
    add.type = 'button';
    add.className = 'tab-add';
    add.title = 'New tab';
    add.setAttribute('aria-label', 'New tab');
    add.textContent = '+';
    add.addEventListener('click', () => this.addTab());
    this.el.tabBar.replaceChildren(list, add);
    this.#showActiveTab();
  }

  // The row scrolls sideways when the tabs outgrow it (many tabs, a narrow
  // window, a large zoom): the active tab is brought wholly into view, and
  // with it the "+" when it is the last tab. Only the row scrolls, never the
  // page.
  #showActiveTab() {
    const bar = this.el.tabBar;
    const active = bar.querySelector('.tab[aria-selected="true"]');
    if (!active || bar.scrollWidth <= bar.clientWidth) return;
    const end = active.nextElementSibling ? active : bar.querySelector('.tab-add') ?? active;
    const view = bar.getBoundingClientRect();
    const left = active.getBoundingClientRect().left - view.left;
    const right = end.getBoundingClientRect().right - view.left;
    const width = bar.clientWidth;
    // Whole pixels, rounded outwards: a zoomed page places tabs between them.
    if (right > width) bar.scrollLeft += Math.min(Math.ceil(right - width), Math.floor(left));
    else if (left < 0) bar.scrollLeft += Math.floor(left);
  }

  // ---- storage

  save() {
    clearTimeout(this.saveTimer);
    this.saveTimer = null;
    if (!this.editor) return;
    saveWorkbenchState(this.storage, this.boot, {
      activeTabId: this.activeId,
      tabs: this.tabs.map((tab) => ({
        id: tab.id,
        source: tab.doc.getValue(),
        programId: tab.programId,
        programName: tab.programName,
        programSaved: tab.programSaved,
        programStorage: tab.programStorage,
        programType: tab.programType,
      })),
      pageWidth: this.pageWidth,
      wordWrapEnabled: this.wordWrapEnabled,
      svgRenderOptions: this.svgRenderOptions,
    });
  }
}
