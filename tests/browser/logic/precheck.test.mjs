// The browser program checker, run with the function list the C++ build
// generates from the opcode table.
import assert from 'node:assert/strict';
import { before, describe, test } from 'node:test';
import { makeFunctionTable } from '../../../web/src/mparser/index.js';
import { createAnalyzer } from '../../../web/src/precheck/analyze.js';
import { loadFunctionNames } from '../support/functionNames.mjs';

let generated;
let AnalyzeProgram;

before(async () => {
  generated = await loadFunctionNames();
  AnalyzeProgram = createAnalyzer(makeFunctionTable(generated.FUNCTION_NAMES, generated.FUNCTION_ARGUMENT_COUNTS),
    { stamp: () => '01234' });
});

// Programs are written with CR LF, as the editor hands them over from a
// pasted Windows file; the checker must not care.
const crlf = (...lines) => lines.join('\r\n');

function analyze(text) {
  const [messages, type, ok, summary] = AnalyzeProgram(text);
  const errors = messages.filter((m) => m.isError && !m.IsMissingDetailsError);
  const missing = messages.filter((m) => m.isError && m.IsMissingDetailsError);
  return {
    messages, type, ok, summary,
    errors: errors.map((m) => m.plainText),
    errorLines: errors.map((m) => m.lineNumber),
    missing: missing.map((m) => m.plainText),
  };
}

// The eight programs of the built-in benchmark, exactly as the server runs them.
const BENCHMARK = [
  ['LEQ', 0, crlf('a + 2*c = 50', 'b = -2 + c', 'a + 23*c = 12 + b')],
  ['NLE', 4, crlf('f(x) = x*log(x/2) + 4*x^2 - 1620', 'x(min) = 0.1', 'x(max) = 100')],
  ['NLES', 6, crlf('f(x) = 2*x + x*y - y^2 + 290', 'f(y) = x*log(y/2) + x*y - 105', 'x(0) = 2.0', 'y(0) = 10.0')],
  ['DEQ', 8, crlf('d(y)/d(t) = -0.5 * y', 'y(0) = 10', 't(0) = 0', 't(f) = 2')],
  ['REG', 12, crlf('[', 'x  y', '1  2', '2  4', '3  6', ']', 'polyfit y x 1')],
  ['IREG', 18, crlf('[', 'x  t', '1  1.7', '2  2.9', '3  4.9', '4  8.4', '5  14.2', '6  24.1', '7  41.0', '8  69.8',
    '9  118.6', ']', 'y = t+25', 'integrate y(x) 1 9')],
  ['NREG', 16, crlf('[', 'x      y', '0.5    1.255', '0.387  1.25', '0.24   1.189', '0.136  1.124', '0.04   0.783',
    '0.011  0.402', ']', 'nlinfit y = a * x / (b + x)', 'm(a) = 2', 'm(b) = 1')],
  ['NLP', 37, crlf('min: (x - 2)^2 + (y - 3)^2', 'x|1.6  0  10', 'y|1.3  0  10')],
];

const TABLE4 = ['[', 'x  y  z', '1  2  3', '2  4  1', '3  6  5', '4  9  2', ']'];

describe('programs that are ready to solve', () => {
  test('the benchmark programs, a polynomial and a multilinear fit pass with their types', () => {
    const cases = [
      ...BENCHMARK,
      ['polyfit of order 2', 10, crlf(...TABLE4, 'polyfit x, y, 2')],
      ['mlinfit', 14, crlf(...TABLE4, 'mlinfit x, y, z')],
      ['calculator', 2, 'x = 2'],
      ['linear', 0, crlf('2x + 3y = 5', 'x - y = 1')],
      ['one equation with its bounds', 4, crlf('f(x) = x^2 - 2', 'x(min) = 0', 'x(max) = 2')],
      ['comments, hints and blank lines', 0, crlf('#@ LEQ_digits = 4', '', 'x + y = 2   # first', '# note', 'x - y = 0')],
    ];
    for (const [name, type, text] of cases) {
      const result = analyze(text);
      assert.deepEqual([result.errors, result.missing], [[], []], name);
      assert.equal(result.type, type, name);
      assert.equal(result.ok, true, name);
      assert.match(result.summary,
        /^The program was parsed successfully and looks ready to solve\. Program type: [a-z -]+\.$/, name);
    }
    assert.equal(analyze(BENCHMARK[0][2]).summary,
      'The program was parsed successfully and looks ready to solve. Program type: linear equations.');
  });

  test('every result ends with the type line, errors or not', () => {
    const cases = [
      ['', 'Type: Linear equations (0-01234).'],
      ['x = 2', 'Type: Explicit equations (2-01234).'],
      [BENCHMARK[7][2], 'Type: Nonlinear Programming (37-01234).'],
      [crlf('f(x) = x', 'd(y)/d(t) = y'), 'Type: ** Unknown ** (-1-01234).'],
    ];
    for (const [text, line] of cases) {
      const { messages } = analyze(text);
      const last = messages.at(-1);
      assert.equal(last.isError, false, text);
      assert.equal(last.plainText, line, text);
      assert.equal(last.lineNumber, null, text);
    }
    const real = createAnalyzer(makeFunctionTable(generated.FUNCTION_NAMES, generated.FUNCTION_ARGUMENT_COUNTS));
    assert.match(real('x = 2')[0].at(-1).msgText, /^Type: Explicit equations \(2-\d{5}\)\.$/);
  });
});

