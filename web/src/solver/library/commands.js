// The commands of Open, Save, Save As, Export Library, Import Library, Delete and Undo Last Delete.
// Returns the page's commands by name; the menus and shortcuts call them.
import { createBridge, downloadText, pickTextFile } from '../../bridge/bridge.js';
import { isKnownClientType } from '../clientTypes.js';
import { confirmDialog } from '../dialog.js';
import {
  askProgramName, exportDialog, importDialog, openProgramDialog, saveAsDialog,
} from './dialogs.js';
import { archiveFileName, archiveText, duplicateKey, parseArchive } from './records.js';
import * as store from './store.js';

const NOT_SAVED = 'Error: Local program not saved.';
const SAVED = 'Saved to local browser storage.';

function notice(className, ...texts) {
  const box = document.createElement('div');
  box.className = 'vk-msg ' + className;
  texts.forEach((text, index) => {
    if (index > 0) box.append(document.createElement('br'));
    box.append(document.createTextNode(text));
  });
  return box;
}

const ok = (...texts) => notice('vk-library-ok', ...texts);
const failure = (...texts) => notice('vk-msg-error', ...texts);

function reason(error) {
  return String(error?.message ?? error);
}

// The bridge script is loaded after the workbench; until it has run (and in
// pages without it) the browser's own files serve.
function bridge() {
  return globalThis.TessamarBridge ?? createBridge(globalThis);
}

// The checker's kind of a text, or null when the checker is not on the page.
function checkedType(text) {
  const analyze = globalThis.AnalyzeProgram;
  if (typeof analyze !== 'function') return null;
  try {
    const type = analyze(text.trim())[1];
    return isKnownClientType(type) ? type : null;
  } catch {
    return null;
  }
}

