// The library's dialogs: naming a program, Save As, Open, Export and Import.
// Names and texts come from the library or from a file, so every one of them
// enters the page as text, never as markup.
import { clientTypeInfo, ClientType } from '../clientTypes.js';
import { openDialog, promptDialog } from '../dialog.js';
import {
  DATE_RANGES, DEFAULT_DATE_RANGE, FAMILIES, ageText, dateBounds, familyMatcher, nameMatcher, sortRecords,
  withinDates,
} from './search.js';

function element(tag, { className, text, attrs } = {}, ...children) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  for (const [name, value] of Object.entries(attrs ?? {})) node.setAttribute(name, value);
  node.append(...children);
  return node;
}

function labelled(text, control) {
  return element('label', { className: 'vk-library-field' }, element('span', { text }), control);
}

function select(role, options, value) {
  const node = element('select', { attrs: { 'data-role': role } });
  for (const option of options) {
    node.append(element('option', { text: option.label, attrs: { value: option.value } }));
  }
  node.value = value;
  return node;
}

function input(role, type = 'text', value = '') {
  const node = element('input', { attrs: { 'data-role': role, type } });
  node.value = value;
  return node;
}

export const SAVE_NOTE = 'Enter a name for the program. Use "/" in the name to group programs, '
  + 'for example "mechanics/pendulum".';

export const NAME_MISSING = 'Enter a name: a program is saved under its name.';

// Settles with the trimmed name, or null.
export async function askProgramName(defaultName = '') {
  const name = await promptDialog('Save Program', SAVE_NOTE, defaultName, {
    okLabel: 'Save',
    check: (text) => (text.trim() === '' ? NAME_MISSING : null),
  });
  if (name === null || name.trim() === '') return null;
  return name.trim();
}

// Settles with { action: 'copy' | 'file' | 'rename', name } or null.
export function saveAsDialog({ name, inLibrary }) {
  const field = input('name', 'text', name);
  field.classList.add('vk-dialog-input');
  field.setAttribute('aria-label', 'Program name');
  const note = element('p', { className: 'vk-library-note', text: SAVE_NOTE });
  const problem = element('p', { className: 'vk-dialog-problem', attrs: { role: 'alert', id: 'vkSaveAsProblem' } });
  const content = element('div', { className: 'vk-library-saveas' }, note, field, problem);
  const named = (action) => () => {
    const value = field.value.trim();
    if (value === '' && action !== 'file') {
      problem.textContent = NAME_MISSING;
      field.setAttribute('aria-invalid', 'true');
      field.setAttribute('aria-describedby', problem.id);
      field.focus();
      return undefined;
    }
    return { action, name: value };
  };
  const dialog = openDialog({
    title: 'Save As',
    content,
    className: 'vk-library-dialog',
    buttons: [
      inLibrary
        ? { label: 'Save Copy', value: named('copy'), primary: true }
        : { label: 'Save To File', value: named('file'), primary: true },
      { label: 'Rename', value: named('rename') },
      { label: 'Cancel', value: null },
    ],
    cancelValue: null,
  });
  field.addEventListener('keydown', (event) => {
    if (event.key !== 'Enter') return;
    event.preventDefault();
    dialog.element.querySelector('.vk-dialog-buttons button.primary')?.click();
  });
  field.focus();
  field.select();
  return dialog.result;
}

const TYPE_OPTIONS = [
  { value: 'any', label: 'Any' },
  ...Object.values(ClientType).map((type) => ({ value: String(type), label: clientTypeInfo(type).name })),
];

const COLUMNS = [
  { key: 'id', label: 'ID' },
  { key: 'name', label: 'Name' },
  { key: 'type', label: 'Type' },
  { key: 'time', label: 'Changed' },
];

// A table of programs, sortable by its column headers, with an optional tick
// box per row. Rows carry `key` (unique in the list) and the record members.
class ProgramTable {
  constructor({ ticks = false, columns = COLUMNS, sort = { key: 'time', descending: true }, onOpen = null }) {
    this.ticks = ticks;
    this.columns = columns;
    this.sort = sort;
    this.onOpen = onOpen;
    this.ticked = new Set();
    this.selected = null;
    this.rows = [];
    this.body = element('tbody');
    const head = element('tr');
    if (ticks) {
      this.tickAll = element('input', { attrs: { type: 'checkbox', 'aria-label': 'Tick all programs' } });
      this.tickAll.addEventListener('change', () => {
        for (const row of this.rows) {
          if (this.tickAll.checked) this.ticked.add(row.key);
          else this.ticked.delete(row.key);
        }
        this.render(this.rows);
      });
      head.append(element('th', { className: 'vk-library-tick' }, this.tickAll));
    }
    for (const column of columns) {
      const button = element('button', { text: column.label, attrs: { type: 'button', 'data-sort': column.key } });
      button.addEventListener('click', () => {
        this.sort = {
          key: column.key,
          descending: this.sort.key === column.key ? !this.sort.descending : column.key === 'time',
        };
        this.render(this.rows);
      });
      head.append(element('th', {}, button));
    }
    this.table = element('table', { className: 'vk-library-table' }, element('thead', {}, head), this.body);
    this.node = element('div', { className: 'vk-library-list' }, this.table);
  }