describe('classification errors', () => {
  test('a blank editor gives the one empty-program error on line 1', () => {
    for (const text of ['', '  \r\n\t\r\n']) {
      const result = analyze(text);
      assert.deepEqual(result.errors, ['The program appears to be empty. Enter a valid Varkolin program.']);
      assert.deepEqual(result.errorLines, [1]);
      assert.deepEqual([result.type, result.ok, result.summary], [0, false, 'Blank program entered.']);
    }
  });

  test('a nonlinear assignment among linear equations gives the two mixing errors', () => {
    const result = analyze(crlf('2x + 3y = 5', 'x - y = 1', 'z = x^2'));
    assert.deepEqual(result.errors, [
      'This program mixes a linear equation, for example 2x + 3y = 5, with a nonlinear assignment, for example z = x^2. '
        + 'Keep only one program style.',
      'The line z = x^2 is nonlinear, so this program cannot be treated as linear equations. '
        + 'Keep the program in one consistent style.',
    ]);
    assert.deepEqual([result.type, result.summary], [0, 'Found 2 syntax errors. Please fix them and try again.']);
  });

  test('rule 8 names what was found and why it cannot be solved', () => {
    const cases = [
      [crlf('f(x) = x - 1', 'd(y)/d(t) = -y', 'y(0) = 1'),
        'This program mixes nonlinear equations with differential equations. Choose one program style only. '
        + 'Detected: 1 nonlinear equation, 1 differential equation, 1 anonymous expression.'],
      [crlf('[', 'x y', '1 2', ']', '[', 'u v', '3 4', ']', 'k = 2'),
        'More than one data table was found. Keep only one table block. Detected: 1 explicit equation, 2 data tables.'],
      [crlf('[', 'x y', '1 2', ']', 'd(y)/d(t) = -y'),
        'A data table cannot be used with differential equations. Remove the table or the differential equations. '
        + 'Detected: 1 differential equation, 1 data table.'],
      [crlf('[', 'x y', '1 2', ']', 'f(x) = x - 1'),
        'A data table cannot be used with nonlinear root definitions. Remove the table or the root definitions. '
        + 'Detected: 1 nonlinear equation, 1 data table.'],
      [crlf('[', 'x y', '1 2', ']', 'x + y = 3'),
        'A data table cannot be used with linear equations. Remove the table or the linear equations. '
        + 'Detected: 1 linear equation, 1 data table.'],
      [crlf('[', 'x y', '1 2', ']', 'fitt y x'),
        'No recognizable equations were found. Check the syntax and use one supported program style. '
        + 'Detected: 1 data table, 1 anonymous expression.'],
      [crlf('# only a comment', '#@ NLE_max_iter = 5'),
        'The program contains only comments or blank lines. Add at least one equation. '
        + 'No recognized equation type was detected.'],
      [crlf('[', 'x y', '1 2', ']', 'k = 2'),
        'This combination of statements is not supported. Organize the program into one supported style only. '
        + 'Detected: 1 explicit equation, 1 data table.'],
    ];
    for (const [text, error] of cases) {
      const result = analyze(text);
      assert.deepEqual(result.errors, [error], text);
      assert.equal(result.type, -1, text);
      assert.equal(result.summary, 'The program type could not be identified, and 1 error need attention.', text);
    }
  });
});