export function libraryCommands(workbench) {
  const owner = { userId: workbench.boot.userId ?? 1, email: workbench.boot.email };
  // Only the last deletion can be undone, and only while the page lives.
  let lastDeleted = null;

  const say = (tab, content) => workbench.showMessage(tab, content);

  function inLibrary(tab) {
    return tab.programStorage === 'local' && tab.programId >= 0;
  }

  async function storeNew(tab, name, text, type) {
    const id = await store.addProgram(owner, { name, prog: text, prog_type: type });
    workbench.setLibraryProgram(tab, {
      programId: id, programName: name, programStorage: 'local', programType: type, savedText: text,
    });
    return id;
  }

  // A second Save pressed while the first still writes would store the new
  // program twice: the tab is not in the library until the first finishes.
  const saving = new WeakSet();
  function oneSaveAtATime(command) {
    return async () => {
      const tab = workbench.activeTab;
      if (saving.has(tab)) return;
      saving.add(tab);
      try {
        await command(tab);
      } finally {
        saving.delete(tab);
      }
    };
  }

  async function save(tab) {
    const text = workbench.sourceOf(tab);
    if (text.trim() === '') {
      say(tab, failure(NOT_SAVED, 'The program is blank.'));
      return;
    }
    const type = checkedType(text) ?? tab.programType;
    try {
      if (inLibrary(tab)) {
        const name = tab.programName;
        if (await store.updateProgram(tab.programId, { name, prog: text, prog_type: type })) {
          workbench.setLibraryProgram(tab, { programType: type, savedText: text });
          say(tab, ok(SAVED));
          return;
        }
        // Deleted from another page meanwhile: stored again as a new program.
        await storeNew(tab, name || 'Program ' + tab.programId, text, type);
      } else {
        const name = await askProgramName(tab.programName);
        if (name === null) return;
        await storeNew(tab, name, text, type);
      }
      say(tab, ok(SAVED));
    } catch (error) {
      say(tab, failure(NOT_SAVED, reason(error)));
    }
  }

  async function saveToFile(tab, text, name) {
    try {
      const { filename } = await bridge().saveFileAs(text, name);
      // A host names the file it wrote; the header shows that name.
      if (filename) workbench.setLibraryProgram(tab, { programName: filename, savedText: text });
    } catch (error) {
      say(tab, failure('Error: The program was not saved to a file.', reason(error)));
    }
  }

  async function saveAs(tab) {
    const text = workbench.sourceOf(tab);
    const answer = await saveAsDialog({ name: tab.programName, inLibrary: inLibrary(tab) });
    if (answer === null) return;
    if (answer.action === 'file') {
      await saveToFile(tab, text, answer.name);
      return;
    }
    if (answer.action === 'rename' && !inLibrary(tab)) {
      // Nothing stored yet: the name is what a later Save stores it under.
      workbench.setLibraryProgram(tab, { programName: answer.name });
      return;
    }
    if (text.trim() === '') {
      say(tab, failure(NOT_SAVED, 'The program is blank.'));
      return;
    }
    const type = checkedType(text) ?? tab.programType;
    try {
      if (answer.action === 'copy') {
        await storeNew(tab, answer.name, text, type);
      } else if (await store.updateProgram(tab.programId, { name: answer.name })) {
        workbench.setLibraryProgram(tab, { programName: answer.name });
      } else {
        await storeNew(tab, answer.name, text, type);
      }
      say(tab, ok(SAVED));
    } catch (error) {
      say(tab, failure(NOT_SAVED, reason(error)));
    }
  }

  async function openFile() {
    let file;
    try {
      file = await bridge().openFile();
    } catch (error) {
      say(workbench.activeTab, failure('Error: The file could not be read.', reason(error)));
      return;
    }
    if (!file) return;
    workbench.openProgram({
      source: file.content,
      programName: file.filename,
      programType: file.content.trim() === '' ? null : checkedType(file.content),
    });
  }

  async function open() {
    let records;
    try {
      records = await store.listPrograms(owner.userId);
    } catch (error) {
      say(workbench.activeTab, failure(reason(error)));
      return;
    }
    const answer = await openProgramDialog(records);
    if (answer === null) return;
    if (answer.file) {
      await openFile();
      return;
    }
    const { record } = answer;
    const already = workbench.findLibraryTab(record.id);
    if (already) {
      workbench.switchTo(already.id);
      return;
    }
    workbench.openProgram({
      source: record.prog,
      programId: record.id,
      programName: record.name,
      programStorage: 'local',
      programType: isKnownClientType(record.prog_type) ? record.prog_type : checkedType(record.prog),
    });
  }

  async function deleteProgram() {
    const tab = workbench.activeTab;
    if (!inLibrary(tab)) {
      say(tab, failure('Error: This program is not saved in local browser storage.'));
      return;
    }
    const id = tab.programId;
    const confirmed = await confirmDialog('Delete Program',
      `Delete the program "${tab.programName}" (ID ${id}) from local browser storage?`, { okLabel: 'Delete' });
    if (!confirmed) return;
    try {
      const removed = await store.deleteProgram(id);
      if (removed) lastDeleted = removed;
    } catch (error) {
      say(tab, failure('Error: Local program not deleted.', reason(error)));
      return;
    }
    for (const holder of workbench.tabs.filter((t) => inLibrary(t) && t.programId === id)) {
      workbench.detachLibraryProgram(holder);
    }
    say(tab, ok('Local program ID ' + id + ' was deleted.'));
  }

  async function undoDelete() {
    const tab = workbench.activeTab;
    if (lastDeleted === null) {
      say(tab, failure('Error: There is no deleted program to restore.'));
      return;
    }
    const { name, prog, prog_type: type } = lastDeleted;
    try {
      const id = await store.addProgram(owner, { name, prog, prog_type: type });
      lastDeleted = null;
      // A tab still showing the deleted program belongs to the new record.
      const holder = workbench.tabs.find((t) => !inLibrary(t) && t.programName === name
        && workbench.sourceOf(t) === prog);
      if (holder) {
        workbench.setLibraryProgram(holder, { programId: id, programStorage: 'local', savedText: prog });
      }
      say(tab, ok(SAVED, 'Program ID: ' + id));
    } catch (error) {
      say(tab, failure(NOT_SAVED, reason(error)));
    }
  }

  async function exportLibrary() {
    const tab = workbench.activeTab;
    let records;
    try {
      records = await store.listPrograms(owner.userId);
    } catch (error) {
      say(tab, failure(reason(error)));
      return;
    }
    if (records.length === 0) {
      say(tab, failure('Error: There are no programs in local browser storage to export.'));
      return;
    }
    const chosen = await exportDialog(records);
    if (chosen === null) return;
    const now = new Date();
    downloadText(document, archiveText(chosen, owner.userId, now), archiveFileName(owner.userId, now),
      'application/json');
  }

  async function importLibrary() {
    const tab = workbench.activeTab;
    let file;
    try {
      file = await pickTextFile(document, '.json,application/json');
    } catch (error) {
      say(tab, failure('Error: The file could not be read.', reason(error)));
      return;
    }
    if (!file) return;
    const parsed = parseArchive(file.content);
    if (parsed.error) {
      say(tab, failure(parsed.error));
      return;
    }
    const programs = parsed.programs.map((program) => ({
      ...program,
      prog_type: program.prog_type ?? checkedType(program.prog),
    }));
    const chosen = await importDialog(programs, file.filename);
    if (chosen === null) return;
    let skipped = 0;
    try {
      const imported = await store.addPrograms(owner, chosen, (program, existing) => {
        const key = duplicateKey(owner.userId, program.name, program.prog);
        const duplicate = existing.some((record) => duplicateKey(record.ownerUserId, record.name, record.prog) === key);
        if (duplicate) skipped++;
        return !duplicate;
      });
      const lines = ['Imported ' + imported + ' programs to local browser storage.'];
      if (skipped > 0) lines.push('Skipped ' + skipped + ' duplicate programs.');
      say(tab, ok(...lines));
    } catch (error) {
      say(tab, failure('Error: Programs not imported.', reason(error)));
    }
  }

  return {
    open,
    save: oneSaveAtATime(save),
    saveAs: oneSaveAtATime(saveAs),
    exportLibrary,
    importLibrary,
    deleteProgram,
    undoDelete,
  };
}