  tickEverything(rows) {
    for (const row of rows) this.ticked.add(row.key);
  }

  cell(row, key) {
    switch (key) {
      case 'id': return element('td', { className: 'vk-library-id', text: String(row.id) });
      case 'name': return element('td', { className: 'vk-library-name', text: row.name });
      case 'type': {
        const info = clientTypeInfo(row.prog_type);
        return element('td', { className: 'vk-library-type', text: info.shortName, attrs: { title: info.name } });
      }
      default: return element('td', {
        className: 'vk-library-age',
        text: ageText(row.updated_at),
        attrs: { title: row.updated_at },
      });
    }
  }

  render(rows) {
    this.rows = sortRecords(rows, this.sort.key, this.sort.descending);
    if (!this.rows.some((row) => row.key === this.selected?.key)) this.selected = null;
    const lines = this.rows.map((row) => {
      const line = element('tr', { attrs: { 'data-key': String(row.key) } });
      if (this.ticks) {
        const tick = element('input', { attrs: { type: 'checkbox', 'aria-label': 'Tick ' + row.name } });
        tick.checked = this.ticked.has(row.key);
        tick.addEventListener('change', () => {
          if (tick.checked) this.ticked.add(row.key);
          else this.ticked.delete(row.key);
          this.#syncTickAll();
        });
        line.append(element('td', { className: 'vk-library-tick' }, tick));
      }
      for (const column of this.columns) line.append(this.cell(row, column.key));
      line.setAttribute('aria-selected', String(row === this.selected));
      line.addEventListener('click', () => this.#select(row, line));
      if (this.onOpen) {
        line.addEventListener('dblclick', () => this.onOpen(row));
        this.#byKeyboard(row, line);
      }
      return line;
    });
    this.body.replaceChildren(...lines);
    if (this.onOpen && lines.length > 0) {
      const current = lines[this.rows.indexOf(this.selected)] ?? lines[0];
      current.tabIndex = 0;
    }
    for (const button of this.table.querySelectorAll('th button')) {
      const sorted = button.dataset.sort === this.sort.key;
      button.closest('th').setAttribute('aria-sort',
        sorted ? (this.sort.descending ? 'descending' : 'ascending') : 'none');
    }
    this.#syncTickAll();
  }

  #select(row, line) {
    this.selected = row;
    for (const other of this.body.children) {
      other.setAttribute('aria-selected', String(other === line));
      if (this.onOpen) other.tabIndex = other === line ? 0 : -1;
    }
  }

  // A list to open from is one tab stop: the arrows move the selection with
  // the focus, Enter opens what is selected.
  #byKeyboard(row, line) {
    line.tabIndex = -1;
    line.addEventListener('focus', () => this.#select(row, line));
    line.addEventListener('keydown', (event) => {
      const next = { ArrowDown: line.nextElementSibling, ArrowUp: line.previousElementSibling,
        Home: this.body.firstElementChild, End: this.body.lastElementChild }[event.key];
      if (event.key === 'Enter') {
        event.preventDefault();
        this.onOpen(row);
      } else if (next !== undefined) {
        event.preventDefault();
        next?.focus();
      }
    });
  }

  #syncTickAll() {
    if (!this.ticks) return;
    this.tickAll.checked = this.rows.length > 0 && this.rows.every((row) => this.ticked.has(row.key));
  }

  tickedRows() {
    return this.rows.filter((row) => this.ticked.has(row.key));
  }
}

function countLine() {
  return element('p', { className: 'vk-library-count', attrs: { 'aria-live': 'polite' } });
}

function showCount(node, shown, total) {
  node.textContent = shown === total ? `${total} programs` : `${shown} of ${total} programs`;
}

// Open: settles with { record } (a readable record), { file: true } for a
// program file, or null.
export function openProgramDialog(records, now = new Date()) {
  const name = input('name', 'search');
  name.setAttribute('placeholder', 'name, or a pattern with * and ?');
  const type = select('type', TYPE_OPTIONS, 'any');
  const range = select('range', DATE_RANGES, DEFAULT_DATE_RANGE);
  const from = input('from', 'date');
  const till = input('till', 'date');
  const dates = element('span', { className: 'vk-library-dates' }, labelled('From', from), labelled('Till', till));
  const filters = element('div', { className: 'vk-library-filters' },
    labelled('Name', name), labelled('Type', type), labelled('Changed', range), dates);
  const count = countLine();
  let dialog = null;
  const table = new ProgramTable({ onOpen: (row) => dialog?.close({ record: row }) });
  const content = element('div', { className: 'vk-library' }, filters, table.node, count);

  const refresh = () => {
    dates.hidden = range.value !== 'range';
    const matchesName = nameMatcher(name.value);
    const wantedType = type.value === 'any' ? null : Number(type.value);
    const bounds = dateBounds(range.value, { from: from.value, till: till.value }, now);
    const shown = records.filter((record) => matchesName(record.name)
      && (wantedType === null || record.prog_type === wantedType)
      && withinDates(record.updated_at, bounds));
    table.render(shown);
    showCount(count, shown.length, records.length);
  };
  for (const control of [name, type, range, from, till]) control.addEventListener('input', refresh);
  for (const control of [type, range]) control.addEventListener('change', refresh);
  refresh();

  dialog = openDialog({
    title: 'Open Program',
    content,
    className: 'vk-library-dialog',
    buttons: [
      { label: 'Open File...', value: { file: true } },
      { label: 'Open', value: () => (table.selected ? { record: table.selected } : undefined), primary: true },
      { label: 'Cancel', value: null },
    ],
    cancelValue: null,
  });
  name.focus();
  return dialog.result;
}

