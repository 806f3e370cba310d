// The control guide: how to stop the server and start it again from its
// console. The page itself offers no stop or restart.
import { openDialog } from '../solver/dialog.js';
import { copyText, el } from './dom.js';
import { guideFor } from './logic.js';

export function openGuide(status) {
  const { system, commands } = guideFor(status);
  const copyButton = { label: '📋 Copy Commands', value: () => {
    copyText(commands.join('\n'));
    return undefined;
  } };
  const content = el('div', {},
    el('p', { text: 'System: ' + system }),
    el('h3', { text: 'Stop the server' }),
    el('p', { text: 'Press q or Ctrl+C in the console the server runs in.' }),
    el('h3', { text: 'Start the server again' }),
    el('p', { text: 'Run these two command lines in a terminal:' }),
    el('pre', { attrs: { id: 'guideCommands' }, text: commands.join('\n') }));
  openDialog({
    title: '📖 Engine Server Execution & Control Guide',
    content,
    buttons: [copyButton, { label: 'Close', value: null, primary: true }],
  });
}
