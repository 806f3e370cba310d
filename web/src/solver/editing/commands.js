// The Edit menu's text commands, File > Exit, the Demo menu and the Help
// panels. Every change to the editor's text is made in one editor operation,
// so that one Undo takes it back.
import { FUNCTION_NAMES } from 'varkolin:function-names';
import { confirmDialog, openDialog } from '../dialog.js';
import { DEMO_GROUPS, findDemo, isDemoText } from './demos.js';
import { essentialsContent, settingsContent } from './help.js';
import {
  alignRows, findTable, nameAt, nameOccurrences, newNameProblem, tableAsTabs, toggleComment,
} from './textTools.js';

const RENAME_PROMPT =
  'Enter a unique name starting with a letter followed by letters, numbers, or underscores.';
const DEMO_QUESTION = 'Loading a demo program will replace the current editor text. Continue?';

function notice(title, message) {
  return openDialog({
    title,
    message,
    buttons: [{ label: 'OK', value: true, primary: true }],
    cancelValue: true,
  }).result;
}

async function writeClipboard(text) {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    return false;
  }
}

const CLIPBOARD_REFUSED = 'The browser did not allow this page to use the clipboard.';

function fillDemoMenu(list) {
  if (!list) return;
  list.replaceChildren(...DEMO_GROUPS.map(({ group, demos }) => {
    const box = document.createElement('div');
    box.className = 'vk-demo-group';
    box.setAttribute('role', 'group');
    box.setAttribute('aria-label', group);
    const heading = document.createElement('div');
    heading.className = 'vk-demo-heading';
    heading.setAttribute('aria-hidden', 'true');
    heading.textContent = group;
    box.append(heading, ...demos.map((demo) => {
      const item = document.createElement('button');
      item.type = 'button';
      item.setAttribute('role', 'menuitem');
      item.dataset.command = 'loadDemo';
      item.dataset.demo = demo.id;
      item.dataset.demoGroup = group;
      item.textContent = demo.title;
      return item;
    }));
    return box;
  }));
}

// The lines the selections touch; a selection that ends at the start of a
// line does not take that line along.
function selectedLines(doc) {
  const lines = new Set();
  for (const { anchor, head } of doc.listSelections()) {
    const [from, to] = anchor.line < head.line || (anchor.line === head.line && anchor.ch <= head.ch)
      ? [anchor, head] : [head, anchor];
    const last = to.ch === 0 && to.line > from.line ? to.line - 1 : to.line;
    for (let line = from.line; line <= last; line++) lines.add(line);
  }
  return [...lines].sort((a, b) => a - b);
}

function askNewName(oldName, occurrences) {
  const input = document.createElement('input');
  input.type = 'text';
  input.className = 'vk-dialog-input';
  input.value = oldName;
  input.setAttribute('aria-label', 'New name');
  const problem = document.createElement('p');
  problem.className = 'vk-rename-problem';
  problem.setAttribute('role', 'alert');
  const content = document.createElement('div');
  content.append(input, problem);
  // Undefined keeps the dialog open, with the reason under the field.
  const submit = () => {
    const name = input.value.trim();
    const why = newNameProblem(name, oldName, occurrences, FUNCTION_NAMES);
    if (why === null) return name;
    problem.textContent = why;
    input.focus();
    return undefined;
  };
  const dialog = openDialog({
    title: 'Rename ' + oldName,
    message: RENAME_PROMPT,
    content,
    buttons: [
      { label: 'Rename', value: submit, primary: true },
      { label: 'Cancel', value: null },
    ],
    cancelValue: null,
    className: 'vk-rename',
  });
  input.addEventListener('keydown', (event) => {
    if (event.key !== 'Enter') return;
    event.preventDefault();
    const name = submit();
    if (name !== undefined) dialog.close(name);
  });
  input.focus();
  input.select();
  return dialog.result;
}

// The panel's text scrolls on its own, so the Close button that takes the
// focus stays in view without scrolling the text to its end; the text can
// take the focus so that the keyboard scrolls it too.
function helpPanel(title, content) {
  content.tabIndex = 0;
  content.setAttribute('role', 'region');
  content.setAttribute('aria-label', title);
  openDialog({
    title,
    content,
    buttons: [{ label: 'Close', value: true, primary: true }],
    cancelValue: true,
    className: 'vk-help',
  });
}

