// The solve route answers one of three forms and says which only by how the
// text begins: a JSON report opens with the member "VKVer" (an indented
// report has white space before it), a failure page with markup, anything
// else is a plain message.

const REPORT_START = /^\s*\{\s*"VKVer"/;
const MARKUP_START = /^\s*</;

export function answerKind(text) {
  if (typeof text !== 'string' || text.trim() === '') return 'blank';
  if (REPORT_START.test(text)) return 'report';
  if (MARKUP_START.test(text)) return 'markup';
  return 'text';
}

// The route's own refusals (a body over its limit, one that came too slowly,
// a server out of room) are its error JSON, {"status":"Error","output":…},
// not a report: their text is shown as an engine's error text is, never the
// JSON itself. Any other text is shown as it stands.
export function plainAnswerText(text) {
  const trimmed = String(text ?? '').trim();
  if (!trimmed.startsWith('{')) return text;
  let value;
  try {
    value = JSON.parse(trimmed);
  } catch {
    return text;
  }
  if (value === null || typeof value !== 'object' || value.status !== 'Error' || !('output' in value)) return text;
  const output = typeof value.output === 'string' ? value.output.trim() : '';
  if (output === '') return 'Error: The server refused the program without giving a reason.';
  return /^Error\b/.test(output) ? output : 'Error: ' + output;
}
