// The report's messages as rows, a table and a list.
import { escapeHtml, escapeHtmlLines } from './format.js';
import { h, table, textWithBreaks } from './dom.js';

const ORDER = { Error: 0, Warning: 1, Info: 2 };

const BADGE_HTML = { Error: '&#9940; Error', Warning: '&#9888; Warning', Info: '&#8505;&#65039; Info' };
const BADGE_TEXT = { Error: '\u26D4 Error', Warning: '\u26A0 Warning', Info: '\u2139\uFE0F Info' };

function severityOf(value) {
  if (value === 2 || value === 'Error') return 'Error';
  if (value === 1 || value === 'Warning') return 'Warning';
  return 'Info';
}

// "-Error- [Line 3] text": the long tags first, so "-E" cannot take the "E"
// of "-Error-"; the short tags only as whole tags.
const TAG = /^\s*-(?:(Error|Warning|Infor|Info)-|(E|W|I)(?=[-\s[]|$)-?)\s*/;
const LINE = /^\[Line\s+(\d+)\]\s*/;
const SHORT = { E: 'Error', W: 'Warning', I: 'Info' };

export function parseMessageText(text) {
  let rest = String(text);
  let severity = 'Info';
  const tag = TAG.exec(rest);
  if (tag) {
    severity = tag[1] ? severityOf(tag[1].startsWith('Info') ? 'Info' : tag[1]) : SHORT[tag[2]];
    rest = rest.slice(tag[0].length);
  }
  let line = -1;
  const lineTag = LINE.exec(rest);
  if (lineTag) {
    line = Number(lineTag[1]);
    rest = rest.slice(lineTag[0].length);
  }
  return { severity, text: rest, line };
}

// The line under an error heading: "Error: " and the report's message,
// whose own error tag ("-Error-" or "Error:") is not written a second time.
export function errorLineText(message) {
  const text = message === undefined || message === null ? '' : String(message);
  const tag = TAG.exec(text);
  if (tag && (tag[1] === 'Error' || tag[2] === 'E')) return 'Error: ' + text.slice(tag[0].length);
  return 'Error: ' + text.replace(/^\s*Error:\s*/i, '');
}

// Rows from "MessageRows", else parsed from "Messages"; errors, warnings,
// information, each kept in report order.
export function messageRows(report) {
  let rows = [];
  if (Array.isArray(report?.MessageRows) && report.MessageRows.length > 0) {
    rows = report.MessageRows.map((row) => ({
      severity: severityOf(row?.Severity),
      text: row?.Message === undefined || row?.Message === null ? '' : String(row.Message),
      line: Number.isInteger(Number(row?.LineNumber)) ? Number(row.LineNumber) : -1,
    }));
  } else if (Array.isArray(report?.Messages)) {
    rows = report.Messages.map(parseMessageText);
  }
  return rows
    .map((row, index) => ({ row, index }))
    .sort((a, b) => ORDER[a.row.severity] - ORDER[b.row.severity] || a.index - b.index)
    .map(({ row }) => row);
}

const hasLines = (rows) => rows.some((row) => row.line > 0);

export function vkReportGetMessagesTableHtml(report) {
  const rows = messageRows(report);
  if (rows.length === 0) return '';
  const withLine = hasLines(rows);
  const head = '<tr><th>#</th><th>Type</th>' + (withLine ? '<th>Line</th>' : '') + '<th>Message</th></tr>';
  const body = rows.map((row, index) => '<tr class="vk-msg-' + row.severity.toLowerCase() + '">'
    + '<td>' + (index + 1) + '</td>'
    + '<td><span class="vk-badge vk-badge-' + row.severity.toLowerCase() + '">' + BADGE_HTML[row.severity] + '</span></td>'
    + (withLine ? '<td>' + (row.line > 0 ? row.line : '') + '</td>' : '')
    + '<td>' + escapeHtmlLines(row.text) + '</td></tr>').join('');
  return '<table class="vk-table vk-messages"><thead>' + head + '</thead><tbody>' + body + '</tbody></table>';
}

export function vkReportGetMessagesListHtml(report) {
  const rows = messageRows(report);
  if (rows.length === 0) return '';
  return '<ol class="vk-msg-list">' + rows.map((row) => '<li class="vk-msg-' + row.severity.toLowerCase() + '">'
    + '<span class="vk-badge vk-badge-' + row.severity.toLowerCase() + '">' + BADGE_HTML[row.severity] + '</span> '
    + (row.line > 0 ? escapeHtml('[Line ' + row.line + '] ') : '')
    + escapeHtmlLines(row.text) + '</li>').join('') + '</ol>';
}

// The same table as elements, for the page; null when there are no messages.
export function messagesTable(report) {
  const rows = messageRows(report);
  if (rows.length === 0) return null;
  const withLine = hasLines(rows);
  const headers = ['#', 'Type', ...(withLine ? ['Line'] : []), 'Message'];
  const built = table(headers, rows.map((row, index) => [
    index + 1,
    { content: h('span', { className: 'vk-badge vk-badge-' + row.severity.toLowerCase() }, BADGE_TEXT[row.severity]) },
    ...(withLine ? [row.line > 0 ? row.line : ''] : []),
    { content: textWithBreaks(row.text) },
  ]), 'vk-table vk-messages');
  built.querySelectorAll('tbody tr').forEach((tr, index) => tr.classList.add('vk-msg-' + rows[index].severity.toLowerCase()));
  return built;
}
