// The text rules behind the Edit menu: commenting lines, the data table, the
// names Rename changes, and which texts count as untouched samples.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { DEMOS, isDemoText } from '../../../web/src/solver/editing/demos.js';
import {
  alignRows, findTable, nameAt, nameOccurrences, newNameProblem, tableAsTabs, toggleComment,
} from '../../../web/src/solver/editing/textTools.js';

const FUNCTIONS = ['sin', 'cos', 'exp', 'ln', 'log', 'min', 'max', 'sqrt'];

// The program with every occurrence of `from` replaced, as Rename does it.
function rename(text, from, to) {
  const lines = text.split('\n');
  const hits = nameOccurrences(text, FUNCTIONS).filter((o) => o.name === from).reverse();
  for (const { line, start, end } of hits) lines[line] = lines[line].slice(0, start) + to + lines[line].slice(end);
  return lines.join('\n');
}

describe('Comment', () => {
  test('comments non-blank lines, or uncomments them when all are comments', () => {
    const cases = [
      [['a = 1', '', '  b = 2'], ['# a = 1', '', '#   b = 2']],
      [['# a = 1', '', '  #b = 2'], ['a = 1', '', '  b = 2']],
      [['#  two blanks', '#@ hint = 1'], [' two blanks', '@ hint = 1']],
      [['# note', 'x = 1'], ['# # note', '# x = 1']],
      [['', '   '], ['', '   ']],
    ];
    for (const [lines, expected] of cases) assert.deepEqual(toggleComment(lines), expected, JSON.stringify(lines));
  });
});

describe('data table', () => {
  test('the one table is found by its bracket lines; none, two or an open one are named', () => {
    assert.deepEqual(findTable('# data\n[\nx y\n1 2\n]\npolyfit x, y, 1'), { start: 1, end: 4 });
    assert.deepEqual(findTable('a = b # [ not a table ]'), { error: 'The program has no data table.' });
    assert.deepEqual(findTable('[\nx\n1\n]\n[\ny\n2\n]'),
      { error: 'The program has more than one data table; keep one table block.' });
    assert.match(findTable('[\nx\n1').error, /^The data table is not closed/);
  });

  test('columns take the width of their widest cell; comments and blank lines stay', () => {
    assert.deepEqual(alignRows(['t  temperature', '0 20.5', '', '# cooling', '120 18 # late', '   ']), [
      't    temperature',
      '0    20.5',
      '',
      '# cooling',
      '120  18  # late',
      '   ',
    ]);
    // Short rows keep their cells; nothing is added or dropped.
    assert.deepEqual(alignRows(['a b c', '1']), ['a  b  c', '1']);
  });

  test('the table on the clipboard: header and rows tab-separated, comments left out', () => {
    assert.deepEqual(tableAsTabs('[\nx  y # header\n1  2\n\n# mid\n3  4e-3\n]'), { text: 'x\ty\n1\t2\n3\t4e-3', rows: 3 });
    assert.deepEqual(tableAsTabs('x = 1'), { error: 'The program has no data table.' });
  });
});

describe('Rename', () => {
  test('whole names only, in code and hint values, never in comments or the letters of the forms', () => {
    const cases = [
      ['x = 1\nxx = x + x1 # x', 'x', 'k', 'k = 1\nxx = k + x1 # x'],
      ['a = 2e5*b + 1.5e-3a + b2', 'a', 'c', 'c = 2e5*b + 1.5e-3c + b2'],
      ['e = 2\ny = 1e2*e', 'e', 'g', 'g = 2\ny = 1e2*g'],
      ['d(y)/d(t) = -y\ny(0) = 1\nt(0) = 0\nt(f) = 2', 't', 'time',
        'd(y)/d(time) = -y\ny(0) = 1\ntime(0) = 0\ntime(f) = 2'],
      ['dy/dt = -d*y\nd = 1\ny(0) = 1', 'd', 'rate', 'dy/dt = -rate*y\nrate = 1\ny(0) = 1'],
      ['dd/dt = -d\nd(0) = 1', 'd', 'q', 'dq/dt = -q\nq(0) = 1'],
      ['f(f1) = f1 - 2\nf1(min) = 0\nf1(max) = 3', 'f1', 'z', 'f(z) = z - 2\nz(min) = 0\nz(max) = 3'],
      ['min: (x - 2)^2 + min(x, y)\nx | 1 0 5', 'x', 'w', 'min: (w - 2)^2 + min(w, y)\nw | 1 0 5'],
      ['#@ Chart_Y_Curves = a b\nda/dt = -a', 'a', 'c', '#@ Chart_Y_Curves = c b\ndc/dt = -c'],
      ['[\nx y\n1 2\n]\nnlinfit y = m*x\nm(m) = 1', 'm', 'k', '[\nx y\n1 2\n]\nnlinfit y = k*x\nm(k) = 1'],
      // Without nlinfit, m(0) = is the initial value of m.
      ['dm/dt = -m\nm(0) = 5', 'm', 'mass', 'dmass/dt = -mass\nmass(0) = 5'],
      ['[\nx y\n1 2\n3 4\n]\nintegrate y(x) 1 3 lin', 'lin', 'q', '[\nx y\n1 2\n3 4\n]\nintegrate y(x) 1 3 lin'],
      ['[\nx y\n1 2\n]\npolyfit x, y, 1, origin', 'x', 'u', '[\nu y\n1 2\n]\npolyfit u, y, 1, origin'],
    ];
    for (const [text, from, to, expected] of cases) assert.equal(rename(text, from, to), expected, text);
  });

  test('the name at the cursor: on it or just after it, never on a number or a keyword', () => {
    const text = 'y = 2*sin(x1) + 3.5';
    const occurrences = nameOccurrences(text, FUNCTIONS);
    const at = (ch) => nameAt(occurrences, 0, ch);
    assert.deepEqual([0, 1, 4, 7, 10, 11, 12, 17].map(at), ['y', 'y', null, null, 'x1', 'x1', 'x1', null]);
  });

  test('a new name starts with a letter, is not reserved and is not in use', () => {
    const occurrences = nameOccurrences('ab = 1\nabc = ab + 1', FUNCTIONS);
    const cases = [
      ['a', null],
      ['ab_2', null],
      ['ab', null],
      ['abc', '"abc" is already used in the program.'],
      ['_a', '"_a" is not a valid name.'],
      ['1a', '"1a" is not a valid name.'],
      ['a b', '"a b" is not a valid name.'],
      ['é', '"é" is not a valid name.'],
      ['SIN', '"SIN" is a reserved word of the language.'],
      ['polyfit', '"polyfit" is a reserved word of the language.'],
      ['then', '"then" is a reserved word of the language.'],
    ];
    for (const [name, problem] of cases) assert.equal(newNameProblem(name, 'ab', occurrences, FUNCTIONS), problem, name);
  });
});

describe('demos', () => {
  test('a sample counts as untouched whatever its line ends, and not once edited', () => {
    const [first] = DEMOS;
    assert.equal(isDemoText(first.program), true);
    assert.equal(isDemoText(first.program.replace(/\n/g, '\r\n') + '\n'), true);
    assert.equal(isDemoText(first.program + '\nz = 1'), false);
    assert.equal(isDemoText(''), false);
    assert.equal(new Set(DEMOS.map((demo) => demo.id)).size, DEMOS.length, 'ids are distinct');
  });
});
