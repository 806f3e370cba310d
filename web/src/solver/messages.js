// Everything the workbench itself says in the message panel. Server text only
// ever enters as a text node, or through the sanitiser when it is markup.
import { sanitizeHtml } from './sanitize.js';

function box(className, ...children) {
  const div = document.createElement('div');
  div.className = className;
  div.append(...children);
  return div;
}

function lines(...texts) {
  const parts = [];
  texts.forEach((text, index) => {
    if (index > 0) parts.push(document.createElement('br'));
    parts.push(document.createTextNode(text));
  });
  return parts;
}

export function errorText(text) {
  return box('vk-msg vk-msg-error', text);
}

export function processing() {
  const hourglass = document.createElement('span');
  hourglass.className = 'vk-hourglass';
  hourglass.textContent = '\u231B';
  return box('vk-msg vk-msg-busy', 'Processing request... ', hourglass);
}

export const SERVER_DOWN_HINT = 'The solver server did not answer: it is probably not running. Start it '
  + 'with ./run.sh in the Varkolin folder (or start its service, as the Setup guide describes), then solve again.';

// A fetch that fails outright (a TypeError) never reached a server; any other
// failure came from further along and carries its own explanation.
export function fetchError(error) {
  const text = 'HTTP Solve Fetch Error: ' + String(error?.message ?? error);
  const unreachable = error instanceof TypeError;
  return box('vk-msg-box vk-msg-box-error', ...(unreachable ? lines(text, SERVER_DOWN_HINT) : [text]));
}

export function internalError(detail) {
  return box('vk-msg vk-msg-error', ...lines('Varkolin Internal Error.', detail));
}

export function reportError(error) {
  return box('vk-msg vk-msg-error', 'Internal error generating report: ' + String(error?.message ?? error));
}

// Plain answers (engine error texts) keep their line breaks.
export function serverText(text) {
  return box('vk-server-text', text);
}

export function serverMarkup(html) {
  return box('vk-server-page', sanitizeHtml(html));
}

// The checker's own texts are markup made from program fragments; they pass
// the sanitiser like any other markup, so a hole in the checker's escaping
// still cannot run anything.
function checkerText(message) {
  const span = document.createElement('span');
  span.className = 'vk-syntax-text';
  span.append(sanitizeHtml(String(message?.msgText ?? '')));
  return span;
}

function titled(noun, count) {
  return count > 1 ? noun + 's (' + count + ')' : noun;
}

// One table of checker errors; with goToLine, each row with a line gets a
// button that puts the cursor there.
function errorTable(title, rows, goToLine) {
  const table = document.createElement('table');
  table.className = 'vk-syntax-table';
  const head = table.createTHead().insertRow();
  const th = document.createElement('th');
  th.colSpan = 3;
  th.textContent = title;
  head.appendChild(th);
  const body = table.createTBody();
  rows.forEach((message, index) => {
    const row = body.insertRow();
    row.insertCell().textContent = String(index + 1) + '.';
    row.insertCell().appendChild(checkerText(message));
    const cell = row.insertCell();
    if (goToLine && Number.isInteger(message.lineNumber)) {
      const button = document.createElement('button');
      button.type = 'button';
      button.className = 'vk-goto-line';
      button.textContent = 'Line ' + message.lineNumber;
      button.title = 'Go to line ' + message.lineNumber;
      button.addEventListener('click', () => goToLine(message.lineNumber));
      cell.appendChild(button);
    }
  });
  return table;
}

// The solve gate's answer when the checker finds errors.
export function checkerFailure(typeName, check, goToLine) {
  const heading = document.createElement('h3');
  heading.className = 'vk-msg-error';
  heading.textContent = 'Syntax Checks Failed (' + typeName + ')';
  const parts = [heading];
  if (check.summary) parts.push(box('vk-msg vk-syntax-header', check.summary));
  const errors = check.messages.filter((message) => message?.isError && !message.IsMissingDetailsError);
  const missing = check.messages.filter((message) => message?.isError && message.IsMissingDetailsError);
  if (errors.length > 0) parts.push(errorTable(titled('Syntax Error', errors.length), errors, goToLine));
  if (missing.length > 0) parts.push(errorTable(titled('Missing Data Error', missing.length), missing, null));
  return box('vk-checker-failure', ...parts);
}

// Program > Check Syntax.
export function checkSyntaxReport(typeName, type, check) {
  const errors = check.messages.filter((message) => message?.isError).length;
  if (errors === 0) {
    const mark = document.createElement('span');
    mark.className = 'vk-syntax-mark';
    mark.textContent = '\u2714';
    return box('vk-syntax-ok', mark, ' Program Syntax is OK (' + typeName + ').');
  }
  const heading = document.createElement('h3');
  heading.className = 'vk-msg-error';
  heading.textContent = 'Failed Syntax Checks' + (type >= 0 && type <= 16 ? ' (' + typeName + ')' : '');
  const parts = [heading];
  if (check.summary) parts.push(box('vk-msg vk-syntax-header', check.summary));
  const list = document.createElement('ol');
  list.className = 'vk-syntax-list';
  for (const message of check.messages) {
    const item = document.createElement('li');
    if (message?.isError) {
      item.className = 'vk-msg-error';
      item.append('Error: ');
    }
    item.appendChild(checkerText(message));
    list.appendChild(item);
  }
  parts.push(list, box('vk-msg vk-syntax-count', 'Errors Count: ' + errors));
  return box('vk-checker-report', ...parts);
}