export function editingCommands(workbench) {
  fillDemoMenu(document.getElementById('demoMenuList'));
  const editor = () => workbench.editor;

  return {
    async copyAll() {
      if (!await writeClipboard(editor().getValue())) await notice('Copy All', CLIPBOARD_REFUSED);
    },

    async paste() {
      const doc = workbench.activeTab.doc;
      let text;
      try {
        text = await navigator.clipboard.readText();
      } catch {
        await notice('Paste', CLIPBOARD_REFUSED + ' Press Ctrl+V in the editor instead.');
        return;
      }
      doc.replaceSelection(text);
      editor().focus();
    },

    comment() {
      const doc = editor().getDoc();
      const lines = selectedLines(doc);
      const before = lines.map((line) => doc.getLine(line));
      const after = toggleComment(before);
      editor().operation(() => {
        lines.forEach((line, index) => {
          if (after[index] === before[index]) return;
          doc.replaceRange(after[index], { line, ch: 0 }, { line, ch: before[index].length }, '+comment');
        });
      });
      editor().focus();
    },

    async rename() {
      const doc = editor().getDoc();
      const text = doc.getValue();
      const occurrences = nameOccurrences(text, FUNCTION_NAMES);
      const selected = doc.getSelection().trim();
      const { line, ch } = doc.getCursor();
      const oldName = selected !== ''
        ? (occurrences.some((o) => o.name === selected) ? selected : null)
        : nameAt(occurrences, line, ch);
      if (oldName === null) {
        await notice('Rename', 'Place the cursor on a variable name, or select one, and try again.');
        return;
      }
      const newName = await askNewName(oldName, occurrences);
      // The dialog holds the page, but the positions are only good for the
      // text they were read from.
      if (newName === null || newName === oldName || doc.getValue() !== text) return;
      editor().operation(() => {
        for (const o of [...occurrences].reverse()) {
          if (o.name !== oldName) continue;
          doc.replaceRange(newName, { line: o.line, ch: o.start }, { line: o.line, ch: o.end }, '+rename');
        }
      });
      editor().focus();
    },

    async alignTable() {
      const doc = editor().getDoc();
      const found = findTable(doc.getValue());
      if (found.error) {
        await notice('Align Table', found.error);
        return;
      }
      const { start, end } = found;
      if (end - start < 2) return;
      const rows = [];
      for (let line = start + 1; line < end; line++) rows.push(doc.getLine(line));
      const aligned = alignRows(rows);
      if (aligned.every((row, index) => row === rows[index])) return;
      doc.replaceRange(aligned.join('\n'), { line: start + 1, ch: 0 }, { line: end - 1, ch: rows[rows.length - 1].length },
        '+alignTable');
      editor().focus();
    },

    async copyTable() {
      const table = tableAsTabs(editor().getValue());
      if (table.error) {
        await notice('Copy Table', table.error);
        return;
      }
      if (!await writeClipboard(table.text)) await notice('Copy Table', CLIPBOARD_REFUSED);
    },

    exit() {
      workbench.save();
      window.close();
      // Browsers let a script close only a window that a script opened; in
      // any other the call does nothing, and the user should know why.
      setTimeout(() => {
        if (!window.closed) {
          notice('Exit', 'The browser keeps this window open: close its tab to leave the workbench. '
            + 'Your programs stay in this browser.');
        }
      }, 300);
    },

    async loadDemo(item) {
      const demo = findDemo(item?.dataset?.demo);
      if (!demo) return;
      const tab = workbench.activeTab;
      const text = workbench.sourceOf(tab);
      if (text.trim() !== '' && !isDemoText(text) && !tab.programSaved) {
        if (!await confirmDialog('Load Demo', DEMO_QUESTION, { okLabel: 'Load Demo' })) return;
        if (workbench.activeTab !== tab) return;
      }
      // The demo is a new program: a later Save must not write it over the
      // library program this tab held.
      tab.programId = -1;
      tab.programName = '';
      tab.programStorage = 'none';
      workbench.clearReport();
      editor().setValue(demo.program);
      workbench.setProgramType(tab, null);
      editor().focus();
    },

    helpEssentials: () => helpPanel('Essentials', essentialsContent()),
    helpSettings: () => helpPanel('Settings & Hints', settingsContent()),
  };
}
