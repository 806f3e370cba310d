// Page-wide shortcuts. Caught before the editor sees them, and ignored while a
// dialog waits for an answer.
import { isDialogOpen } from './dialog.js';

export function installShortcuts(commands) {
  window.addEventListener('keydown', (event) => {
    if (isDialogOpen()) return;
    let command = null;
    if (event.key === 'F9' && !event.ctrlKey && !event.altKey && !event.metaKey) command = 'solve';
    else if (event.ctrlKey && event.altKey && event.key === 'ArrowLeft') command = 'previousTab';
    else if (event.ctrlKey && event.altKey && event.key === 'ArrowRight') command = 'nextTab';
    if (command === null) return;
    event.preventDefault();
    event.stopPropagation();
    commands[command]();
  }, true);
}
