// Building report elements. Every text, our own or the report's, enters the
// page as a text node; no markup is parsed here.

// h('td', { className: 'x', title: 'y' }, 'text', node, [more]) — children may
// be strings, numbers, nodes, arrays of them, or null/false (skipped).
export function h(tag, props = null, ...children) {
  const element = document.createElement(tag);
  if (props) {
    for (const [key, value] of Object.entries(props)) {
      if (value === undefined || value === null || value === false) continue;
      if (key === 'className') element.className = value;
      else if (key === 'style') Object.assign(element.style, value);
      else if (key === 'dataset') Object.assign(element.dataset, value);
      else if (key.startsWith('on')) element.addEventListener(key.slice(2), value);
      else element.setAttribute(key, value === true ? '' : String(value));
    }
  }
  append(element, children);
  return element;
}

function append(element, children) {
  for (const child of children) {
    if (child === null || child === undefined || child === false) continue;
    if (Array.isArray(child)) append(element, child);
    else if (typeof child === 'object' && 'nodeType' in child) element.appendChild(child);
    else element.appendChild(document.createTextNode(String(child)));
  }
}

// Text whose line breaks show as line breaks.
export function textWithBreaks(text) {
  const fragment = document.createDocumentFragment();
  String(text).split(/\r\n|\r|\n/).forEach((line, index) => {
    if (index > 0) fragment.appendChild(document.createElement('br'));
    fragment.appendChild(document.createTextNode(line));
  });
  return fragment;
}

export function section(title, ...children) {
  return h('section', { className: 'vk-section' }, h('h3', { className: 'vk-section-title' }, title), ...children);
}

// A table from a header row and rows of cells; a cell is a value or
// { content, className, title, colSpan }.
export function table(headers, rows, className = 'vk-table') {
  const head = h('thead', null, h('tr', null, headers.map((text) => h('th', null, text))));
  const body = h('tbody', null, rows.map((cells) => h('tr', null, cells.map(cell))));
  return h('table', { className }, head, body);
}

// A line may break after a hyphen, which would split "1.5E-09" or "x-1" in
// two; words that hold one are kept whole (the text itself is unchanged).
const HYPHENATED = /(\S*[^\s-]-\S*)/;

function keptWhole(value) {
  if (typeof value !== 'string' || !HYPHENATED.test(value)) return value;
  return value.split(HYPHENATED).map((piece, index) => (index % 2 === 1 ? h('span', { className: 'vk-word' }, piece) : piece));
}

function cell(value) {
  if (value !== null && typeof value === 'object' && !('nodeType' in value) && 'content' in value) {
    const td = h('td', { className: value.className, title: value.title }, keptWhole(value.content));
    if (value.colSpan) td.colSpan = value.colSpan;
    // A mark's explanation (a red value, a "!") is not for the mouse alone:
    // the cell takes the focus, shows the text while focused and gives it to
    // screen readers as its description.
    if (value.title) {
      td.tabIndex = 0;
      td.classList.add('vk-note');
      td.dataset.note = value.title;
      td.setAttribute('aria-description', value.title);
    }
    return td;
  }
  return h('td', null, keptWhole(value));
}
