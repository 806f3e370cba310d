// The text side of the Edit menu's commands, free of the editor so that each
// rule can be tried on plain strings: commenting lines, the program's data
// table, and the names of a program for Rename.
import { readProgram, splitLines } from '../../precheck/programLines.js';

// ---- Comment

const COMMENTED = /^(\s*)#( ?)/;

// The lines after Ctrl+/: every non-blank line gets "# " in front, unless
// all of them are comments already, in which case each loses its "#" and one
// blank after it. Blank lines are left alone either way.
export function toggleComment(lines) {
  const filled = lines.filter((line) => line.trim() !== '');
  if (filled.length === 0) return [...lines];
  const uncomment = filled.every((line) => COMMENTED.test(line));
  return lines.map((line) => {
    if (line.trim() === '') return line;
    return uncomment ? line.replace(COMMENTED, '$1') : '# ' + line;
  });
}

// ---- Data table

// The program's one table: { start, end } as 0-based line indexes of its
// bracket lines, or { error } when there is none or more than one.
export function findTable(text) {
  const { tables } = readProgram(text);
  if (tables.length === 0) return { error: 'The program has no data table.' };
  const [table] = tables;
  if (tables.length > 1) return { error: 'The program has more than one data table; keep one table block.' };
  if (table.start === null || table.end === null) {
    return { error: 'The data table is not closed: it needs a line with [ before it and a line with ] after it.' };
  }
  return { start: table.start - 1, end: table.end - 1 };
}

function splitRow(line) {
  const hash = line.indexOf('#');
  const code = (hash < 0 ? line : line.slice(0, hash)).trim();
  const comment = hash < 0 ? '' : line.slice(hash).trimEnd();
  return { cells: code === '' ? [] : code.split(/\s+/), comment };
}

const COLUMN_GAP = '  ';

// The lines between the brackets with every column as wide as its widest
// cell. Lines without cells (empty ones, comments) are kept as they are, and
// a comment after a row follows the row.
export function alignRows(rows) {
  const parsed = rows.map(splitRow);
  const widths = [];
  for (const { cells } of parsed) {
    cells.forEach((cell, index) => { widths[index] = Math.max(widths[index] ?? 0, cell.length); });
  }
  return parsed.map(({ cells, comment }, index) => {
    if (cells.length === 0) return rows[index];
    const row = cells.map((cell, column) => (column < cells.length - 1 ? cell.padEnd(widths[column]) : cell))
      .join(COLUMN_GAP);
    return comment === '' ? row : row + COLUMN_GAP + comment;
  });
}

// The table as tab-separated lines (header first), the form spreadsheets
// take from the clipboard. Comments and empty lines are left out.
export function tableAsTabs(text) {
  const found = findTable(text);
  if (found.error) return found;
  const rows = splitLines(text).slice(found.start + 1, found.end).map(splitRow)
    .filter(({ cells }) => cells.length > 0);
  return { text: rows.map(({ cells }) => cells.join('\t')).join('\n'), rows: rows.length };
}

// ---- Names

// Words of the language that are never a variable, besides the functions.
export const KEYWORDS = Object.freeze(['if', 'then', 'else', 'and', 'or', 'polyfit', 'mlinfit', 'nlinfit',
  'integrate']);

const NAME = '[\\p{L}_][\\p{L}\\p{Nd}_]*';
const IDENTIFIER = new RegExp(NAME, 'uy');
const NUMBER = /(?:\d+(?:\.\d*)?|\.\d+)(?:[eE][+-]?\d+)?/y;
// d(y)/d(x) = and dy/dx =, with the positions of the two names.
const DERIVATIVE = new RegExp(
  `^\\s*d\\s*(?:\\(\\s*(${NAME})\\s*\\)|(${NAME}))\\s*/\\s*d\\s*(?:\\(\\s*(${NAME})\\s*\\)|(${NAME}))\\s*=`, 'iud');
const FX = new RegExp(`^\\s*f\\s*\\(\\s*${NAME}\\s*\\)\\s*=`, 'iu');
const TAG = new RegExp(`^\\s*${NAME}\\s*\\(\\s*(?:f|min|max)\\s*\\)\\s*=`, 'iu');
const OBJECTIVE = /^\s*(?:min|fit)\s*:/i;
const GUESS = /^\s*m\s*\([^)]*\)\s*=/i;
const INTEGRATE = /^\s*integrate/i;
const FIT_COMMAND = /^\s*(?:polyfit|mlinfit)\s/i;
const HINT = new RegExp('^(\\s*#@\\s*[\\p{L}\\p{Nd}_]+\\s*=)(.*)$', 'u');

