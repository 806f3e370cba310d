// Tab indents in the editor, so on its own it would hold the keyboard there
// for good. As in other code editors on the web, Esc then Tab (or Shift+Tab)
// moves the focus on, and Ctrl+M makes Tab move the focus until pressed again.

export const EDITOR_KEY_ROWS = Object.freeze([
  ['Esc, then Tab', 'Leave the editor: first to its text view, which the arrow keys scroll, then on '
    + '(Shift+Tab: to what comes before it)'],
  ['Ctrl+M', 'In the editor: Tab moves the focus instead of indenting (press again to indent)'],
]);

const MODIFIERS = new Set(['Shift', 'Control', 'Alt', 'Meta']);

// announce(text): tells the user which of the two Tab modes is on.
export function installEditorFocusKeys(editor, announce) {
  let escaped = false;
  let tabMovesFocus = false;
  editor.on('keydown', (cm, event) => {
    if (event.key === 'Tab' && !event.ctrlKey && !event.altKey && !event.metaKey && (escaped || tabMovesFocus)) {
      // Left to the browser, which moves the focus on.
      event.codemirrorIgnore = true;
      escaped = false;
    } else if (event.key === 'Escape') {
      escaped = true;
    } else if (!MODIFIERS.has(event.key)) {
      escaped = false;
    }
  });
  editor.on('blur', () => { escaped = false; });
  editor.setOption('extraKeys', {
    'Ctrl-M': () => {
      tabMovesFocus = !tabMovesFocus;
      announce(tabMovesFocus ? 'Tab moves the focus' : '');
    },
  });
}
