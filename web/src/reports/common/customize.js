// A result table the reader can re-sort by name and show with more or fewer
// figures.
import { h, table } from './dom.js';

export const MIN_TABLE_DIGITS = 5;
export const MAX_TABLE_DIGITS = 22;

export const SORT_ORDERS = Object.freeze([
  ['source', 'Source order'],
  ['up', 'Name A-Z'],
  ['down', 'Name Z-A'],
]);

const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });

// rows: [{ name, ... }]; the source order is the given order.
export function sortRowsByName(rows, order) {
  if (order !== 'up' && order !== 'down') return rows.slice();
  const sign = order === 'up' ? 1 : -1;
  return rows
    .map((row, index) => ({ row, index }))
    .sort((a, b) => sign * collator.compare(String(a.row.name), String(b.row.name)) || a.index - b.index)
    .map(({ row }) => row);
}

export function clampTableDigits(digits) {
  const n = Math.trunc(Number(digits));
  if (!Number.isFinite(n)) return 8;
  return Math.min(MAX_TABLE_DIGITS, Math.max(MIN_TABLE_DIGITS, n));
}

// headers: column titles; rows: [{ name }]; cells(row, digits) → the row's cells.
export function customizableTable({ headers, rows, digits, cells, className = 'vk-table vk-results' }) {
  let order = 'source';
  // The report's own figures until the reader picks others.
  let figures = Number.isInteger(digits) && digits > 0 ? digits : clampTableDigits(digits);
  const holder = h('div', { className: 'vk-table-holder' });
  const draw = () => {
    holder.replaceChildren(table(headers, sortRowsByName(rows, order).map((row) => cells(row, figures)), className));
  };
  const sortSelect = h('select', {
    className: 'vk-sort',
    onchange: (event) => { order = event.target.value; draw(); },
  }, SORT_ORDERS.map(([value, label]) => h('option', { value }, label)));
  const digitsInput = h('input', {
    type: 'number', min: MIN_TABLE_DIGITS, max: MAX_TABLE_DIGITS, step: 1, value: clampTableDigits(figures), className: 'vk-digits',
    onchange: (event) => {
      figures = clampTableDigits(event.target.value);
      event.target.value = figures;
      draw();
    },
  });
  const control = h('details', { className: 'vk-customize' },
    h('summary', null, 'Customize Table'),
    h('label', null, 'Sort: ', sortSelect),
    h('label', null, 'Significant figures: ', digitsInput));
  draw();
  return h('div', { className: 'vk-customizable' }, control, holder);
}
