// The admin page's decisions that need no page: how old data is judged, how a
// log text is shown, which files are listed, what the control guide says.

export const DEFAULT_PORT = 20208;

// Older data than this is flagged on the refresh button.
export const STALE_AFTER_MS = 15000;

export function isStale(lastRefreshMs, nowMs) {
  return lastRefreshMs == null || nowMs - lastRefreshMs >= STALE_AFTER_MS;
}

// The column titles of the metric file, for answers that carry none.
export const METRIC_TITLES = [
  'Timestamp', 'Users', 'Pass Jobs', 'Pass Avg (ms)', 'Fail Jobs', 'Fail Avg (ms)', 'CPU %', 'RAM (MB)',
  'Handles', 'Threads', 'Uptime (min)', 'Pass Min (ms)', 'Pass Max (ms)', 'Fail Min (ms)', 'Fail Max (ms)',
  'Known Errors', 'User RL Fail', 'Global RL Fail', 'API RL Fail', 'RL Cache Users', 'RL Cleanup Avg',
];

export const FONT = { start: 11.5, step: 0.5, min: 8, max: 22 };

export function stepFont(size, direction) {
  return Math.min(FONT.max, Math.max(FONT.min, size + direction * FONT.step));
}

const missing = (value) => value === null || value === undefined || value === '';
const orDash = (value, suffix = '') => (missing(value) ? '-' : String(value) + suffix);

// One health-history record as the table's cells. `tone` marks the pass and
// fail counts that deserve a colour.
export function historyCells(entry) {
  const pass = entry.SuccessJobsCount;
  const fail = entry.FailedJobsCount;
  const min = entry.SuccessJobsMinElapse;
  const max = entry.SuccessJobsMaxElapse;
  const cpu = entry.CpuPercentUsage;
  return {
    timestamp: orDash(entry.Timestamp),
    uptime: orDash(entry.UptimeMinutes, ' min'),
    pass: { text: orDash(pass, ' pass'), tone: pass > 0 ? 'good' : '' },
    fail: { text: orDash(fail, ' fail'), tone: fail > 0 ? 'bad' : '' },
    avgLatency: orDash(entry.SuccessJobsAvgElapse, ' ms'),
    minMaxLatency: missing(min) || missing(max) ? '-' : `${min} / ${max} ms`,
    cpu: typeof cpu === 'number' ? cpu.toFixed(1) + '%' : '-',
    ram: orDash(entry.MemoryUsageMB, ' MB'),
    threadsHandles: missing(entry.ThreadCount) && missing(entry.HandleCount)
      ? '-' : `${orDash(entry.ThreadCount)} / ${orDash(entry.HandleCount)}`,
  };
}

export function splitLines(text) {
  return text.split(/\r\n|\r|\n/);
}

function keepMatching(lines, filter) {
  const needle = filter.toLowerCase();
  return needle ? lines.filter((line) => line.toLowerCase().includes(needle)) : lines;
}

const isMetricName = (name) => /mtr|metric/.test(name.toLowerCase());

function looksLikeMetricText(text) {
  const first = text.split(/\r\n|\r|\n/, 1)[0];
  return first.includes('\t') && /Pass|Users|CPU/.test(first);
}

// The whole text as one JSON value, or undefined.
function wholeJson(text, selected) {
  const trimmed = text.trim();
  const bracketed = (trimmed.startsWith('{') && trimmed.endsWith('}'))
    || (trimmed.startsWith('[') && trimmed.endsWith(']'));
  if (!bracketed && !selected.toLowerCase().endsWith('.json')) return undefined;
  try {
    return JSON.parse(trimmed);
  } catch {
    return undefined;
  }
}

// How the viewer shows one answer of the logs route, with the filter applied:
//   { mode: 'empty' }
//   { mode: 'metric', headers, rows: [{ cells, tone }] }
//   { mode: 'json', lines }     lines of the pretty-printed value
//   { mode: 'plain', lines: [{ text, tone }] }
// `noMatch` is set when the filter left nothing of a non-empty text.
export function logView(answer, filter = '') {
  const text = typeof answer.logText === 'string' ? answer.logText : '';
  const selected = typeof answer.selectedFile === 'string' ? answer.selectedFile : '';
  if (text === '') return { mode: 'empty' };

  if (answer.isMetricLog === true || isMetricName(selected) || looksLikeMetricText(text)) {
    const headers = Array.isArray(answer.headers) && answer.headers.length > 0 ? answer.headers : METRIC_TITLES;
    let lines = splitLines(text).filter((line) => line.trim() !== '');
    if (lines.length > 0 && lines[0].includes('\t') && lines[0].toLowerCase().includes('timestamp')) {
      lines = lines.slice(1);
    }
    const rows = keepMatching(lines, filter).map((line) => {
      const cells = line.split('\t');
      const tone = Number.parseFloat(cells[4]) > 0 ? 'bad' : Number.parseFloat(cells[2]) > 0 ? 'good' : '';
      return { cells, tone };
    });
    return { mode: 'metric', headers, rows, noMatch: rows.length === 0 && filter !== '' };
  }

  const value = wholeJson(text, selected);
  if (value !== undefined) {
    const lines = keepMatching(JSON.stringify(value, null, 2).split('\n'), filter);
    return { mode: 'json', lines, noMatch: lines.length === 0 };
  }

  const lines = keepMatching(splitLines(text), filter).map((line) => ({ text: line, tone: lineTone(line) }));
  return { mode: 'plain', lines, noMatch: filter !== '' && lines.length === 0 };
}

