// Finding programs in the library: name patterns, kinds, families, date
// ranges, sort orders and the age shown beside each program.
import { ClientType, clientTypeInfo } from '../clientTypes.js';

// "*" and "?" make a pattern that must match the whole name; without them
// the text is looked for anywhere in the name. Case never matters.
export function nameMatcher(pattern) {
  const text = String(pattern ?? '').trim().toLowerCase();
  if (text === '') return () => true;
  if (!/[*?]/.test(text)) return (name) => String(name).toLowerCase().includes(text);
  const source = [...text].map((ch) => {
    if (ch === '*') return '[\\s\\S]*';
    if (ch === '?') return '[\\s\\S]';
    return ch.replace(/[.+^${}()|[\]\\]/g, '\\$&');
  }).join('');
  const regex = new RegExp('^' + source + '$', 'u');
  return (name) => regex.test(String(name).toLowerCase());
}

export const FAMILIES = Object.freeze([
  { value: 'all', label: 'All', types: null },
  { value: 'leq', label: 'LEQ', types: [ClientType.leq] },
  { value: 'exp', label: 'EXP', types: [ClientType.nle0] },
  { value: 'nle', label: 'NLE/NLES', types: [ClientType.nle1, ClientType.nles] },
  { value: 'deq', label: 'DEQ', types: [ClientType.deq] },
  // Integration is a regression command too, so REG takes it in as well.
  {
    value: 'reg',
    label: 'REG',
    types: [ClientType.reg_pol, ClientType.reg_lin, ClientType.reg_mlin, ClientType.reg_nlin, ClientType.reg_integ],
  },
  { value: 'ireg', label: 'IREG', types: [ClientType.reg_integ] },
  { value: 'nlp', label: 'NLP', types: [ClientType.opt_nlp] },
]);

export function familyMatcher(value) {
  const family = FAMILIES.find((f) => f.value === value);
  if (!family || family.types === null) return () => true;
  return (type) => family.types.includes(type);
}

export const DATE_RANGES = Object.freeze([
  { value: '1', label: 'Last month', months: 1 },
  { value: '3', label: 'Last 3 months', months: 3 },
  { value: '6', label: 'Last 6 months', months: 6 },
  { value: '12', label: 'Last 12 months', months: 12 },
  { value: 'range', label: 'From - till', months: null },
]);
export const DEFAULT_DATE_RANGE = '6';

// Returns [from, till] in milliseconds (either may be null for no bound).
// A from-till range is of whole local days, `from` and `till` given as the
// "yyyy-mm-dd" texts of date inputs.
export function dateBounds(range, { from = '', till = '' } = {}, now = new Date()) {
  const entry = DATE_RANGES.find((r) => r.value === range);
  if (entry && entry.months !== null) {
    const start = new Date(now.getTime());
    start.setMonth(start.getMonth() - entry.months);
    return [start.getTime(), null];
  }
  return [localDay(from, 0), localDay(till, 1)];
}

function localDay(text, offsetDays) {
  const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text ?? '');
  if (!match) return null;
  const day = new Date(Number(match[1]), Number(match[2]) - 1, Number(match[3]) + offsetDays);
  // The end of a range is the last millisecond of its day.
  return offsetDays > 0 ? day.getTime() - 1 : day.getTime();
}

export function withinDates(isoTime, [from, till]) {
  const time = Date.parse(isoTime);
  if (Number.isNaN(time)) return from === null && till === null;
  return (from === null || time >= from) && (till === null || time <= till);
}

// Records as readableRecord gives them; key is 'id', 'name', 'type' or 'time'.
export function sortRecords(records, key, descending) {
  const value = {
    id: (r) => r.id,
    name: (r) => r.name.toLowerCase(),
    type: (r) => clientTypeInfo(r.prog_type).shortName,
    time: (r) => Date.parse(r.updated_at) || 0,
  }[key] ?? ((r) => r.id);
  const sign = descending ? -1 : 1;
  return [...records].sort((a, b) => {
    const x = value(a);
    const y = value(b);
    if (x < y) return -sign;
    if (x > y) return sign;
    return a.id - b.id;
  });
}

const UNITS = [
  ['year', 365 * 24 * 3600],
  ['month', 30 * 24 * 3600],
  ['day', 24 * 3600],
  ['hour', 3600],
  ['minute', 60],
  ['second', 1],
];

export function ageText(isoTime, now = new Date()) {
  const time = Date.parse(isoTime);
  if (Number.isNaN(time)) return '';
  const seconds = Math.floor((now.getTime() - time) / 1000);
  if (seconds < 1) return 'just now';
  for (const [unit, size] of UNITS) {
    const count = Math.floor(seconds / size);
    if (count >= 1) return `${count} ${unit}${count === 1 ? '' : 's'} ago`;
  }
  return 'just now';
}
