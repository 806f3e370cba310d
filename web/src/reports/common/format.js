// Number and text forms shared by every report.

export const vkConstants = Object.freeze({
  significantFigures: 8,
  chartWidth: 428,
  chartHeight: 300,
  chartInterpolation: 2,
  curveWidth: 2,
});

// Figures used where a Part of the report is not a result itself.
export const INITIAL_DIGITS = 4;
export const STATISTICS_DIGITS = 6;

// Only plain decimal texts count as numbers: Number() would also take hex,
// binary and blank texts, which no report writes for a value.
const DECIMAL = /^[+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?$/;

// A report value as a number: numbers as they are, the writer's texts for the
// non-finite values, decimal texts converted; anything else is null.
export function reportNumber(value) {
  if (typeof value === 'number') return value;
  if (typeof value !== 'string') return null;
  const text = value.trim();
  if (text === 'NaN') return NaN;
  if (text === 'Infinity' || text === '+Infinity') return Infinity;
  if (text === '-Infinity') return -Infinity;
  return DECIMAL.test(text) ? Number(text) : null;
}

function figures(digits) {
  const n = Math.trunc(Number(digits));
  if (!Number.isFinite(n)) return vkConstants.significantFigures;
  return Math.min(100, Math.max(1, n));
}

function nonFinite(x) {
  if (Number.isNaN(x)) return 'NaN';
  return x > 0 ? 'Infinity' : '-Infinity';
}

// Rounded to `digits` significant figures, then written in the shortest form
// that reads back as the rounded value.
export function vkFrmt(value, digits = vkConstants.significantFigures) {
  const x = reportNumber(value);
  if (x === null) return 'Unknown';
  if (!Number.isFinite(x)) return nonFinite(x);
  return String(Number(x.toPrecision(figures(digits))));
}

// Residuals: their size matters, not their digits.
export function vkFrmtExp(value) {
  const x = reportNumber(value);
  if (x === null) return 'Unknown';
  if (!Number.isFinite(x)) return nonFinite(x);
  return x.toExponential(1);
}

// What a table cell shows where a number has no value: a share of an
// observed 0, a statistic or a standard error that could not be computed.
// Infinities are values and keep their names.
export const NO_VALUE = '\u2013';

const valueless = (value) => Number.isNaN(reportNumber(value));

// vkFrmt and vkFrmtExp for table cells.
export const cellFrmt = (value, digits) => (valueless(value) ? NO_VALUE : vkFrmt(value, digits));
export const cellFrmtExp = (value) => (valueless(value) ? NO_VALUE : vkFrmtExp(value));

const HTML_ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

export function escapeHtml(text) {
  return String(text).replace(/[&<>"']/g, (c) => HTML_ESCAPES[c]);
}

// Escaped, with each line break (CRLF, CR or LF) as a break element.
export function escapeHtmlLines(text) {
  return String(text).split(/\r\n|\r|\n/).map(escapeHtml).join('<br/>');
}

export function splitLines(text) {
  return String(text).split(/\r\n|\r|\n/);
}
