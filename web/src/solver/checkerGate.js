// Every program passes the browser checker (the page function AnalyzeProgram
// of its own script) before it is sent, and the checker names its kind.

const ERROR_LINE_CLASS = 'vk-error-line';
const marked = new WeakMap();

function clearMarks(doc) {
  for (const handle of marked.get(doc) ?? []) doc.removeLineClass(handle, 'background', ERROR_LINE_CLASS);
  marked.set(doc, []);
}

// Returns null when the checker is not on the page (nothing may then be
// sent), else { messages, clientType, ok, summary }, and marks the lines of
// the errors in the editor.
export function runChecker(text, editorDoc) {
  const analyze = globalThis.AnalyzeProgram;
  if (typeof analyze !== 'function') return null;
  const [messages, clientType, ok, summary] = analyze(text);
  clearMarks(editorDoc);
  const handles = [];
  for (const message of messages ?? []) {
    const line = message?.lineNumber;
    if (message?.isError && Number.isInteger(line) && line >= 1 && line <= editorDoc.lineCount()) {
      handles.push(editorDoc.addLineClass(line - 1, 'background', ERROR_LINE_CLASS));
    }
  }
  marked.set(editorDoc, handles);
  const hasError = (messages ?? []).some((message) => message?.isError);
  return { messages: messages ?? [], clientType, ok: ok && !hasError, summary: String(summary ?? '') };
}
