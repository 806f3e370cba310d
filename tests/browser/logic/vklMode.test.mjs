import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { describe, test } from 'node:test';
import { VklStyle, defineVklMode } from '../../../web/src/vkl/vklMode.js';
import { loadFunctionNames } from '../support/functionNames.mjs';

const require = createRequire(import.meta.url);
// CodeMirror's own stand-alone mode runner, as shipped with the package.
const CodeMirror = require('codemirror/addon/runmode/runmode.node.js');
// The list the build generates from the opcode table, as the page gets it.
const { FUNCTION_NAMES } = await loadFunctionNames();
defineVklMode(CodeMirror, FUNCTION_NAMES);

// [text, style] per token, blanks left out.
function tokens(text) {
  const out = [];
  CodeMirror.runMode(text, 'text/x-vkl', (token, style) => {
    if (token.trim() !== '' && token !== '\n') out.push([token, style ?? null]);
  });
  return out;
}

describe('the vkl editor mode', () => {
  test('styles each kind of token as the language has it', () => {
    const S = VklStyle;
    const cases = [
      ['#@ NLE_max_iter = 50', [['#@ NLE_max_iter = 50', S.hint]]],
      ['  # @report_fix_digits 5', [['  # @report_fix_digits 5', S.hint]]], // the whole line
      ['x = 2 # two', [['x', S.variable], ['=', S.operator], ['2', S.number], ['# two', S.comment]]],
      ['f(x) = x^2 - 3.5e-2', [
        ['f', S.variable], ['(', S.bracket], ['x', S.variable], [')', S.bracket], ['=', S.operator],
        ['x', S.variable], ['^', S.operator], ['2', S.number], ['-', S.operator], ['3.5e-2', S.number]]],
      ['y = .5*SIN(x1) + Sqrt(z)', [
        ['y', S.variable], ['=', S.operator], ['.5', S.number], ['*', S.operator], ['SIN', S.function],
        ['(', S.bracket], ['x1', S.variable], [')', S.bracket], ['+', S.operator], ['Sqrt', S.function],
        ['(', S.bracket], ['z', S.variable], [')', S.bracket]]],
      ['a >= 1 <= b', [['a', S.variable], ['>=', S.operator], ['1', S.number], ['<=', S.operator], ['b', S.variable]]],
      ['z = if x > 0 then 1 else 2', [
        ['z', S.variable], ['=', S.operator], ['if', S.conditional], ['x', S.variable], ['>', S.operator],
        ['0', S.number], ['then', S.conditional], ['1', S.number], ['else', S.conditional], ['2', S.number]]],
      ['polyfit y x 2', [['polyfit', S.keyword], ['y', S.variable], ['x', S.variable], ['2', S.number]]],
      ['NLinFit y = a*x', [['NLinFit', S.keyword], ['y', S.variable], ['=', S.operator], ['a', S.variable],
        ['*', S.operator], ['x', S.variable]]],
      ['min: (x-2)^2', [['min:', S.keyword], ['(', S.bracket], ['x', S.variable], ['-', S.operator],
        ['2', S.number], [')', S.bracket], ['^', S.operator], ['2', S.number]]],
      ['fit : y = a', [['fit :', S.keyword], ['y', S.variable], ['=', S.operator], ['a', S.variable]]],
      ['fit = 3', [['fit', S.variable], ['=', S.operator], ['3', S.number]]],
      ['y = min(a, b)', [['y', S.variable], ['=', S.operator], ['min', S.function], ['(', S.bracket],
        ['a', S.variable], [',', S.bracket], ['b', S.variable], [')', S.bracket]]],
      ['m(a, b)', [['m', S.variable], ['(', S.bracket], ['a', S.variable], [',', S.bracket], ['b', S.variable],
        [')', S.bracket]]],
      ['[', [['[', S.bracket]]],
      ['2x', [['2', S.number], ['x', S.variable]]],
    ];
    for (const [line, expected] of cases) assert.deepEqual(tokens(line), expected, line);
  });

  test('knows every function of the language, in any letter case, and no others', () => {
    for (const name of FUNCTION_NAMES) {
      assert.deepEqual(tokens(name.toUpperCase()), [[name.toUpperCase(), VklStyle.function]], name);
    }
    // Names the language has (the editor once kept its own list without
    // them) and names it refuses as undefined variables.
    for (const name of ['fix', 'mod', 'max', 'not']) assert.equal(tokens(name)[0][1], VklStyle.function, name);
    for (const name of ['erf', 'fact', 'psi']) assert.equal(tokens(name)[0][1], VklStyle.variable, name);
  });

  test('hint lines and comments are styled apart from code on other lines', () => {
    assert.deepEqual(tokens('#@ a\nb # c'), [['#@ a', VklStyle.hint], ['b', VklStyle.variable], ['# c', VklStyle.comment]]);
    // "#@" only opens a hint at the start of a line; later it is a comment.
    assert.deepEqual(tokens('x #@ y'), [['x', VklStyle.variable], ['#@ y', VklStyle.comment]]);
  });
});
