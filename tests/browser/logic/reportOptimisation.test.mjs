import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { boundText, boundTouches, equalityIsOff, headingText, inequalityRow, methodName } from '../../../web/src/reports/opt/report.js';

describe('optimisation reports', () => {
  test('heading and method', () => {
    assert.equal(headingText({ LSQ: 'Y' }), 'Least-Squares Constrained Nonlinear Optimization');
    assert.equal(headingText({ LSQ: 'N' }), 'Constrained Nonlinear Optimization');
    assert.equal(methodName('opt_grg'), 'grg');
    assert.equal(methodName('opt_AL'), 'al');
  });

  test('a bound the optimum sits on is marked; infinite bounds are empty or infinities', () => {
    assert.equal(boundTouches(0, 1e-13), true);
    assert.equal(boundTouches(0, 1e-11), false);
    assert.equal(boundTouches('-Infinity', -1e300), false);
    assert.equal(boundText('-Infinity', 4, false), '');
    assert.equal(boundText('Infinity', 4, true), '+\u221E');
    assert.equal(boundText('-Infinity', 4, true), '-\u221E');
    assert.equal(boundText(10, 4, true), '10');
  });

  test('an equality constraint is off when its value exceeds 1e-6 in size', () => {
    const cases = [[9.9e-10, false], [-1e-6, false], [1.1e-6, true], [-0.5, true], ['NaN', true]];
    for (const [h, off] of cases) assert.equal(equalityIsOff(h), off, String(h));
  });

  test('an inequality reads as the program wrote it, whichever engine answered', () => {
    const cases = [
      // GR and AL: "-(e)" stands for e > 0.
      ['-(x1*x2*x3*x4 - 25)', 0, false, ['g1(x) > 0', 'x1*x2*x3*x4 - 25']],
      ['-((a - 1)*(b + 2))', 1, false, ['g2(x) > 0', '(a - 1)*(b + 2)']],
      ['-(x)', 0, false, ['g1(x) > 0', 'x']],
      // Not one negated whole: shown as the engine's c(x) <= 0.
      ['-(a) + (b)', 0, false, ['g1(x) \u2264 0', '-(a) + (b)']],
      ['x - 1', 2, false, ['g3(x) \u2264 0', 'x - 1']],
      // The multiplier engine keeps the program's text.
      ['x1*x2*x3*x4 - 25', 0, true, ['g1(x) > 0', 'x1*x2*x3*x4 - 25']],
    ];
    for (const [stored, index, multipliers, row] of cases) {
      assert.deepEqual(inequalityRow(stored, index, multipliers), row, stored);
    }
  });
});
