import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import {
  confidenceIsWide, decimate, fitIsWeak, multilinearModel, ordinal, polynomialModel, polynomialValue, residualPercent,
} from '../../../web/src/reports/reg/common.js';
import { polynomialCurve, polynomialTitle } from '../../../web/src/reports/regPol.js';

describe('regression texts', () => {
  test('ordinals', () => {
    const cases = [[1, '1st'], [2, '2nd'], [3, '3rd'], [4, '4th'], [11, '11th'], [12, '12th'], [13, '13th'],
      [21, '21st'], [22, '22nd'], [111, '111th'], [112, '112th'], [101, '101st']];
    for (const [n, text] of cases) assert.equal(ordinal(n), text);
    assert.equal(polynomialTitle(2), '2nd order Polynomial Regression');
  });

  test('model texts with and without the origin', () => {
    assert.equal(polynomialModel(1, false), 'y = a0 + a1 x');
    assert.equal(polynomialModel(3, false), 'y = a0 + a1 x + a2 x\u00B2 + a3 x\u00B3');
    assert.equal(polynomialModel(2, true), 'y = a1 x\u00B9 + a2 x\u00B2');
    assert.equal(polynomialModel(11, false).endsWith('a11 x\u00B9\u00B9'), true);
    assert.equal(multilinearModel(2, false), 'y = a0 + a1 x1 + a2 x2');
    assert.equal(multilinearModel(2, true), 'y = a1 x1 + a2 x2');
  });
});

describe('red rules', () => {
  test('a confidence wider than half the coefficient, and a fit below 0.9', () => {
    const wide = [[2, 0.9, false], [2, 1, false], [2, 1.01, true], [-2, 1.5, true], [0, 0, false], [0, 1e-9, true],
      [1, 'NaN', true]];
    for (const [value, conf, red] of wide) assert.equal(confidenceIsWide(value, conf), red, `${value} ± ${conf}`);
    const weak = [[0.95, false], [0.9, false], [0.8999, true], [-1, true], ['NaN', true], [undefined, false]];
    for (const [r2, red] of weak) assert.equal(fitIsWeak(r2), red, String(r2));
  });
});

describe('fit curves and data', () => {
  test('the polynomial from its coefficients, with and without the origin', () => {
    assert.equal(polynomialValue([1, 2, 3], false, 2), 1 + 4 + 12);
    assert.equal(polynomialValue([2, 3], true, 2), 4 + 12); // 2x + 3x²
    const curve = polynomialCurve([0, 1], false, [3, -1, 2]);
    assert.equal(curve.length, 200);
    assert.deepEqual([curve[0], curve[199]], [{ x: -1, y: -1 }, { x: 3, y: 3 }]);
  });

  test('residual share of y; none for y = 0 or a share past the largest number', () => {
    assert.equal(residualPercent(0.5, 10), 5);
    assert.equal(residualPercent('-0.5', '-10'), 5);
    for (const [r, y] of [[1, 0], [0, 0], [0, '-0'], [1e300, 1e-300], ['NaN', 2], [1, 'abc']]) {
      assert.ok(Number.isNaN(residualPercent(r, y)), `${r} / ${y}`);
    }
  });

  test('decimation keeps the extremes of each bucket', () => {
    const points = Array.from({ length: 20000 }, (_, i) => ({ x: i, y: Math.sin(i) }));
    points[12345].y = 50;
    const kept = decimate(points, 2000);
    assert.ok(kept.length <= 2000);
    assert.ok(kept.includes(points[12345]));
    assert.equal(decimate(points.slice(0, 10), 2000).length, 10);
    // A curve stays a curve: its kept points run in the order of x.
    const curve = Array.from({ length: 200000 }, (_, i) => ({ x: i / 1000, y: Math.cos(i / 1000) }));
    const drawn = decimate(curve, 2000);
    assert.ok(drawn.length <= 2000 && drawn.length > 1000, String(drawn.length));
    assert.ok(drawn.every((p, i) => i === 0 || p.x > drawn[i - 1].x));
  });
});
