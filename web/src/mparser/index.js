// The expression tokenizer and parser shared by the program checker and the
// pretty preview.
export { BOOLEAN_WORDS, CONDITIONAL_WORDS, makeFunctionTable } from './functions.js';
export { tokenize, variableNames } from './tokenizer.js';
export { parseTokens } from './parser.js';
