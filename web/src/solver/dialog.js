// The one in-page dialog of the workbench. Browser prompts block the page and
// cannot be styled or tested, so every question goes through here. Dialogs
// stack; Esc answers the topmost one with its cancel value.

const open = [];
let escapeInstalled = false;

const FOCUSABLE = 'a[href], button:not([disabled]), input:not([disabled]), select:not([disabled]), '
  + 'textarea:not([disabled]), summary, [tabindex]:not([tabindex="-1"])';

// Tab and Shift+Tab go round the topmost dialog's controls: the page behind
// it cannot be used while it is open, so the focus has nowhere else to go.
function keepFocusInside(event, dialog) {
  const items = [...dialog.querySelectorAll(FOCUSABLE)].filter((e) => e.getClientRects().length > 0);
  const active = dialog.ownerDocument.activeElement;
  if (items.length === 0) {
    event.preventDefault();
    return;
  }
  const first = items[0];
  const last = items[items.length - 1];
  let target = null;
  if (!dialog.contains(active)) target = event.shiftKey ? last : first;
  else if (event.shiftKey && active === first) target = last;
  else if (!event.shiftKey && active === last) target = first;
  if (target) {
    event.preventDefault();
    target.focus();
  }
}

function onKeyDown(event) {
  if (open.length === 0) return;
  const top = open[open.length - 1];
  if (event.key === 'Tab') {
    keepFocusInside(event, top.dialog);
    return;
  }
  if (event.key !== 'Escape') return;
  event.preventDefault();
  event.stopPropagation();
  top.close(top.cancelValue);
}

export function isDialogOpen() {
  return open.length > 0;
}

let nextDialogNumber = 1;

// buttons: [{ label, value, primary }]; the primary button takes the focus.
// content: an optional node (a form, a list) shown between the message and
// the buttons. A button's value may be a function: it is called when the
// button is pressed and the dialog settles with what it returns, unless it
// returns undefined, which keeps the dialog open (a form that is not valid).
// Returns { element, result, close }, where result settles with the value of
// the button pressed, or cancelValue on Esc.
export function openDialog({ title, message = '', content = null, buttons, cancelValue = null, doc = document,
  className = '' }) {
  if (!escapeInstalled) {
    doc.addEventListener('keydown', onKeyDown, true);
    escapeInstalled = true;
  }
  const number = nextDialogNumber++;
  const backdrop = doc.createElement('div');
  backdrop.className = 'vk-dialog-backdrop';
  const dialog = doc.createElement('div');
  dialog.className = 'vk-dialog';
  dialog.setAttribute('role', 'dialog');
  dialog.setAttribute('aria-modal', 'true');
  const heading = doc.createElement('h2');
  heading.id = 'vkDialogTitle' + number;
  heading.textContent = title;
  dialog.setAttribute('aria-labelledby', heading.id);
  const body = doc.createElement('p');
  body.className = 'vk-dialog-message';
  body.textContent = message;
  if (className) dialog.classList.add(...className.split(' ').filter(Boolean));
  const row = doc.createElement('div');
  row.className = 'vk-dialog-buttons';
  dialog.append(heading);
  if (message) dialog.append(body);
  if (content) dialog.append(content);
  dialog.append(row);
  backdrop.appendChild(dialog);

  const previousFocus = doc.activeElement;
  let settle;
  const result = new Promise((resolve) => { settle = resolve; });
  const entry = {
    cancelValue,
    dialog,
    close(value) {
      const index = open.indexOf(entry);
      if (index < 0) return;
      open.splice(index, 1);
      backdrop.remove();
      if (previousFocus && typeof previousFocus.focus === 'function' && previousFocus.isConnected) {
        previousFocus.focus();
      }
      settle(value);
    },
  };

  let focusTarget = null;
  for (const { label, value, primary } of buttons) {
    const button = doc.createElement('button');
    button.type = 'button';
    button.textContent = label;
    if (primary) {
      button.classList.add('primary');
      focusTarget = button;
    }
    button.addEventListener('click', () => {
      if (typeof value !== 'function') {
        entry.close(value);
        return;
      }
      const answer = value();
      if (answer !== undefined) entry.close(answer);
    });
    row.appendChild(button);
  }

  open.push(entry);
  doc.body.appendChild(backdrop);
  (focusTarget ?? row.firstChild)?.focus();
  return { element: dialog, result, close: (value) => entry.close(value) };
}

export function confirmDialog(title, message, { okLabel = 'OK', cancelLabel = 'Cancel' } = {}) {
  return openDialog({
    title,
    message,
    buttons: [
      { label: okLabel, value: true, primary: true },
      { label: cancelLabel, value: false },
    ],
    cancelValue: false,
  }).result;
}

// Asks for one line of text. Settles with the text, or null on Cancel or Esc.
// check (text → the reason it cannot be taken, or null) keeps the dialog open
// and says why, rather than settling with a text the caller would refuse.
export function promptDialog(title, message, defaultValue = '', { okLabel = 'OK', cancelLabel = 'Cancel', check } = {}) {
  const input = document.createElement('input');
  input.type = 'text';
  input.className = 'vk-dialog-input';
  input.value = defaultValue;
  input.setAttribute('aria-label', message || title);
  const problem = document.createElement('p');
  problem.className = 'vk-dialog-problem';
  problem.id = 'vkDialogProblem' + nextDialogNumber;
  problem.setAttribute('role', 'alert');
  const content = document.createElement('div');
  content.append(input, problem);
  const accept = () => {
    const reason = check ? check(input.value) : null;
    if (!reason) return input.value;
    problem.textContent = reason;
    input.setAttribute('aria-invalid', 'true');
    input.setAttribute('aria-describedby', problem.id);
    input.focus();
    return undefined;
  };
  const dialog = openDialog({
    title,
    message,
    content,
    buttons: [
      { label: okLabel, value: accept, primary: true },
      { label: cancelLabel, value: null },
    ],
    cancelValue: null,
  });
  input.addEventListener('keydown', (event) => {
    if (event.key === 'Enter') {
      event.preventDefault();
      const value = accept();
      if (value !== undefined) dialog.close(value);
    }
  });
  input.focus();
  input.select();
  return dialog.result;
}
