// Checker messages quote the user's program, and a program may come from a
// file or a library archive someone else wrote. Its fragments are therefore
// kept apart from our own words until the very end: every piece is escaped,
// and only then do our own spans go around the highlighted parts. A quoted
// "[[", "]]" or "<" in a program stays plain text.
import { escapeHtml } from '../reports/common/format.js';

export class Fragment {
  constructor(text) {
    this.text = String(text);
  }
}

// A program fragment (or a value we computed), shown highlighted.
export const frag = (text) => new Fragment(text);
export const lineRef = (n) => new Fragment('line ' + n);

// Interpolated without a highlight (counts in running text).
export class Plain {
  constructor(text) {
    this.text = String(text);
  }
}
export const plain = (text) => new Plain(text);

// A message text: our own words (which may hold [[...]] marks of their own)
// and fragments, in order.
export class MarkedText {
  constructor(parts) {
    this.parts = parts;
  }

  concat(...others) {
    return new MarkedText([...this.parts, ...others.flatMap((o) => (o instanceof MarkedText ? o.parts : [String(o)]))]);
  }
}

// Tagged template: t`Unknown variable ${name} on ${lineRef(3)}.`
export function t(strings, ...values) {
  const parts = [];
  strings.forEach((text, index) => {
    if (text !== '') parts.push(text);
    if (index < values.length) {
      const value = values[index];
      if (value instanceof MarkedText) parts.push(...value.parts);
      else parts.push(value instanceof Fragment || value instanceof Plain ? value : new Fragment(value));
    }
  });
  return new MarkedText(parts);
}

const CODE = 'font-family: monospace; padding: 0 2px; background-color: #f1f3f5';
const STYLES = {
  line: 'color: #c62828; font-weight: bold',
  name: CODE + '; color: #1565c0',
  number: CODE + '; color: #2e7d32',
  other: CODE + '; color: #555555',
};

const NAME = /^[A-Za-z_][A-Za-z0-9_]*$/;
const NUMBER = /^[+-]?(?:\d+(?:\.\d*)?|\.\d+)(?:[eE][+-]?\d+)?$/;

export function highlightKind(text) {
  const trimmed = String(text).trim();
  if (/^line \d+$/i.test(trimmed)) return 'line';
  if (NAME.test(trimmed)) return 'name';
  if (NUMBER.test(trimmed)) return 'number';
  return 'other';
}

function highlight(rawText) {
  return '<span style="' + STYLES[highlightKind(rawText)] + '">' + escapeHtml(rawText) + '</span>';
}

const breaks = (html) => html.replace(/\r\n|\r|\n/g, '<br/>');

// Our own words: escaped, then their [[...]] marks become spans.
function renderOwn(text) {
  let html = '';
  let last = 0;
  const marks = /\[\[(.+?)\]\]/g;
  let match;
  while ((match = marks.exec(text)) !== null) {
    html += escapeHtml(text.slice(last, match.index)) + highlight(match[1]);
    last = match.index + match[0].length;
  }
  return html + escapeHtml(text.slice(last));
}

export function renderMarkup(text) {
  const parts = text instanceof MarkedText ? text.parts : [String(text)];
  return breaks(parts.map((part) => {
    if (part instanceof Fragment) return highlight(part.text);
    if (part instanceof Plain) return escapeHtml(part.text);
    return renderOwn(part);
  }).join(''));
}

// Information texts carry no markup.
export function renderPlain(text) {
  return breaks(escapeHtml(text));
}

// The words a reader sees, for logs and tests: marks dropped.
export function markupToText(text) {
  const parts = text instanceof MarkedText ? text.parts : [String(text)];
  return parts.map((part) => (part instanceof Fragment || part instanceof Plain
    ? part.text : part.replace(/\[\[(.+?)\]\]/g, '$1'))).join('');
}
