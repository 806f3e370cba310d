// Token rules of the equation language for the CodeMirror 5 editor. The style
// names are CodeMirror's usual ones, so its theme colours apply unchanged.

const COMMANDS = new Set(['polyfit', 'mlinfit', 'nlinfit']);
const OBJECTIVES = new Set(['min', 'fit']);
const CONDITIONALS = new Set(['if', 'then', 'else']);

export const VklStyle = Object.freeze({
  hint: 'meta',
  comment: 'comment',
  bracket: 'bracket',
  number: 'number',
  operator: 'operator',
  keyword: 'keyword',
  function: 'builtin',
  conditional: 'atom',
  variable: 'variable',
});

const HINT_LINE = /^\s*#\s*@/;
const NUMBER = /^(?:\d+(?:\.\d*)?|\.\d+)(?:[eE][+-]?\d+)?/;
const OPERATORS = /^[-+*=<>/^]+/;
const WORD = /^[A-Za-z_][A-Za-z0-9_]*/;
const BRACKETS = /^[()[\],]/;

// functionNames: the language's function list (any letter case).
export function makeVklToken(functionNames) {
  const functions = new Set(functionNames.map((name) => name.toLowerCase()));
  return (stream) => vklToken(stream, functions);
}

function vklToken(stream, functions) {
  if (stream.sol() && stream.match(HINT_LINE)) {
    stream.skipToEnd();
    return VklStyle.hint;
  }
  if (stream.eatSpace()) return null;
  if (stream.peek() === '#') {
    stream.skipToEnd();
    return VklStyle.comment;
  }
  if (stream.match(BRACKETS)) return VklStyle.bracket;
  if (stream.match(NUMBER)) return VklStyle.number;
  if (stream.match(OPERATORS)) return VklStyle.operator;
  const word = stream.match(WORD);
  if (word) {
    const lower = word[0].toLowerCase();
    if (COMMANDS.has(lower)) return VklStyle.keyword;
    // "min" and "fit" are ordinary names unless they open an objective line.
    if (OBJECTIVES.has(lower) && stream.match(/^\s*:/)) return VklStyle.keyword;
    if (functions.has(lower)) return VklStyle.function;
    if (CONDITIONALS.has(lower)) return VklStyle.conditional;
    return VklStyle.variable;
  }
  stream.next();
  return null;
}

export function defineVklMode(CodeMirror, functionNames) {
  const token = makeVklToken(functionNames);
  CodeMirror.defineMode('vkl', () => ({
    token,
    lineComment: '#',
  }));
  CodeMirror.defineMIME('text/x-vkl', 'vkl');
}