// The filter of Export and Import: a name pattern and a program family.
function familyFilter(onChange) {
  const name = input('name', 'search');
  name.setAttribute('placeholder', 'name, or a pattern with * and ?');
  const family = select('family', FAMILIES, 'all');
  name.addEventListener('input', onChange);
  family.addEventListener('change', onChange);
  return {
    name,
    family,
    matches() {
      const matchesName = nameMatcher(name.value);
      const matchesFamily = familyMatcher(family.value);
      return (row) => matchesName(row.name) && matchesFamily(row.prog_type);
    },
  };
}

function tickReminder() {
  return element('p', { className: 'vk-library-note vk-library-warning', text: 'Tick at least one program.' });
}

// Export: settles with the ticked records (in id order), or null.
export function exportDialog(records) {
  const table = new ProgramTable({ ticks: true, sort: { key: 'id', descending: false } });
  table.tickEverything(records);
  const count = countLine();
  const all = element('input', { attrs: { type: 'radio', name: 'vkExportScope', value: 'all' } });
  const some = element('input', { attrs: { type: 'radio', name: 'vkExportScope', value: 'filter' } });
  all.checked = true;
  const refresh = () => {
    filter.name.disabled = all.checked;
    filter.family.disabled = all.checked;
    const shown = all.checked ? records : records.filter(filter.matches());
    table.render(shown);
    showCount(count, shown.length, records.length);
  };
  const filter = familyFilter(refresh);
  all.addEventListener('change', refresh);
  some.addEventListener('change', refresh);
  const scope = element('div', { className: 'vk-library-filters' },
    element('label', { className: 'vk-library-choice' }, all, element('span', { text: 'All programs' })),
    element('label', { className: 'vk-library-choice' }, some, element('span', { text: 'Filter' })),
    labelled('Name', filter.name), labelled('Family', filter.family));
  const reminder = tickReminder();
  reminder.hidden = true;
  refresh();
  const content = element('div', { className: 'vk-library' }, scope, table.node, count, reminder);
  return openDialog({
    title: 'Export Library',
    content,
    className: 'vk-library-dialog',
    buttons: [
      {
        label: 'Export',
        primary: true,
        value: () => {
          const ticked = table.tickedRows();
          reminder.hidden = ticked.length > 0;
          return ticked.length > 0 ? sortRecords(ticked, 'id', false) : undefined;
        },
      },
      { label: 'Cancel', value: null },
    ],
    cancelValue: null,
  }).result;
}

const IMPORT_COLUMNS = [
  { key: 'name', label: 'Name' },
  { key: 'type', label: 'Type' },
  { key: 'time', label: 'Changed' },
];

// Import: `programs` are cleaned archive entries with a type; settles with
// the ticked ones in file order, or null.
export function importDialog(programs, fileName) {
  const rows = programs.map((program, index) => ({ ...program, key: index, id: index + 1 }));
  const table = new ProgramTable({ ticks: true, columns: IMPORT_COLUMNS, sort: { key: 'id', descending: false } });
  table.tickEverything(rows);
  const count = countLine();
  const refresh = () => {
    const shown = rows.filter(filter.matches());
    table.render(shown);
    showCount(count, shown.length, rows.length);
  };
  const filter = familyFilter(refresh);
  const filters = element('div', { className: 'vk-library-filters' },
    labelled('Name', filter.name), labelled('Family', filter.family));
  const reminder = tickReminder();
  reminder.hidden = true;
  refresh();
  const source = element('p', { className: 'vk-library-note', text: 'File: ' + fileName });
  const content = element('div', { className: 'vk-library' }, source, filters, table.node, count, reminder);
  return openDialog({
    title: 'Import Library',
    content,
    className: 'vk-library-dialog',
    buttons: [
      {
        label: 'Import',
        primary: true,
        value: () => {
          const ticked = table.tickedRows();
          reminder.hidden = ticked.length > 0;
          if (ticked.length === 0) return undefined;
          return sortRecords(ticked, 'id', false).map(({ key, id, ...program }) => program);
        },
      },
      { label: 'Cancel', value: null },
    ],
    cancelValue: null,
  }).result;
}
