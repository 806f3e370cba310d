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

export function fetchError(error) {
  return box('vk-msg-box vk-msg-box-error', 'HTTP Solve Fetch Error: ' + String(error?.message ?? error));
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

export function checkerFailure(typeName, summary) {
  const heading = document.createElement('h3');
  heading.className = 'vk-msg-error';
  heading.textContent = 'Syntax Checks Failed (' + typeName + ')';
  return box('vk-checker-failure', heading, box('vk-msg', summary));
}
