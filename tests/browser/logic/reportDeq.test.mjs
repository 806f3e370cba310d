import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { curvesFromHint, groupCurves, logScales, magnitudeBand } from '../../../web/src/reports/deq/grouping.js';
import { interpolateTable, pchipEvaluate, pchipSlopes, refusal } from '../../../web/src/reports/deq/interpolate.js';
import { summarize, tableRowsHint, tableStatus } from '../../../web/src/reports/deq.js';

const curve = (name, min, max) => ({ name, min, max });

describe('curve grouping', () => {
  test('curves of very different size go to charts of their own; alike curves share one', () => {
    const cases = [
      // one variable in 0-1 and one in 1000-5000: two charts
      [[curve('a', 0, 1), curve('b', 1000, 5000)], [['a'], ['b']]],
      [[curve('b', 1000, 5000), curve('a', 0, 1)], [['a'], ['b']]],
      // alike curves: one chart is readable, and fewer charts win
      [[curve('p', 0, 10), curve('q', 2, 9), curve('r', 1, 8)], [['p', 'q', 'r']]],
      // three magnitudes: three charts, the larger group first
      [[curve('a', 0, 1), curve('a2', 0.2, 0.9), curve('b', 1000, 5000), curve('c', 1e6, 3e6)],
        [['a', 'a2'], ['b'], ['c']]],
    ];
    for (const [candidates, expected] of cases) {
      assert.deepEqual(groupCurves(candidates, 0.06), expected, JSON.stringify(candidates));
    }
  });

  test('constants are held back and join the chart whose values lie nearest', () => {
    const groups = groupCurves([
      curve('a', 0, 1), curve('k', 4000, 4000), curve('b', 1000, 5000), curve('z', 0.5, 0.5), curve('w', -7, -7),
    ], 0.06);
    assert.deepEqual(groups, [['a', 'z', 'w'], ['k', 'b']]);
  });

  test('when nothing varies every curve is on chart 1', () => {
    assert.deepEqual(groupCurves([curve('k', 3, 3), curve('m', 5, 5)], 0.06), [['k', 'm']]);
    assert.deepEqual(groupCurves([], 0.06), []);
  });

  test('ties keep the report order', () => {
    // same size, same visibility: the order by middle decides, then the report's
    assert.deepEqual(groupCurves([curve('b', 100, 200), curve('a', 0, 1)], 0.06), [['a'], ['b']]);
    assert.deepEqual(groupCurves([curve('x', 0, 1), curve('y', 0, 1)], 0.06), [['x', 'y']]);
  });

  test('more than three magnitudes: the best unreadable split of three', () => {
    const groups = groupCurves([curve('a', 0, 1), curve('b', 100, 200), curve('c', 1e4, 2e4), curve('d', 1e6, 2e6)], 0.06);
    assert.equal(groups.length, 3);
    assert.deepEqual(groups.flat().sort(), ['a', 'b', 'c', 'd']);
  });

  test('magnitude bands', () => {
    const cases = [
      [0, 0, 'zero'], [-1, 5, 'cross-zero'], [-100, 5, null], [0, 10, '+0'], [-10, -2, '-0'],
      [150, 900, '+2'], [50, 900, null], [-900, -150, '-2'], [1000, 5000, '+3'],
    ];
    for (const [lo, hi, band] of cases) assert.equal(magnitudeBand(lo, hi), band, `${lo}..${hi}`);
  });

  test('chart_y_curves: groups at "|", further groups on chart 3, unknown and repeated names dropped', () => {
    const plotted = ['a', 'b', 'c', 'd'];
    assert.deepEqual(curvesFromHint(['b', '|', 'a'], plotted), [['b'], ['a'], []]);
    assert.deepEqual(curvesFromHint(['b|a'], plotted), [['b'], ['a'], []]);
    assert.deepEqual(curvesFromHint(['A', 'q', '|', 'a', 'b', '|', 'c', '|', 'd', '|', 'b'], plotted),
      [['a'], ['b'], ['c', 'd']]);
    assert.equal(curvesFromHint(['q', '|', 'r'], plotted), null);
    assert.equal(curvesFromHint([], plotted), null);
  });

  test('log scales: "auto" needs values above 0 and one curve small beside the span', () => {
    const big = curve('c', 1, 1000);
    const small = curve('e', 1, 2);
    const fromZero = curve('f', 0, 1000);
    assert.deepEqual(logScales('auto', [[big, small], [fromZero, small], [big]]), [true, false, false]);
    assert.deepEqual(logScales('AUTO', [[curve('p', 1, 10), curve('q', 2, 9)]]), [false]);
    assert.deepEqual(logScales('100', []), [true, false, false]);
    assert.deepEqual(logScales('011', []), [false, true, true]);
    assert.deepEqual(logScales('1', []), [false, false, false]);
    assert.deepEqual(logScales('000', []), [false, false, false]);
  });
});

