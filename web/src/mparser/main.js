// mparser.min.js: publishes the tokenizer and parser for the page's other
// scripts, with the language's own function list.
import { FUNCTION_ARGUMENT_COUNTS, FUNCTION_NAMES } from 'varkolin:function-names';
import { makeFunctionTable, parseTokens, tokenize, variableNames } from './index.js';

const functions = makeFunctionTable(FUNCTION_NAMES, FUNCTION_ARGUMENT_COUNTS);

globalThis.MParser = Object.freeze({
  functions,
  tokenize: (text) => tokenize(text, functions),
  parse: (text) => parseTokens(tokenize(text, functions)),
  variableNames: (text) => variableNames(tokenize(text, functions)),
});
