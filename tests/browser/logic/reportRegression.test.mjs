import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import {
  confidenceIsWide, decimate, fitIsWeak, multilinearModel, ordinal, polynomialModel, polynomialValue, residualPercent,
  sampleCloud,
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

  // A seeded standard normal cloud of n points about 0 (Box-Muller over a
  // Park-Miller generator), in the order of x.
  function normalCloud(n, sigma) {
    let seed = 12345;
    const uniform = () => (seed = (seed * 16807) % 2147483647) / 2147483647;
    return Array.from({ length: n }, (_, i) => ({
      x: i, y: sigma * Math.sqrt(-2 * Math.log(uniform())) * Math.cos(2 * Math.PI * uniform()),
    }));
  }
  const shareWithin = (points, bound) => points.filter((p) => Math.abs(p.y) < bound).length / points.length;

  test('a scatter of many points is drawn with the density of its data, for clouds of every size', () => {
    for (const n of [2001, 50000, 200000]) {
      const cloud = normalCloud(n, 0.01);
      const drawn = sampleCloud(cloud, 2000);
      assert.equal(drawn.length, 2000, String(n));
      // 68.3 % of a normal cloud lies within one sigma; a sample of 2000 holds
      // that share to within about 1 % (3 standard errors: 3.1 %).
      const data = shareWithin(cloud, 0.01);
      assert.ok(Math.abs(shareWithin(drawn, 0.01) - data) < 0.031, `${n}: ${shareWithin(drawn, 0.01)} of ${data}`);
      // A drawn point is a point of the data, in the data's order.
      const at = new Map(cloud.map((p, i) => [p, i]));
      assert.ok(drawn.every((p, i) => at.has(p) && (i === 0 || at.get(p) > at.get(drawn[i - 1]))), String(n));
      // The same cloud draws the same picture.
      assert.deepEqual(sampleCloud(cloud, 2000), drawn);
    }
    const few = normalCloud(2000, 1);
    assert.equal(sampleCloud(few, 2000), few);
  });

  test('a sampled scatter keeps its outliers and the ends of both axes', () => {
    const cloud = normalCloud(100000, 1);
    // Outliers on both sides, one of them the first point and one the last,
    // and the ends of x in the middle of the table.
    const outliers = [0, 777, 31415, 50000, 99998].flatMap((i, k) => [[i, 40 + k], [i + 1, -40 - k]]);
    for (const [i, y] of outliers) cloud[i].y = y;
    cloud[60000].x = -5;
    cloud[60001].x = 200000;
    const drawn = new Set(sampleCloud(cloud, 2000));
    for (const [i] of outliers) assert.ok(drawn.has(cloud[i]), `outlier ${i}`);
    assert.ok(drawn.has(cloud[60000]) && drawn.has(cloud[60001]));
    // A cloud sorted by y, the worst order for keeping its tails, keeps both.
    const sorted = Array.from({ length: 300000 }, (_, i) => ({ x: i % 7, y: i }));
    const ends = sampleCloud(sorted, 2000).map((p) => p.y);
    for (const y of [0, 9, 299990, 299999]) assert.ok(ends.includes(y), String(y));
  });
});