// The identifier runs of a line of code, with their positions.
function identifierRuns(code) {
  const runs = [];
  let at = 0;
  while (at < code.length) {
    // A number starts at a digit, or at a point before a digit; its exponent
    // is no name ("1e5"), though a name may follow it ("2x").
    NUMBER.lastIndex = at;
    if (/[\d.]/.test(code[at]) && NUMBER.test(code)) {
      at = NUMBER.lastIndex;
      continue;
    }
    IDENTIFIER.lastIndex = at;
    const match = IDENTIFIER.exec(code);
    if (match) {
      runs.push({ start: at, end: at + match[0].length, text: match[0] });
      at += match[0].length;
    } else {
      at += 1;
    }
  }
  return runs;
}

// The variable names in one line of code (the text before any "#"), leaving
// out the letters of the statement forms: the "d" of d(y)/d(x) and of dy/dx,
// the "f" of f(x) =, the tags of x(f), x(min) and x(max), "min:" and "fit:",
// the "m" of a fit's m(p) = guess, the options after integrate's y(x) and
// the word origin of a fit command; and the functions and keywords.
function codeNames(code, { reserved, fitGuesses }) {
  let runs = identifierRuns(code);
  const names = [];
  const derivative = DERIVATIVE.exec(code);
  if (derivative) {
    // dy/dx is one run; the name is what follows the "d".
    for (const group of [1, 2, 3, 4]) {
      if (derivative[group] === undefined) continue;
      const [start, end] = derivative.indices[group];
      names.push({ start, end, text: derivative[group] });
    }
    const lhsEnd = derivative.index + derivative[0].length;
    runs = runs.filter((run) => run.start >= lhsEnd);
  } else if (FX.test(code) || OBJECTIVE.test(code) || (fitGuesses && GUESS.test(code))) {
    runs = runs.slice(1);
  } else if (TAG.test(code)) {
    runs = runs.filter((run, index) => index !== 1);
  } else if (INTEGRATE.test(code)) {
    const close = code.indexOf(')');
    runs = runs.filter((run) => close < 0 || run.start < close);
  } else if (FIT_COMMAND.test(code)) {
    runs = runs.filter((run) => run.text.toLowerCase() !== 'origin');
  }
  for (const run of runs) {
    if (!reserved.has(run.text.toLowerCase())) names.push(run);
  }
  return names;
}

// Every place a variable name stands in the program: { line, start, end,
// name }, lines 0-based. Comments are prose and keep their words; a hint's
// value may name variables (which curves to chart), so it counts as code.
export function nameOccurrences(text, reservedWords) {
  const reserved = new Set([...reservedWords, ...KEYWORDS].map((word) => word.toLowerCase()));
  const lines = splitLines(text);
  const fitGuesses = lines.some((line) => /^\s*nlinfit\s/i.test(line));
  const found = [];
  lines.forEach((line, index) => {
    const hint = HINT.exec(line);
    let code;
    let offset = 0;
    if (hint) {
      offset = hint[1].length;
      code = hint[2];
    } else {
      const hash = line.indexOf('#');
      code = hash < 0 ? line : line.slice(0, hash);
    }
    for (const name of codeNames(code, { reserved, fitGuesses })) {
      found.push({ line: index, start: offset + name.start, end: offset + name.end, name: name.text });
    }
  });
  return found;
}

// The name under (or just before) column `ch` of line `line`, or null.
export function nameAt(occurrences, line, ch) {
  return occurrences.find((o) => o.line === line && o.start <= ch && ch <= o.end)?.name ?? null;
}

const NEW_NAME = /^[A-Za-z][A-Za-z0-9_]*$/;

// null when `name` may replace `oldName`, else the reason it may not.
export function newNameProblem(name, oldName, occurrences, reservedWords) {
  if (!NEW_NAME.test(name)) return `"${name}" is not a valid name.`;
  const reserved = new Set([...reservedWords, ...KEYWORDS].map((word) => word.toLowerCase()));
  if (reserved.has(name.toLowerCase())) return `"${name}" is a reserved word of the language.`;
  if (name !== oldName && occurrences.some((o) => o.name === name)) return `"${name}" is already used in the program.`;
  return null;
}
