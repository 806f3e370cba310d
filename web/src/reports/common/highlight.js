// The program text cut into classed pieces for the report's Source section.
import { isFunctionName } from '../../vkl/functionNames.js';
import { escapeHtml } from './format.js';

const CONDITIONALS = new Set(['if', 'then', 'else']);
const COMMANDS = new Set(['polyfit', 'mlinfit', 'nlinfit', 'integrate']);
const WORD_OPERATORS = new Set(['and', 'or']);

export const PIECE_CLASS = Object.freeze({
  blank: 'vk-src-blank',
  hint: 'vk-src-hint',
  comment: 'vk-src-comment',
  number: 'vk-src-number',
  function: 'vk-src-function',
  conditional: 'vk-src-conditional',
  command: 'vk-src-command',
  variable: 'vk-src-variable',
  operator: 'vk-src-operator',
  punctuation: 'vk-src-punctuation',
  other: 'vk-src-other',
});

const LINE_BREAK = /\r\n|\r|\n/y;
const BLANKS = /[ \t\f\v\u00a0]+/y;
const HINT = /#[ \t]*@[^\r\n]*/y;
const COMMENT = /#[^\r\n]*/y;
const NUMBER = /-?(?:\d+(?:\.\d*)?|\.\d+)(?:[eE][+-]?\d+)?/y;
const NAME = /[\p{L}_][\p{L}\p{N}_]*/uy;
const PUNCTUATION = /[.,'[\]()]/y;
// Two-character comparisons may be written with blanks inside ("> =").
const OPERATOR = /(?:[<>=][ \t]*=|=[ \t]*[<>]|[-+*/^<>=])/y;

// After these a "-" is subtraction, not the sign of a number.
const ENDS_OPERAND = new Set(['number', 'function', 'conditional', 'command', 'variable']);

// pieces: { kind, text }; line breaks are pieces of kind 'break'.
export function tokenizeVKSource(source) {
  const text = String(source ?? '');
  const pieces = [];
  let at = 0;
  let lineStart = true;
  let previous = null; // the last piece that was not blank
  const push = (kind, piece) => {
    pieces.push({ kind, text: piece });
    at += piece.length;
    if (kind !== 'blank') previous = { kind, text: piece };
  };
  // Sticky patterns match at `at` itself, so the text is never copied.
  const match = (pattern) => {
    pattern.lastIndex = at;
    return pattern.exec(text);
  };
  while (at < text.length) {
    let m;
    if ((m = match(LINE_BREAK))) {
      push('break', m[0]);
      lineStart = true;
      previous = null;
      continue;
    }
    if ((m = match(BLANKS))) {
      push('blank', m[0]);
      continue;
    }
    if (lineStart && (m = match(HINT))) {
      push('hint', m[0]);
      continue;
    }
    lineStart = false;
    if ((m = match(COMMENT))) {
      push('comment', m[0]);
      continue;
    }
    const minusIsOperator = text[at] === '-'
      && previous !== null && (ENDS_OPERAND.has(previous.kind) || previous.text === ')');
    if (!minusIsOperator && (m = match(NUMBER))) {
      push('number', m[0]);
      continue;
    }
    if ((m = match(NAME))) {
      const lower = m[0].toLowerCase();
      if (WORD_OPERATORS.has(lower)) push('operator', m[0]);
      else if (isFunctionName(lower)) push('function', m[0]);
      else if (CONDITIONALS.has(lower)) push('conditional', m[0]);
      else if (COMMANDS.has(lower)) push('command', m[0]);
      else push('variable', m[0]);
      continue;
    }
    if ((m = match(PUNCTUATION))) {
      push('punctuation', m[0]);
      continue;
    }
    if ((m = match(OPERATOR))) {
      push('operator', m[0]);
      continue;
    }
    // One code point, so that a surrogate pair is never split.
    push('other', String.fromCodePoint(text.codePointAt(at)));
  }
  return pieces;
}

export function highlightVKSourceCode(source) {
  return tokenizeVKSource(source).map((piece) => (piece.kind === 'break'
    ? '<br/>'
    : '<span class="' + PIECE_CLASS[piece.kind] + '">' + escapeHtml(piece.text) + '</span>')).join('');
}

// Up to this size the source is built with the report; a longer one (a
// program with a large data table) is built when it is scrolled to, a slice at
// a time, so that it does not hold up the results above it.
const EAGER_LENGTH = 20000;
const PIECES_PER_SLICE = 4000;

function appendPieces(code, pieces, from, to) {
  const fragment = document.createDocumentFragment();
  for (let i = from; i < to; i++) {
    const piece = pieces[i];
    if (piece.kind === 'break') {
      fragment.appendChild(document.createElement('br'));
      continue;
    }
    const span = document.createElement('span');
    span.className = PIECE_CLASS[piece.kind];
    span.textContent = piece.text;
    fragment.appendChild(span);
  }
  code.appendChild(fragment);
}

// The same pieces as elements, for the page.
export function highlightedSource(source) {
  const code = document.createElement('div');
  code.className = 'vk-source';
  if (String(source ?? '').length <= EAGER_LENGTH || typeof IntersectionObserver !== 'function') {
    const pieces = tokenizeVKSource(source);
    appendPieces(code, pieces, 0, pieces.length);
    return code;
  }
  code.dataset.pending = 'true';
  const observer = new IntersectionObserver((entries) => {
    if (!entries.some((entry) => entry.isIntersecting)) return;
    observer.disconnect();
    const pieces = tokenizeVKSource(source);
    let at = 0;
    const slice = () => {
      const to = Math.min(pieces.length, at + PIECES_PER_SLICE);
      appendPieces(code, pieces, at, to);
      at = to;
      if (at < pieces.length) setTimeout(slice, 0);
      else delete code.dataset.pending;
    };
    slice();
  }, { rootMargin: '400px' });
  observer.observe(code);
  return code;
}
