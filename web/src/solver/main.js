// Starts the workbench page and publishes the page functions other scripts
// call by name.
import { editingCommands } from './editing/commands.js';
import { libraryCommands } from './library/commands.js';
import { installMenus } from './menus.js';
import { previewCommands } from './preview/commands.js';
import { installShortcuts } from './keyboard.js';
import {
  checkActiveProgram, checkedTypeOfActiveProgram, displayServerResponse, solveActiveProgram,
} from './solve.js';
import { generateReportByJobType } from './reportView.js';
import { sanitizeHtml } from './sanitize.js';
import { Workbench } from './workbench.js';

function byId(id) {
  return document.getElementById(id);
}

function start() {
  const boot = globalThis.VK_BOOT ?? { userId: 1, loggedIn: true };
  let storage;
  try {
    storage = window.localStorage;
  } catch {
    // Storage turned off for this site: a store that keeps nothing.
    storage = { getItem: () => null, setItem: () => {} };
  }

  const workbench = new Workbench({
    boot,
    storage,
    CodeMirror: window.CodeMirror,
    elements: {
      editor: byId('editor'),
      messagePanel: byId('messagePanel'),
      reportPanel: byId('reportPanel'),
      tabBar: byId('tabBar'),
      workArea: byId('workArea'),
      menuBar: byId('menuBar'),
      programName: byId('programName'),
      statusProgramId: byId('statusProgramId'),
      statusProgramType: byId('statusProgramType'),
      statusTabMode: byId('statusTabMode'),
    },
  });
  workbench.start();

  const commands = {
    newTab: () => workbench.addTab(),
    solve: () => solveActiveProgram(workbench),
    clearReport: () => workbench.clearReport(),
    checkSyntax: () => checkActiveProgram(workbench),
    wordWrap: () => workbench.toggleWordWrap(),
    pageWidth: (item) => workbench.setPageWidth(item.dataset.pageWidth),
    previousTab: () => workbench.switchBy(-1),
    nextTab: () => workbench.switchBy(1),
    ...libraryCommands(workbench),
    ...editingCommands(workbench),
    ...previewCommands(workbench),
  };
  installMenus(byId('menuBar'), commands);
  installShortcuts(commands);

  window.addEventListener('beforeunload', () => workbench.save());
  window.addEventListener('pagehide', () => workbench.save());

  // Page functions: the report scripts and the checker call these by name.
  // Markup handed to the message panel passes the sanitiser like any answer.
  window.displayMessageOnOutpuPanel = (html) => {
    const content = html instanceof Node ? html : sanitizeHtml(html);
    workbench.showMessage(workbench.activeTab, content);
  };
  window.generateReportByJobType = generateReportByJobType;
  window.DisplayServerResponse = (answer) => displayServerResponse(workbench, answer, {
    clientType: workbench.lastCheckedType ?? checkedTypeOfActiveProgram(workbench),
  });
}

start();