export function lineTone(line) {
  if (line.includes('[ERR]') || line.includes('Error')) return 'error';
  if (line.includes('[WRN]') || line.includes('Warning')) return 'warning';
  if (line.includes('[INF]')) return 'info';
  return '';
}

// One line of pretty-printed JSON cut into coloured pieces: { text, kind }
// with kind 'key', 'string', 'number', 'literal' or '' (punctuation, blanks).
const JSON_TOKEN = /("(?:[^"\\]|\\.)*")(\s*:)?|(-?\d+(?:\.\d+)?(?:[eE][+-]?\d+)?)|\b(true|false|null)\b/g;

export function jsonPieces(line) {
  const pieces = [];
  let at = 0;
  for (const match of line.matchAll(JSON_TOKEN)) {
    if (match.index > at) pieces.push({ text: line.slice(at, match.index), kind: '' });
    if (match[1] !== undefined) {
      pieces.push({ text: match[1], kind: match[2] ? 'key' : 'string' });
      if (match[2]) pieces.push({ text: match[2], kind: '' });
    } else if (match[3] !== undefined) {
      pieces.push({ text: match[3], kind: 'number' });
    } else {
      pieces.push({ text: match[4], kind: 'literal' });
    }
    at = match.index + match[0].length;
  }
  if (at < line.length) pieces.push({ text: line.slice(at), kind: '' });
  return pieces;
}

function modifiedSeconds(file) {
  if (typeof file.lastModifiedUnix === 'number') return file.lastModifiedUnix;
  const parsed = Date.parse(String(file.lastModified ?? '').replace(' ', 'T'));
  return Number.isNaN(parsed) ? 0 : parsed / 1000;
}

const newestFirst = (files) => [...files].sort((a, b) => modifiedSeconds(b) - modifiedSeconds(a));

// Files in a sub-folder are grouped by the folder and the name's part before
// its first "-" (so each log type's dated files form one group); the files
// directly in the log directory share one group.
export function fileGroup(relativePath) {
  const path = String(relativePath ?? '');
  const slash = path.lastIndexOf('/');
  if (slash < 0) return '';
  const name = path.slice(slash + 1);
  const dash = name.indexOf('-');
  return path.slice(0, slash) + '/' + (dash < 0 ? name : name.slice(0, dash));
}

// perType: a count, or 'all'.
export function listedFiles(files, perType) {
  const sorted = newestFirst(files ?? []);
  if (perType === 'all') return sorted;
  const taken = new Map();
  return sorted.filter((file) => {
    const group = fileGroup(file.relativePath);
    const count = taken.get(group) ?? 0;
    taken.set(group, count + 1);
    return count < perType;
  });
}

// macOS describes itself as "Darwin ...", which holds "win" as well.
export function isWindows(os) {
  const text = typeof os === 'string' ? os.toLowerCase() : '';
  return text.replaceAll('darwin', '').includes('win');
}

export function executableFolder(exePath) {
  const path = typeof exePath === 'string' ? exePath : '';
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  if (cut < 0) return '.';
  const folder = path.slice(0, cut).replace(/[/\\]+$/, '');
  // An executable in the root folder keeps the root as its folder.
  return folder === '' ? path[0] : folder;
}

// The folder as the shell the command is pasted into reads it: single quotes
// keep "$", "`" and "\" literal in a POSIX shell; cmd.exe paths cannot hold
// a quotation mark, so double quotes suffice there.
export function quoteFolder(folder, windows) {
  if (windows) return `"${folder}"`;
  return `'${folder.replaceAll("'", "'\\''")}'`;
}

// The control guide's facts for a status answer (or none when it failed).
export function guideFor(status) {
  const os = status?.os;
  const windows = isWindows(os);
  const port = status?.port ?? DEFAULT_PORT;
  const start = (windows ? 'varkolin.exe' : './varkolin') + (port === DEFAULT_PORT ? '' : ' ' + port);
  const commands = ['cd ' + quoteFolder(executableFolder(status?.exePath), windows), start];
  const system = windows ? 'Windows' : (typeof os === 'string' && os !== '' ? os : 'Linux / macOS');
  return { system, commands };
}
