import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { explicitRows } from '../../../web/src/reports/nle0.js';
import { residualIsLarge, solutionTitle } from '../../../web/src/reports/nle1.js';
import { progressPoints, systemRows } from '../../../web/src/reports/nles.js';
import { sortRowsByName } from '../../../web/src/reports/common/customize.js';

describe('explicit equations', () => {
  test('an anonymous expression that defines a listed variable becomes its details', () => {
    const rows = explicitRows({
      calculated_vals: { b: -12, a: 1, disc: 4 },
      calculated_anon_expr_vals: { 'disc = b^2 - 4*a*c': 4, 'a + 1': 2, 'q = 3': 3, 'a == 1': 1 },
    });
    assert.deepEqual(rows, [
      { name: 'b', value: -12, details: '' },
      { name: 'a', value: 1, details: '' },
      { name: 'disc', value: 4, details: 'disc = b^2 - 4*a*c' },
      { name: 'a + 1', value: 2, details: '', anonymous: true },
      { name: 'q = 3', value: 3, details: '', anonymous: true }, // q is no listed variable
      { name: 'a == 1', value: 1, details: '', anonymous: true }, // a comparison defines nothing
    ]);
  });

  test('sorting by name up, down and back to the source order', () => {
    const rows = [{ name: 'b' }, { name: 'a10' }, { name: 'A2' }, { name: 'c' }];
    assert.deepEqual(sortRowsByName(rows, 'up').map((r) => r.name), ['A2', 'a10', 'b', 'c']);
    assert.deepEqual(sortRowsByName(rows, 'down').map((r) => r.name), ['c', 'b', 'a10', 'A2']);
    assert.deepEqual(sortRowsByName(rows, 'source').map((r) => r.name), ['b', 'a10', 'A2', 'c']);
  });
});

describe('one nonlinear equation', () => {
  test('a residual is marked by its size, whatever its sign', () => {
    const cases = [
      [2.384440378477848e-8, false],
      [-2e-8, false],
      [0, false],
      [1e-7, true],
      [-1e-7, true],
      [-5, true], // a large negative residual is no root
      ['NaN', true],
      ['-Infinity', true],
      [undefined, false],
    ];
    for (const [fx, large] of cases) assert.equal(residualIsLarge(fx), large, String(fx));
  });

  test('several solutions are numbered', () => {
    assert.equal(solutionTitle(0, 1), 'Nonlinear Equation Solution');
    assert.equal(solutionTitle(1, 2), 'Nonlinear Equation Solution #2/2');
  });
});

describe('nonlinear system', () => {
  test('roots, then explicit variables', () => {
    const rows = systemRows({
      calc_roots_summary: [{ var: 'x', val: 2, fx: -2e-9, ini_guess: 1, fx_at_ini_guess: -1 }],
      calc_expl_summary: [{ var: 'k', val: 3, ini_guess: 3 }],
    });
    assert.deepEqual(rows.map((r) => [r.name, r.root]), [['x', true], ['k', false]]);
  });

  test('progress: log10 of the residual in iteration order, zero residuals left out', () => {
    assert.deepEqual(progressPoints([0, 3, 1, 2], [1, 1e-9, 100, 0]), [
      { x: 0, y: 0 }, { x: 1, y: 2 }, { x: 3, y: -9 },
    ]);
    assert.deepEqual(progressPoints(undefined, [1]), []);
  });
});
