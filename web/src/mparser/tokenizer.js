// Splits one expression into tokens. Nothing is refused here: a character
// the language does not know becomes an "invalid" token, so the checker can
// name it and the pretty preview can still show the rest.
import { BOOLEAN_WORDS, CONDITIONAL_WORDS } from './functions.js';

const TWO_CHAR_OPERATORS = new Set(['>=', '<=', '==', '=>', '=<']);
const ONE_CHAR_OPERATORS = new Set(['+', '-', '*', '/', '^', '>', '<', '=']);

const NUMBER = /^(?:\d+(?:\.\d*)?|\.\d+)(?:[eE][+-]?\d+)?/;
const WORD = /^[A-Za-z_][A-Za-z0-9_]*/;
const WHITE = /\s/;

// kind: number, name, function, if, then, else, operator, open, close,
// comma or invalid; start is the offset in the text.
export function tokenize(text, functions) {
  const source = String(text ?? '');
  const tokens = [];
  let i = 0;
  while (i < source.length) {
    const ch = source[i];
    if (WHITE.test(ch)) {
      i++;
      continue;
    }
    const rest = source.slice(i);
    let match = NUMBER.exec(rest);
    if (match) {
      tokens.push({ kind: 'number', text: match[0], start: i });
      i += match[0].length;
      continue;
    }
    match = WORD.exec(rest);
    if (match) {
      const word = match[0];
      const lower = word.toLowerCase();
      let kind = 'name';
      if (word.startsWith('_')) kind = 'invalid';
      else if (functions.has(lower)) kind = 'function';
      else if (CONDITIONAL_WORDS.includes(lower)) kind = lower;
      else if (BOOLEAN_WORDS.includes(lower)) kind = 'operator';
      tokens.push({ kind, text: kind === 'name' || kind === 'invalid' ? word : lower, start: i });
      i += word.length;
      continue;
    }
    const pair = source.slice(i, i + 2);
    if (TWO_CHAR_OPERATORS.has(pair)) {
      tokens.push({ kind: 'operator', text: pair, start: i });
      i += 2;
      continue;
    }
    let kind = 'invalid';
    if (ONE_CHAR_OPERATORS.has(ch)) kind = 'operator';
    else if (ch === '(') kind = 'open';
    else if (ch === ')') kind = 'close';
    else if (ch === ',') kind = 'comma';
    // One whole character, surrogate pairs included, so an emoji is named
    // as itself.
    const char = String.fromCodePoint(source.codePointAt(i));
    tokens.push({ kind, text: char, start: i });
    i += char.length;
  }
  return tokens;
}

// Names in order of first use, each once.
export function variableNames(tokens) {
  const names = [];
  for (const token of tokens) {
    if (token.kind === 'name' && !names.includes(token.text)) names.push(token.text);
  }
  return names;
}
