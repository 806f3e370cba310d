// Page-wide shortcuts. Caught before the editor sees them, and ignored while a
// dialog waits for an answer.
import { isDialogOpen } from './dialog.js';

// One row per shortcut: the key as KeyboardEvent.key reports it, the modifier
// keys it needs (no others may be held) and the command it runs.
export const SHORTCUTS = Object.freeze([
  { key: 'F9', command: 'solve' },
  { key: 'F10', command: 'prettyPreview' },
  { key: 'F1', command: 'helpEssentials' },
  { key: 'F2', command: 'rename' },
  { key: 'o', ctrl: true, command: 'open' },
  { key: 's', ctrl: true, command: 'save' },
  { key: '/', ctrl: true, command: 'comment' },
  { key: 'ArrowLeft', ctrl: true, alt: true, command: 'previousTab' },
  { key: 'ArrowRight', ctrl: true, alt: true, command: 'nextTab' },
]);

export function shortcutFor(event) {
  const key = event.key.length === 1 ? event.key.toLowerCase() : event.key;
  for (const row of SHORTCUTS) {
    if (row.key === key && !!row.ctrl === (event.ctrlKey || event.metaKey) && !!row.alt === event.altKey) {
      return row.command;
    }
  }
  return null;
}

export function installShortcuts(commands) {
  window.addEventListener('keydown', (event) => {
    if (isDialogOpen()) return;
    const command = shortcutFor(event);
    if (command === null || !commands[command]) return;
    event.preventDefault();
    event.stopPropagation();
    commands[command]();
  }, true);
}
