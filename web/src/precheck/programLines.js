// Reading a program into the lines the checker looks at: comments removed,
// table blocks set apart, each remaining line given its kind.

export const NAME = '[A-Za-z][A-Za-z0-9_]*';
export const NAME_RE = new RegExp('^' + NAME + '$');
export const NUMBER_RE = /^[+-]?(?:\d+(?:\.\d*)?|\.\d+)(?:[eE][+-]?\d+)?$/;

export const isName = (text) => NAME_RE.test(String(text).trim());
export const isNumber = (text) => NUMBER_RE.test(String(text).trim()) && Number.isFinite(Number(String(text).trim()));

const NLE = new RegExp(`^f\\s*\\(\\s*(${NAME})\\s*\\)\\s*=(.*)$`, 'i');
const DEQ1 = new RegExp(
  `^d\\s*(?:\\(\\s*(${NAME})\\s*\\)|(${NAME}))\\s*/\\s*d\\s*(?:\\(\\s*(${NAME})\\s*\\)|(${NAME}))\\s*=(.*)$`, 'i');
const DEQ2 = new RegExp(`^(${NAME})\\s*'+\\s*=(.*)$`);
const EXPLICIT = new RegExp(`^(${NAME})\\s*=(?!=)(.*)$`);
const LEQ_SIDE = /^[A-Za-z0-9_. +\-*]+$/;
const NLP = /^(min|fit)\s*:(.*)$/i;

export function splitLines(text) {
  return String(text).split(/\r\n|\r|\n/);
}

// Everything from the first "#" on is a comment.
export function stripComment(line) {
  const hash = line.indexOf('#');
  return (hash < 0 ? line : line.slice(0, hash)).trim();
}

// Hint lines "#@ name = value", names compared without regard to case; the
// last definition wins.
export function readHints(rawLines) {
  const hints = new Map();
  for (const raw of rawLines) {
    if (!raw.includes('#@')) continue;
    const match = /^\s*#@\s*([\p{L}\p{Nd}_]+)\s*=(.*)$/u.exec(raw);
    if (match) hints.set(match[1].toLowerCase(), match[2].trim());
  }
  return hints;
}

export function lineKind(text) {
  let match = NLE.exec(text);
  if (match) return { kind: 'nle', name: match[1], rhs: match[2] };
  match = DEQ1.exec(text);
  if (match) return { kind: 'deq1', name: match[1] ?? match[2], independent: match[3] ?? match[4], rhs: match[5] };
  match = DEQ2.exec(text);
  if (match) return { kind: 'deq2', name: match[1], rhs: match[2] };
  match = EXPLICIT.exec(text);
  if (match) return { kind: 'explicit', name: match[1], rhs: match[2] };
  const sides = text.split('=');
  if (sides.length === 2 && sides.every((side) => side.trim() !== '' && LEQ_SIDE.test(side))) {
    return { kind: 'leq' };
  }
  match = NLP.exec(text);
  if (match && match[2].trim() !== '') return { kind: 'nlp', keyword: match[1].toLowerCase(), rest: match[2] };
  return { kind: 'anonymous' };
}

// Table blocks run from a line that begins with "[" to the next line that
// begins with "]". A "]" with no block open, or a block never closed, is
// kept as it is, for the table check to name.
export function readProgram(text) {
  const rawLines = splitLines(text);
  const lines = [];
  const tables = [];
  let open = null;
  rawLines.forEach((raw, index) => {
    const n = index + 1;
    const content = stripComment(raw);
    if (open) {
      if (content.startsWith('[')) open.extraStarts.push(n);
      if (content.startsWith(']')) {
        open.end = n;
        open.endText = content;
        open = null;
      } else if (content !== '') {
        open.rows.push({ n, text: content });
      }
      return;
    }
    if (content.startsWith('[')) {
      open = { start: n, startText: content, end: null, endText: null, rows: [], extraStarts: [] };
      tables.push(open);
      return;
    }
    if (content.startsWith(']')) {
      tables.push({ start: null, startText: null, end: n, endText: content, rows: [], extraStarts: [] });
      return;
    }
    if (content === '') return;
    lines.push({ n, text: content, ...lineKind(content) });
  });
  return { rawLines, lines, tables, hints: readHints(rawLines) };
}