describe('data table interpolation', () => {
  const xs = Array.from({ length: 12 }, (_, i) => i * i * 0.1); // uneven steps

  test('monotone data stays monotone and within its range; the ends are exact', () => {
    const ys = xs.map((x) => Math.sqrt(x) + (x > 5 ? 3 : 0)); // a step: where plain cubics overshoot
    const result = interpolateTable(xs, [['y', ys]], 200);
    assert.equal(result.ok, true);
    const out = result.columns[0][1];
    assert.equal(out.length, 200);
    assert.equal(out[0], ys[0]);
    assert.equal(out[199], ys[11]);
    assert.equal(result.x[0], xs[0]);
    assert.equal(result.x[199], xs[11]);
    for (let i = 1; i < out.length; i++) assert.ok(out[i] >= out[i - 1] - 1e-12, `row ${i}`);
    assert.ok(Math.min(...out) >= ys[0] && Math.max(...out) <= ys[11]);
  });

  test('convex data has no overshoot at an extremum; flat data stays flat', () => {
    const ys = xs.map((x) => (x - 6) ** 2);
    const out = interpolateTable(xs, [['y', ys], ['flat', xs.map(() => 4)]], 300);
    assert.ok(Math.min(...out.columns[0][1]) >= 0, 'never below the smallest record near the minimum');
    assert.ok(out.columns[1][1].every((v) => v === 4));
  });

  test('a cubic through the records reproduces them where a row falls on one', () => {
    const d = [0, 1, 2, 3];
    const y = [0, 1, 4, 9];
    const m = pchipSlopes(d, y);
    assert.deepEqual(pchipEvaluate(d, y, m, [0, 1, 2, 3]), y);
    assert.deepEqual(pchipSlopes([0, 1], [2, 4]), [2, 2]);
  });

  test('decreasing x is interpolated over the distance from the first x', () => {
    const down = xs.map((x) => 10 - x);
    const result = interpolateTable(down, [['y', down.map((x) => 2 * x)]], 11);
    assert.equal(result.ok, true);
    result.x.forEach((x, i) => assert.ok(Math.abs(result.columns[0][1][i] - 2 * x) < 1e-9, `row ${i}`));
  });

  test('refused for no records, fewer than 10 and x that is not strictly monotonic', () => {
    assert.equal(refusal([]), 'there are no records');
    assert.equal(refusal([1, 2, 3]), 'there are fewer than 10 records');
    assert.equal(refusal([0, 1, 2, 3, 4, 4, 5, 6, 7, 8]), 'the x values are not strictly monotonic');
    assert.equal(refusal([0, 1, 2, 3, 4, 3, 5, 6, 7, 8]), 'the x values are not strictly monotonic');
    assert.equal(refusal(xs), null);
    assert.equal(interpolateTable([1, 2], [['y', [1, 2]]], 50).ok, false);
  });

  test('a series with a bad value falls back to the nearest record; a short one is skipped', () => {
    const ys = xs.map((x) => x);
    ys[5] = NaN;
    const result = interpolateTable(xs, [['bad', ys], ['short', [1, 2, 3]]], 23);
    assert.deepEqual(result.skipped, ['short']);
    assert.deepEqual(result.columns.map(([name]) => name), ['bad']);
    const out = result.columns[0][1];
    // Each row is the record nearest its x (either one on a tie), so only the
    // rows nearest the bad record are NaN.
    out.forEach((v, i) => {
      const t = result.x[i];
      const best = Math.min(...xs.map((x) => Math.abs(x - t)));
      const nearest = ys.filter((_, k) => Math.abs(xs[k] - t) <= best + 1e-12);
      assert.ok(nearest.some((n) => Object.is(n, v)), `row ${i} (x = ${t}): ${v}, nearest records ${nearest}`);
    });
    const bad = out.filter(Number.isNaN).length;
    assert.ok(bad >= 1 && bad <= 2, `${bad} rows are NaN`);
    assert.equal(tableStatus(result, true, 12),
      'Interpolated data presented with 23 rows from 12 raw records. '
      + 'Skipped because their length differs from the x values: short.');
    assert.equal(tableStatus({ skipped: [] }, false, 12), 'Raw data presented with 12 records.');
  });

  test('the rows hint is taken from 10 to 1000', () => {
    assert.equal(tableRowsHint({ deq_intermediate_data_points: '50' }), 50);
    assert.equal(tableRowsHint({ DEQ_Intermediate_data_points: '1000' }), 1000);
    assert.equal(tableRowsHint({ DEQ_Intermediate_data_points: '9' }), null);
    assert.equal(tableRowsHint({ DEQ_Intermediate_data_points: '1001' }), null);
    assert.equal(tableRowsHint({}), null);
  });
});

describe('summary', () => {
  test('initial, extremes and final; the first value that is not a number is named', () => {
    assert.deepEqual(summarize('y', [3, 1, 7, 2], [3, 1, 7, 2]),
      { name: 'y', initial: 3, min: 1, max: 7, final: 2, invalid: null });
    const s = summarize('z', [1, NaN, 5], [1, 'NaN', 5]);
    assert.equal(s.invalid, 'NaN');
    assert.deepEqual([s.min, s.max], [1, 5]);
  });
});
