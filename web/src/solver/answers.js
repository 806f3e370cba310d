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
