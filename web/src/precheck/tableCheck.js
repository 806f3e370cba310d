// The data table of regression and fit programs.
import { frag, lineRef, plain, t } from './markup.js';
import { runChecks } from './common.js';
import { NUMBER_RE, isName } from './programLines.js';

const COLUMN_NAME = /^\p{L}[\p{L}\p{Nd}_]*$/u;

// Table numbers may carry "," as a thousands separator in the integer part.
function isTableNumber(text) {
  if (!text.includes(',')) return NUMBER_RE.test(text);
  const plainNumber = text.replace(/^([+-]?\d{1,3}(?:,\d{3})+)/, (m) => m.replace(/,/g, ''));
  return NUMBER_RE.test(plainNumber);
}

// Checks the block structure of all blocks and the content of the first
// complete one. Returns { columns, rowCount } of that table, or null.
export function checkTables(program, findings, { required }) {
  const ctx = { findings };
  const { tables } = program;
  if (tables.length === 0) {
    if (required) findings.error(t`No data table was found. Add one table block enclosed by [ and ].`);
    return null;
  }
  const state = { tables, complete: tables.filter((table) => table.start !== null && table.end !== null) };
  runChecks(ctx, state, BLOCK_CHECKS);
  const table = state.complete[0];
  if (!table) return null;
  runChecks(ctx, table, BRACKET_CHECKS);
  const [header, ...rows] = table.rows;
  if (!header) {
    findings.error(t`Syntax error in table text on ${lineRef(table.start)}. The table has no header line of column names.`,
      table.start);
    return null;
  }
  const content = { header, rows, columns: header.text.split(/\s+/), headerOk: true };
  runChecks(ctx, content, CONTENT_CHECKS);
  return {
    columns: content.headerOk ? content.columns : content.columns.filter(isName),
    rowCount: rows.length,
    table,
  };
}

// Over all blocks: each opened and closed, one table.
const BLOCK_CHECKS = [
  function everyBlockOpenedAndClosed({ findings }, s) {
    for (const table of s.tables) {
      if (table.start === null) {
        findings.error(t`The data table is not valid. Start the table with a line containing only [[[]].`, table.end);
      } else if (table.end === null) {
        findings.error(t`The data table is not valid. End the table with a line containing only [[]]].`, table.start);
      }
      for (const n of table.extraStarts) findings.error(t`More than one table start line was found.`, n);
    }
  },
  function oneCompleteBlock({ findings }, s) {
    if (s.complete.length > 1) {
      findings.error(t`More than one data table was found. Keep only one table block.`, s.complete[1].start);
    }
  },
];

// The first complete block's bracket lines hold nothing else.
const BRACKET_CHECKS = [
  function firstLineOnlyOpens({ findings }, table) {
    if (table.startText !== '[') {
      findings.error(t`Syntax error in table text on ${lineRef(table.start)}. First line must be [ `, table.start);
    }
  },
  function lastLineOnlyCloses({ findings }, table) {
    if (table.endText !== ']') {
      findings.error(t`Syntax error in table text on ${lineRef(table.end)}. Last line must be ] `, table.end);
    }
  },
];

// Its header of column names and its rows of numbers.
const CONTENT_CHECKS = [
  function columnNamesValidAndUnique({ findings }, s) {
    const { header } = s;
    const seen = new Set();
    for (const name of s.columns) {
      if (!COLUMN_NAME.test(name)) {
        findings.error(t`Syntax error in table text on ${lineRef(header.n)}. Invalid variable name in the header line. `
          .concat(t`${name}`), header.n);
        s.headerOk = false;
      } else if (seen.has(name)) {
        findings.error(t`Syntax error in table text on ${lineRef(header.n)}. Duplicate variable name ${name}`, header.n);
        s.headerOk = false;
      }
      seen.add(name);
    }
  },
  function rowsAsWideAsHeader({ findings }, s) {
    const badRows = s.rows.filter((row) => row.text.split(/\s+/).length !== s.columns.length);
    if (badRows.length === 1) {
      findings.error(t`Syntax error in table text on ${lineRef(badRows[0].n)}. `
        .concat(t`Numeric row has a different number of columns than the header.`), badRows[0].n);
    } else if (badRows.length > 1) {
      findings.error(t`Syntax error in table text: Header has ${plain(s.columns.length)} variables, but rows `
        .concat(t`${badRows.map((row) => row.n).join(', ')} have a different number of columns defined.`),
      badRows[0].n);
    }
  },
  function rowsHoldNumbers({ findings }, s) {
    const badNumbers = s.rows.flatMap((row) => row.text.split(/\s+/)
      .map((value, index) => ({ n: row.n, column: index + 1, value }))
      .filter(({ value }) => !isTableNumber(value)));
    if (badNumbers.length === 1) {
      const [bad] = badNumbers;
      findings.error(t`Syntax error in table text on ${lineRef(bad.n)}. Invalid number ${frag(bad.value)} in column #${
        plain(bad.column)}`, bad.n);
    } else if (badNumbers.length > 1) {
      const places = badNumbers.map((bad) => bad.n + '/' + bad.column).join(', ');
      findings.error(t`Syntax error in table text: Invalid numbers found in ${plain(badNumbers.length)} places `
        .concat(t`(lines/columns: ${places}).`), badNumbers[0].n);
    }
  },
  function someDataRows({ findings }, s) {
    if (s.rows.length === 0) {
      findings.error(t`Syntax error in table text on ${lineRef(s.header.n)}. The table has no data rows.`, s.header.n);
    }
  },
];