describe('the checks of each kind', () => {
  test('missing details are their own sort, with their own summary', () => {
    const deq = analyze(crlf('d(y)/d(t) = -y', 'y(0) = 1', 't(0) = 0'));
    assert.deepEqual([deq.errors, deq.missing], [[], ['The independent variable t is missing a final value.']]);
    assert.equal(deq.messages.find((m) => m.IsMissingDetailsError).lineNumber, null);
    assert.equal(deq.summary, 'Found 1 missing detail. Please complete them and try again.');
    assert.equal(deq.type, 8);

    const nle = analyze(crlf('f(x) = x^2 - 2', 'x(min) = 0'));
    assert.deepEqual(nle.missing, ['The nonlinear variable x is missing its maximum boundary, for example x(max) = 10.']);

    const both = analyze(crlf('d(y)/d(t) = -y + k', 'y(0) = 1', 't(0) = 0'));
    assert.deepEqual(both.errors, ['Unknown variable k on line 1.']);
    assert.equal(both.summary, 'Found 2 issues. Please fix them and try again.');
  });

  test('each kind refuses what its engine cannot take, with the line', () => {
    const cases = [
      [crlf('2x + 3y = 5'), [
        'This linear-equations program has 1 equations but 2 variables. '
        + 'Please make the number of equations match the number of variables.'], [null]],
      [crlf('x + y = 2', 'x*y + y = 1'), [
        'Syntax error on line 2 of the linear equations program.\r\nThe term x*y multiplies variables together.'], [2]],
      [crlf('f(x) = x^2 - 2 = 0', 'x(min) = 0', 'x(max) = 2'), [
        'The root definition on line 1 should not end with = 0. Remove the trailing = 0 part.'], [1]],
      [crlf('f(x) = x^2 - 2', 'x(min) = 3', 'x(max) = 2'), [
        'The boundaries of x on line 2 and line 3 do not fit: the maximum boundary must be greater than the minimum boundary.'],
      [3]],
      [crlf('f(x) = x + y', 'f(y) = x - y', 'x(0) = 1'), [
        'No initial guess was provided for the nonlinear variable y. Add a line such as y(0) = 1.'], [2]],
      [crlf('f(x) = x + y', 'f(y) = x - y', 'x(0) = 1 >= 0', 'y(0) = 1'), [
        'The initial guess on line 3 uses constraints, but the selected NLE solution method is not constrained. '
        + 'Add the hint #@ NLE_SOLUTION_METHOD_INDEX = 3 or remove the constraint.'], [3]],
      [crlf('#@ NLE_SOLUTION_METHOD_INDEX = 3', 'f(x) = x + y', 'f(y) = x - y', 'x(0) = 1 >= 0', 'y(0) = 1'), [], []],
      [crlf('f(x) = x + y', 'f(x) = x - 1', 'x(min) = 0', 'x(max) = 1'), [
        'The nonlinear variable x is defined more than once on line 2.', 'Unknown variable y on line 1.'], [2, 1]],
      [crlf('a = b + 1', 'b = a * 2', 'a + b'), [
        'The explicit definitions depend on each other in a cycle: a on line 1, b on line 2.'], [1]],
      [crlf('x = 2', 'y = x + q'), ['Unknown variable q on line 2.'], [2]],
      [crlf('d(y)/d(t) = -y', 't(0) = 0', 't(f) = 1'), [
        'Differential variable y is missing an initial value. Use y(0) = 1 or y|1.'], [1]],
      [crlf('d(y)/d(t) = -y', 'y(0) = 1', 't|0:1', 'y + 1 = 2'), [
        'Invalid syntax on line 4. Use differential-equation format, explicit assignment format, or initial/final value format.'],
      [4]],
      [crlf('d(y)/d(t) = -y', 'y(0) = 1', 't(0) = 2', 't(f) = 1'), [
        'The final value of t on line 4 must be greater than its initial value.'], [4]],
      [crlf('min: x^2 + y^2', 'x|1 0 10', 'y|1 0 10', 'x + y >= 1'), [
        'Unsupported constraint format on line 4. Use = 0 for equality or > 0 for inequality. Do not use >= or <=.'], [4]],
      [crlf('min: x^2', 'x|1 0 10', 'x - 1 > 0', 'x + 2 = 0', 'hello world'), [
        'Invalid syntax on line 5. Remove the line, or add # at the start to comment it out.'], [5]],
      [crlf('min: x^2 + w', 'x|12 0 10'), [
        'The initial guess of x on line 2 must lie strictly between its bounds.',
        'The variable w of the min: statement on line 1 is not defined. '
        + 'Give it a guess line such as w|1, an explicit definition or a table column.'], [2, 1]],
      [crlf(...TABLE4, 'polyfit x, y, 4'), [
        'The polynomial order on line 8 is too large for the available data. Use a smaller order.'], [8]],
      [crlf(...TABLE4, 'integrate y(x) 1 4 simpson'), [
        'The integration method simpson on line 8 is not supported. Use akm, ccs, or lin.',
        'Numerical integration needs at least 5 data rows; the table has 4.'], [8, 1]],
      [crlf(...TABLE4, 'nlinfit z = a*x + b', 'm(a) = 1'), [
        'The model variable b has no initial guess. Add a line such as m(b) = 1.'], [8]],
      [crlf('[', 'x y', '1 2', '3', '4 q', ']', 'polyfit x y 1'), [
        'Syntax error in table text on line 4. Numeric row has a different number of columns than the header.',
        'Syntax error in table text on line 5. Invalid number q in column #2'], [4, 5]],
      [crlf('[', 'x x', '1 2', '3 4', '5 6', ']', 'polyfit x x 1'), [
        'Syntax error in table text on line 2. Duplicate variable name x'], [2]],
      [crlf('[', 'x y', '1 2', '3 4', ']', ']', 'polyfit x y 1'), [
        'The data table is not valid. Start the table with a line containing only [.'], [6]],
    ];
    for (const [text, errors, lines] of cases) {
      const result = analyze(text);
      assert.deepEqual(result.errors, errors, text);
      assert.deepEqual(result.errorLines, lines, text);
    }
  });

  test('the expression check lists every problem of one expression in one message', () => {
    const result = analyze(crlf('x = 2', 'y = 3 ** x + sin 2 + (2)(3) + foo(x) +'));
    assert.deepEqual(result.errors, [[
      'Invalid explicit expression for y on line 2. ',
      'Two operators in a row: * *.',
      'The function sin must be followed by (.',
      'Missing operator between ) and (.',
      'Unknown function foo.',
      'The expression ends with +.'].join('\r\n')]);
    assert.equal(result.summary, 'Found 1 syntax error. Please fix it and try again.');
    const html = result.messages[0].msgText;
    assert.equal(html.split('<br/>').length, 6, 'one problem a line');
  });

  test('one expression problem of each sort', () => {
    const cases = [
      ['2x + 3x x', []], // implicit products of a number or a name with a name
      ['x x', []],
      ['if x > 1 then 2 else 3', []],
      ['if x = 1 then 2 else 3', ['Use == inside an if condition, not =.']],
      ['if x > 1 then 2', ['The words if, then and else must come in matching numbers and in that order.']],
      ['x $ 2', ['Invalid token $.']],
      ['* x', ['The expression starts with the operator *.']],
      ['-x + +2', []],
      ['2 3', ['Two numbers in a row: 2 3.']],
      ['2 sin(x)', ['Missing operator between 2 and the function sin.']],
      ['sin 2', ['The function sin must be followed by (.']],
      ['2(x)', ['Missing operator between 2 and (.']],
      ['(x)2', ['Missing operator between ) and 2.']],
      ['(* x)', ['Nothing between ( and the operator *.']],
      ['(x + 1', ['Unbalanced parentheses.']],
      ['x + 1)', ['Unbalanced parentheses.']],
      ['x +', ['The expression ends with +.']],
      ['sqrt', ['The expression ends with sqrt.']],
      ['g(x)', ['Unknown function g.']],
      ['x, 2', ['Unexpected comma: only functions of two arguments take a , between their arguments.']],
      ['sin(x, 2)', ['Unexpected comma: only functions of two arguments take a , between their arguments.']],
      ['max(x)', ['The function max takes exactly two arguments separated by a comma.']],
      ['min(x, 2, 3)', ['The function min takes exactly two arguments separated by a comma.']],
      ['max(x, )', ['Missing value between , and ).']],
    ];
    for (const [expression, problems] of cases) {
      const result = analyze(crlf('x = 2', 'y = ' + expression));
      const expected = problems.length === 0 ? []
        : [['Invalid explicit expression for y on line 2. ', ...problems].join('\r\n')];
      assert.deepEqual(result.errors, expected, expression);
    }
  });
});

