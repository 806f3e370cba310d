import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { boundText, boundTouches, equalityIsOff, headingText, methodName } from '../../../web/src/reports/opt/report.js';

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
});
