// The expression tokenizer and parser that the checker and the pretty
// preview share, with the generated function list.
import assert from 'node:assert/strict';
import { before, describe, test } from 'node:test';
import { makeFunctionTable, parseTokens, tokenize, variableNames } from '../../../web/src/mparser/index.js';
import { loadFunctionNames } from '../support/functionNames.mjs';

let functions;

before(async () => {
  const { FUNCTION_NAMES, FUNCTION_ARGUMENT_COUNTS } = await loadFunctionNames();
  functions = makeFunctionTable(FUNCTION_NAMES, FUNCTION_ARGUMENT_COUNTS);
});

// A tree written back with every operation in brackets, so precedence shows.
function show(node) {
  switch (node.type) {
    case 'number':
    case 'name': return node.text;
    case 'group': return show(node.inner);
    case 'call': return node.name + '(' + node.args.map(show).join(', ') + ')';
    case 'unary': return '(' + node.op + show(node.operand) + ')';
    case 'binary': return '(' + show(node.left) + ' ' + node.op + ' ' + show(node.right) + ')';
    case 'if': return '(if ' + show(node.condition) + ' then ' + show(node.then) + ' else ' + show(node.else) + ')';
    default: throw new Error(node.type);
  }
}

describe('tokenizer', () => {
  test('tells numbers, names, functions, words and operators apart', () => {
    const kinds = (text) => tokenize(text, functions).map((token) => token.kind + ':' + token.text);
    assert.deepEqual(kinds('2.5e-3x + SIN(x_1) >= .5'), [
      'number:2.5e-3', 'name:x', 'operator:+', 'function:sin', 'open:(', 'name:x_1', 'close:)', 'operator:>=', 'number:.5']);
    assert.deepEqual(kinds('if a=<b Then max(a, b) else 0 AND c'), [
      'if:if', 'name:a', 'operator:=<', 'name:b', 'then:then', 'function:max', 'open:(', 'name:a', 'comma:,', 'name:b',
      'close:)', 'else:else', 'number:0', 'operator:and', 'name:c']);
    assert.deepEqual(kinds('_a é 2e'), ['invalid:_a', 'invalid:é', 'number:2', 'name:e']);
    assert.deepEqual(variableNames(tokenize('b*a + b + sin(a)', functions)), ['b', 'a']);
  });
});

describe('parser', () => {
  test('builds the tree with the language\'s precedence', () => {
    const cases = [
      ['1 + 2*3^2', '(1 + (2 * (3 ^ 2)))'],
      ['-2^2', '(-(2 ^ 2))'],
      ['2^-x', '(2 ^ (-x))'],
      ['2x y', '((2 * x) * y)'],
      ['a/b*c', '((a / b) * c)'],
      ['max(x, 2) + mod(x, 3)', '(max(x, 2) + mod(x, 3))'],
      ['if x > 1 and y < 2 then x else -y', '(if ((x > 1) and (y < 2)) then x else (-y))'],
      ['(a + b)*c', '((a + b) * c)'],
    ];
    for (const [text, expected] of cases) assert.equal(show(parseTokens(tokenize(text, functions))), expected, text);
  });

  test('refuses what it cannot read, with a syntax error', () => {
    for (const text of ['', '2 +', 'sin x', '(1', 'max(1, 2', 'if x then 1', '1 )']) {
      assert.throws(() => parseTokens(tokenize(text, functions)), SyntaxError, text);
    }
  });
});