// Every message a kind's checks give, in the order they give them: sort
// ('error' or 'missing'), words, line.
function errorsInOrder(text) {
  return AnalyzeProgram(text)[0].filter((m) => m.isError)
    .map((m) => [m.IsMissingDetailsError ? 'missing' : 'error', m.plainText, m.lineNumber]);
}

const infosOf = (text) => AnalyzeProgram(text)[0].filter((m) => !m.isError).map((m) => m.plainText);

describe('every check of each kind, in its order', () => {
  test('nonlinear equations: roots, guesses, boundaries, and what one equation or a system takes', () => {
    const cases = [
      [['f(x) = x^2 - 2', 'x(min) = a', 'x(max) = 2', 'x(max) = 3', 'x(MIN) = 1'], [
        ['error', 'The boundary on line 2 must be a number, not a.', 2],
        ['error', 'The max boundary of x is given more than once on line 4.', 4]]],
      [['f(x) = x^2 - 2', 'x(max) = 2', 'x(0) = 1'], [
        ['error', 'A single nonlinear equation is solved between x(min) and x(max); remove the initial guess on line 3.', 3],
        ['missing', 'The nonlinear variable x is missing its minimum boundary, for example x(min) = 0.', 1]]],
      [['f(x) = x^2 - 2', 'x(min) = 0', 'x(max) = 2', 'y(0) = 1', 'y(min) = 0'], [
        ['error', 'The initial guess on line 4 is for y, which has no root definition.', 4],
        ['error', 'The boundary on line 5 is for y, which has no root definition.', 5]]],
      [['f(x) = x + y', 'f(y) = x - y', 'x(0) = q', 'y(0) = 1', 'y|2', 'z(0) = 1', 'x(min) = 0', 'x = 2'], [
        ['error', 'The initial guess on line 3 must be a number, not q.', 3],
        ['error', 'The nonlinear variable y has more than one initial guess, on line 5.', 5],
        ['error', 'The variable x is defined both as an explicit variable on line 8 and as a nonlinear variable on line 1.', 8],
        ['error', 'A system of nonlinear equations takes initial guesses, not boundaries; replace the line on line 7 '
          + 'with an initial guess.', 7],
        ['error', 'The initial guess on line 6 is for z, which has no root definition.', 6],
        ['error', 'No initial guess was provided for the nonlinear variable x. Add a line such as x(0) = 1.', 1]]],
      [['k = 2', 'x(0) = 1', 'x(max) = 2', 'y(min) = 1', 'k + z'], [
        ['error', 'Unknown variable z on line 5.', 5],
        ['error', 'The initial guess on line 2 has no nonlinear equation to solve.', 2],
        ['error', 'The boundary on line 4 has no nonlinear equation to solve.', 4],
        ['error', 'The boundary on line 3 has no nonlinear equation to solve.', 3]]],
      [['f(x) = x - k', 'k = 2', 'x(min) = 0', 'x(max) = 1', 'k * 3'], [
        ['error', 'Invalid syntax on line 5. An expression without a definition is allowed only in a program without equations.', 5]]],
    ];
    for (const [lines, expected] of cases) assert.deepEqual(errorsInOrder(crlf(...lines)), expected, lines.join(' / '));
  });

  test('differential equations: derivatives, initial and final values, the independent variable, the count of names', () => {
    const cases = [
      [['d(y)/d(t) = -y', "y' = y", 'y(0) = 1', 'y|2', 't(0) = a', 't(f) = 1', 't(f) = 2'], [
        ['error', 'The derivative of y is defined more than once on line 2.', 2],
        ['error', 'Duplicate initial value for y on line 4.', 4],
        ['error', 'The initial value on line 5 must be a number, not a.', 5],
        ['error', 'Duplicate final value for t on line 7.', 7],
        ['missing', 'The independent variable t is missing an initial value.', null]]],
      [['d(y)/d(t) = -y', 'd(z)/d(s) = z', 'y(0) = 1', 'z(0) = 1', 't|0:1', 'w(f) = 3'], [
        ['error', 'All derivatives must use one independent variable: line 2 uses s, but an earlier line uses t.', 2],
        ['error', 'A final value is given for w on line 6, but only the independent variable takes one.', 6]]],
      [["y' = -y", 'y(0) = 1'], [
        ['missing', 'The independent variable is missing: give its initial and final values, for example t(0) = 0 and t(f) = 1.',
          null]]],
      [['d(y)/d(t) = -y', 'y(0) = 1', 't = 2', 't(f) = 1'], [
        ['error', 'The independent variable t cannot also be an explicit or a differential variable.', 3],
        ['missing', 'The independent variable t is missing an initial value.', null]]],
      [['d(y)/d(t) = -y', 'd(t)/d(t) = 1', 'y(0) = 1', 't(0) = 0', 't(f) = 1', 'y = 3'], [
        ['error', 'The independent variable t cannot also be an explicit or a differential variable.', 2],
        ['error', 'The variable y on line 6 is both an explicit and a differential variable.', 6]]],
      [['d(y)/d(t) = -y', 'y(0) = 1', 't(0) = 0', 't(f) = 1', 'q(0) = 1'], [
        ['error', 'When solving differential equations, Varkolin expects all variables to be properly accounted for. '
          + 'The program names 3 variables (t, y, q), but 1 differential, 0 explicit and one independent variable make 2. '
          + 'Every name needs a derivative, an explicit definition, or to be the independent variable.', null]]],
    ];
    for (const [lines, expected] of cases) assert.deepEqual(errorsInOrder(crlf(...lines)), expected, lines.join(' / '));
  });

  test('regressions: the lines, the one command, and the checks of each command', () => {
    const cases = [
      [['polyfit x y 1', 'polyfit x z 1', 'hello', 'x = 2', 'm(a) = 1'], [
        ['error', 'Unknown regression command on line 10. Use polyfit, mlinfit, nlinfit, or integrate.', 10],
        ['error', 'More than one regression command was found.', 9],
        ['error', 'The explicit variable x on line 11 is also a column of the data table.', 11],
        ['error', 'The model guess on line 12 belongs to an nlinfit program only.', 12]]],
      [['polyfit x y 2 foo'], [
        ['error', 'Invalid polyfit syntax on line 8. Use polyfit x, y, order or polyfit x, y, order, origin.', 8]]],
      [['polyfit x 9y 1.5'], [
        ['error', 'Invalid variable name 9y on line 8.', 8],
        ['error', 'The polynomial order 1.5 on line 8 must be a whole number of at least 1.', 8]]],
      [['polyfit x w 0'], [
        ['error', 'Unknown variable w on line 8.', 8],
        ['error', 'The polynomial order 0 on line 8 must be a whole number of at least 1.', 8]]],
      [['mlinfit x'], [['error', 'Invalid mlinfit syntax on line 8. Use mlinfit x1, x2, y or mlinfit x1, x2, y, origin.', 8]]],
      [['mlinfit x, y, w'], [['error', 'Unknown variable w on line 8.', 8]]],
      [['mlinfit x, y, z, origin'], []],
      [['integrate y x'], [['error', 'Invalid integrate syntax on line 8. Use integrate y(x) x1 x2 [sections] [method].', 8]]],
      [['integrate w(x) a 4 3000 lin'], [
        ['error', 'Unknown variable w on line 8.', 8],
        ['error', 'The integration limit a on line 8 must be a number.', 8],
        ['error', 'The number of sections on line 8 must be from 1 to 2000.', 8],
        ['error', 'Numerical integration needs at least 5 data rows; the table has 4.', 1]]],
      [['nlinfit y a*x'], [['error', 'Invalid nlinfit syntax on line 8. Use nlinfit y = model.', 8]]],
      [['nlinfit 2 = a*x', 'm(a) = 1'], [
        ['error', 'Invalid nlinfit syntax on line 8: 2 is no variable name. Use nlinfit y = model.', 8]]],
      [['nlinfit w = a*x', 'm(a) = q', 'm(a) = 1', 'm(a) = 2', 'm(c) = 1', 'k = a + x'], [
        ['error', 'The dependent variable w on line 8 must be a table column or an explicit variable.', 8],
        ['error', 'The guess for a on line 9 must be a number, optionally followed by a minimum and a maximum: m(a) = 1.', 9],
        ['error', 'The model variable a has more than one initial guess, on line 10.', 10],
        ['error', 'The model variable a has more than one initial guess, on line 11.', 11],
        ['error', 'The guess on line 12 is for c, which is not a model variable of the nlinfit model.', 12],
        ['error', 'The explicit variable k on line 13 depends on the model variable a; '
          + 'explicit variables may use table columns and other explicit variables only.', 13],
        ['error', 'Unknown variable a on line 13.', 13]]],
      [['nlinfit y = x + z'], [
        ['error', 'The nonlinear regression model on line 8 has no model variable to fit. '
          + 'Add one with an initial guess, for example m(w) = 1.', 8]]],
    ];
    for (const [lines, expected] of cases) {
      assert.deepEqual(errorsInOrder(crlf(...TABLE4, ...lines)), expected, lines.join(' / '));
    }
    assert.deepEqual(errorsInOrder(crlf('[', 'x y z', '1 2 3', '2 3 4', '3 4 1', ']', 'mlinfit x, y, z')), [
      ['error', 'The multilinear fit on line 7 has 2 independent variables and needs at least 4 data rows; the table has 3.', 7]]);
  });

  test('optimisation: the one statement, the fit form, guess lines and what is left unused', () => {
    const cases = [
      [['min: x^2', 'min: x', 'x|1 0 10'], [
        ['error', 'More than one min: or fit: statement was found on line 2. Keep only one.', 2]]],
      [['fit: y = a*x'], [
        ['error', 'No data table was found. Add one table block enclosed by [ and ].', null],
        ...['y', 'a', 'x'].map((name) => ['error', `The variable ${name} of the fit: statement on line 1 is not defined. `
          + `Give it a guess line such as ${name}|1, an explicit definition or a table column.`, 1])]],
      [[...TABLE4, 'fit: y a*x'], [['error', 'The fit: statement on line 8 must have the form fit: y = expression.', 8]]],
      [[...TABLE4, 'fit: y = y*a', 'a|1'], [
        ['error', 'The dependent variable y must not appear on the right side of the fit: statement on line 8.', 8]]],
      [['min: x^2', 'x|', 'x|1 2 3 4', 'x|a', 'x|1 5 2', 'x|1', 'x|2', 'q|1', 'k = x + 1', 'k|1'], [
        ['error', 'The guess line on line 2 must read name|guess, name|guess lower or name|guess lower upper.', 2],
        ['error', 'The guess line on line 3 must read name|guess, name|guess lower or name|guess lower upper.', 3],
        ['error', 'The guess line on line 4 has an invalid number a.', 4],
        ['error', 'The lower bound of x on line 5 is above its upper bound.', 5],
        ['error', 'The variable x is guessed more than once, on line 6.', 6],
        ['error', 'The variable x is guessed more than once, on line 7.', 7],
        ['error', 'The variable k is both explicit on line 9 and guessed on line 10.', 9],
        ['error', 'The guessed variable q on line 8 is not used by the min: statement, the constraints or the explicit definitions.',
          8]]],
    ];
    for (const [lines, expected] of cases) assert.deepEqual(errorsInOrder(crlf(...lines)), expected, lines.join(' / '));
  });

  test('each kind describes the program in its information lines', () => {
    const type = (name, number) => `Type: ${name} (${number}-01234).`;
    const cases = [
      [crlf('f(x) = x + y', 'f(y) = x - y', 'x(0) = 1', 'y(0) = 1', 'k = 2'), [
        'Nonlinear variables (2): x, y', 'Explicit variables (1): k', 'All known variables (3): x, y, k',
        type('Nonlinear equations', 6)]],
      [crlf('k = 2', 'k + 1'), [
        'Nonlinear variables (0): ', 'Explicit variables (1): k', 'All known variables (1): k', type('Explicit equations', 2)]],
      [crlf('d(y)/d(t) = -y + k', 'k = 2', 'y(0) = 1', 't(0) = 0', 't(f) = 1'), [
        'Differential variables (1): y', 'Explicit variables (1): k', 'Independent variable: t', 'All known variables (3): y, k, t',
        type('Differential equations', 8)]],
      [crlf("y' = -y", 'y(0) = 1'), [
        'Differential variables (1): y', 'Explicit variables (0): ', 'Independent variable: none', 'All known variables (1): y',
        type('Differential equations', 8)]],
      [crlf(...TABLE4, 'nlinfit y = a*x + k', 'k = z', 'm(a) = 1'), [
        'Table columns (3): x, y, z', 'Explicit variables (1): k', 'Model variables (1): a', 'All variables (5): x, y, z, k, a',
        type('Nonlinear regression', 16)]],
      [crlf(...TABLE4, 'polyfit x, y, 2'), [
        'Table columns (3): x, y, z', 'Explicit variables (0): ', 'All variables (3): x, y, z', type('Polynomial regression', 10)]],
      [crlf(...TABLE4, 'fit: y = a*x + k', 'k = z', 'a|1'), [
        'Main statement variables (4): y, a, x, k', 'Explicit variables (1): k', 'Table variables (3): x, y, z',
        'Guessed variables (1): a', 'All variables (5): x, y, z, k, a', type('Nonlinear Programming', 37)]],
      [crlf('2x + 3y = 5', 'x - y = 1'), [
        'Number of equations: 2', 'All known variables (2): x, y', type('Linear equations', 0)]],
    ];
    for (const [text, infos] of cases) assert.deepEqual(infosOf(text), infos, text);
  });
});

