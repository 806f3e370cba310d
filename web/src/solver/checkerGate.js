// The browser checker (a page function of its own script) vets a program
// before it is sent. While that script is absent every program goes to the
// server, which validates on its own anyway.

const ERROR_LINE_CLASS = 'vk-error-line';
const marked = new WeakMap();

function clearMarks(doc) {
  for (const handle of marked.get(doc) ?? []) doc.removeLineClass(handle, 'background', ERROR_LINE_CLASS);
  marked.set(doc, []);
}

// Returns null without a checker, else { messages, clientType, ok, summary }.
// The checker sees the trimmed text; lineOffset is the number of blank lines
// the trim took off the top, so marks land on the editor's own lines.
export function runChecker(text, editorDoc, lineOffset = 0) {
  const analyze = globalThis.AnalyzeProgram;
  if (typeof analyze !== 'function') return null;
  const [messages, clientType, ok, summary] = analyze(text);
  clearMarks(editorDoc);
  const handles = [];
  for (const message of messages ?? []) {
    const line = message?.lineNumber;
    if (message?.isError && Number.isInteger(line) && line >= 1 && line + lineOffset <= editorDoc.lineCount()) {
      handles.push(editorDoc.addLineClass(line - 1 + lineOffset, 'background', ERROR_LINE_CLASS));
    }
  }
  marked.set(editorDoc, handles);
  const hasError = (messages ?? []).some((message) => message?.isError);
  return { messages: messages ?? [], clientType, ok: ok && !hasError, summary: String(summary ?? '') };
}
