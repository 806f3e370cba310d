// A long data table in a scrolling box that puts only the rows in view (and a
// margin) into the page: tens of thousands of cells would otherwise cost the
// browser seconds of layout. All rows stay in memory for copying.
import { h } from './dom.js';

const MARGIN_ROWS = 20;
const GUESSED_ROW_HEIGHT = 22;

// header: column titles; rows: arrays of cell texts.
export function virtualTable(header, rows, { className = 'vk-table', height = 420, label = 'Data table' } = {}) {
  const widths = header.map((title) => String(title).length);
  for (const row of rows) {
    for (let c = 0; c < row.length; c++) if (row[c].length > widths[c]) widths[c] = row[c].length;
  }
  // Fixed layout from the longest text of each column, so that columns do not
  // shift as other rows scroll into view.
  const cols = widths.map((w) => h('col', { style: { width: `calc(${w + 1}ch + 1.2rem)` } }));
  const body = h('tbody');
  const element = h('table', { className: className + ' vk-virtual-table', dataset: { rows: rows.length } },
    h('colgroup', null, cols),
    h('thead', null, h('tr', null, header.map((title) => h('th', null, title)))),
    body);
  element.style.width = `calc(${widths.reduce((a, w) => a + w + 1, 0)}ch + ${1.2 * widths.length}rem)`;
  const box = h('div', { className: 'vk-virtual-box' }, element);
  // A box that scrolls must take the focus, or the keyboard cannot scroll it.
  box.tabIndex = 0;
  box.setAttribute('role', 'region');
  box.setAttribute('aria-label', label);
  box.style.maxHeight = height + 'px';
  // The whole table, for a copy of the report that has no script to fill it.
  box.vkTable = { header, rows };

  let rowHeight = 0;
  let shown = null;
  const spacer = (px) => {
    const tr = h('tr', { className: 'vk-spacer' }, h('td', { colSpan: header.length }));
    tr.firstChild.colSpan = header.length;
    tr.style.height = px + 'px';
    return tr;
  };
  const render = () => {
    const step = rowHeight || GUESSED_ROW_HEIGHT;
    const first = Math.max(0, Math.floor(box.scrollTop / step) - MARGIN_ROWS);
    const last = Math.min(rows.length, first + Math.ceil((box.clientHeight || height) / step) + 2 * MARGIN_ROWS);
    if (shown && shown[0] === first && shown[1] === last && rowHeight) return;
    shown = [first, last];
    const fragment = document.createDocumentFragment();
    if (first > 0) fragment.appendChild(spacer(first * step));
    for (let i = first; i < last; i++) {
      const tr = document.createElement('tr');
      for (const text of rows[i]) {
        const td = document.createElement('td');
        td.textContent = text;
        tr.appendChild(td);
      }
      fragment.appendChild(tr);
    }
    if (last < rows.length) fragment.appendChild(spacer((rows.length - last) * step));
    body.replaceChildren(fragment);
    // Measured once the box is shown, so that the spacers match the rows.
    if (!rowHeight) {
      const sample = body.querySelector('tr:not(.vk-spacer)');
      const measured = sample ? sample.getBoundingClientRect().height : 0;
      if (measured > 0) {
        rowHeight = measured;
        shown = null;
        render();
      }
    }
  };
  let pending = false;
  const schedule = () => {
    if (pending) return;
    pending = true;
    requestAnimationFrame(() => {
      pending = false;
      render();
    });
  };
  box.addEventListener('scroll', schedule);
  // Shown later (a folded section opened): measure and fill then.
  if (typeof ResizeObserver === 'function') new ResizeObserver(schedule).observe(box);
  render();
  return box;
}