describe('mended faults', () => {
  test('the checker knows the language\'s 42 functions, mod, min and max with two comma-separated arguments', () => {
    assert.equal(generated.FUNCTION_NAMES.length, 42);
    for (const name of ['mod', 'min', 'max']) assert.equal(generated.FUNCTION_ARGUMENT_COUNTS[name], 2, name);
    const result = analyze(crlf('x = 3', 'y = max(x, 0) + mod(x, 2) + min(-x, sqrt(x))'));
    assert.deepEqual([result.errors, result.ok, result.type], [[], true, 2]);
    for (const name of generated.FUNCTION_NAMES) {
      const args = generated.FUNCTION_ARGUMENT_COUNTS[name] === 2 ? 'x, 2' : 'x';
      assert.deepEqual(analyze(crlf('x = 3', `y = ${name.toUpperCase()}(${args})`)).errors, [], name);
    }
  });

  test('program fragments are escaped before the markup: a quoted tag stays text', () => {
    const payloads = ['<img/src/onerror=alert(1)>', '<script>alert(1)</script>', '[[x]]"\'&'];
    for (const payload of payloads) {
      const result = analyze(crlf('[', 'x ' + payload, '1 2', ']', 'polyfit x y 1'));
      const html = result.messages.filter((m) => m.isError).map((m) => m.msgText).join('\n');
      assert.ok(result.errors.some((text) => text.includes(payload)), payload);
      // Nothing but our own spans and line breaks is markup.
      const tags = html.match(/<[^>]*>/g) ?? [];
      for (const tag of tags) assert.match(tag, /^(<span style="[^"<>]*">|<\/span>|<br\/>)$/, tag);
      assert.ok(!/<(img|script)/i.test(html), html);
    }
    const [mix] = analyze(crlf('a + b = 1', 'a - b = 0', 'c = a^2 + "<b>x</b>"')).messages;
    assert.ok(mix.msgText.includes('&lt;b&gt;x&lt;/b&gt;'), mix.msgText);
  });

  test('the light markup: lines red, names blue, numbers green, anything else grey; CR LF a break', () => {
    const [message] = analyze(crlf('f(x) = x^2 - 2 = 0', 'x(min) = 0', 'x(max) = 2')).messages;
    const spans = [...message.msgText.matchAll(/<span style="([^"]*)">([^<]*)<\/span>/g)]
      .map(([, style, text]) => [text, /color: #c62828/.test(style) ? 'red' : /#1565c0/.test(style) ? 'blue'
        : /#2e7d32/.test(style) ? 'green' : /#555555/.test(style) ? 'grey' : style]);
    assert.deepEqual(spans, [['line 1', 'red'], ['= 0', 'grey'], ['= 0', 'grey']]);
    const [other] = analyze(crlf('x = 2', 'y = 2 3')).messages;
    assert.match(other.msgText, /<span style="[^"]*#1565c0[^"]*">y<\/span>/);
    assert.match(other.msgText, /<span style="[^"]*#2e7d32[^"]*">2<\/span>/);
    assert.match(other.msgText, /\. <br\/>Two numbers/);
  });
});
