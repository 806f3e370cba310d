// The optimisation reports from live solves.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { screenshot } from '../support/browser.mjs';
import { openWorkbench, setText, useWorkbenchBrowser } from '../support/workbench.mjs';

useWorkbenchBrowser();

const NLP = 'min: (x - 2)^2 + (y - 3)^2\nx|1.6  0  10\ny|1.3  0  10';

async function solve(program, selector) {
  const opened = await openWorkbench();
  await setText(opened.page, program);
  await opened.page.click('#solveButton');
  await opened.page.waitForSelector('#reportPanel:not([hidden]) ' + selector);
  return opened;
}

function readReport(page) {
  return page.evaluate(() => {
    const root = document.querySelector('#reportPanel .vk-report');
    const rows = (table) => (table ? [...table.querySelectorAll('tbody tr')].map((tr) => [...tr.children].map((td) => td.textContent)) : null);
    return {
      heading: root.querySelector('h2')?.textContent ?? null,
      objective: root.querySelector('.vk-objective')?.textContent ?? null,
      converged: root.querySelector('.vk-converged')?.textContent ?? null,
      variables: rows(root.querySelector('.vk-variables')),
      bad: [...root.querySelectorAll('td.vk-bad')].map((td) => td.textContent),
      sections: [...root.querySelectorAll('.vk-section-title')].map((e) => e.textContent),
      constraints: rows(root.querySelector('.vk-constraint-values')),
      charts: Object.values(Chart.instances).filter((c) => c.canvas.isConnected)
        .map((c) => c.data.datasets.map((d) => d.data.length)),
    };
  });
}

describe('optimisation', () => {
  test('the benchmark NLP: converged, its optimum and the frame', async () => {
    const { context, page, problems } = await solve(NLP, '.vk-report-optgrg');
    const report = await readReport(page);
    assert.match(report.heading, /^Constrained Nonlinear Optimization \((al|grg)\)$/);
    assert.match(report.objective, /^minF\* = \S+ after \d+ iterations\.$/);
    assert.match(report.converged, /^Converged: Yes/);
    // The unconstrained minimum (2, 3) lies inside the bounds.
    assert.deepEqual(report.variables.map((r) => [r[0], Number(r[4])]), [['x', 2], ['y', 3]]);
    assert.deepEqual(report.variables.map((r) => r.slice(1, 4)), [['1.6', '0', '10'], ['1.3', '0', '10']]);
    assert.deepEqual(report.bad, []);
    for (const name of ['Fit Quality Details', 'Objective & Constraint Expressions', 'Convergence Diagnostics', 'Settings and Hints', 'Source']) {
      assert.ok(report.sections.includes(name), name);
    }
    await screenshot(page, 'report-opt-grg');
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('a least-squares fit: statistics, trace charts and the observed against calculated data', async () => {
    const program = '#@ Trace = true\n[\nt  v\n0  1.0\n1  0.62\n2  0.37\n3  0.22\n4  0.14\n5  0.08\n]\n'
      + 'fit: v = a*exp(-k*t)\na|1 0 10\nk|0.3 0 5';
    const { context, page, problems } = await solve(program, '.vk-report-optgrg');
    const report = await readReport(page);
    assert.match(report.heading, /^Least-Squares Constrained Nonlinear Optimization/);
    // v halves about every 1.4 units of t: a near 1, k near ln 2 / 1.4 = 0.5.
    const [a, k] = report.variables.map((r) => Number(r[4]));
    assert.ok(Math.abs(a - 1) < 0.02 && Math.abs(k - 0.5) < 0.02, `${a} ${k}`);
    for (const name of ['Fit Quality Details', 'Convergence Analysis', 'Model Fit and Residual Analysis Plots',
      'Observed vs. Calculated Data']) {
      assert.ok(report.sections.includes(name), name);
    }
    const statistics = await page.$$eval('.vk-statistics th', (th) => th.map((e) => e.textContent));
    assert.deepEqual(statistics, ['R\u00B2', 'R\u00B2adj', 'SSE', 'RMSE', '\u03C3\u00B2', 'DOF']);
    assert.equal(await page.$$eval('.vk-data-fit tbody tr', (rows) => rows.length), 6);
    assert.ok(report.charts.length >= 3 && report.charts.every((datasets) => datasets.every((n) => n > 0)));
    await screenshot(page, 'report-opt-lsq');
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('multipliers: an equality constraint, an unbounded variable and the constraint values', async () => {
    const program = '#@ NlpSolver = ba\nmin: (x - 2)^2 + (y - 3)^2\nx + y - 4 = 0\nx|1.6\ny|1.3  0  10';
    const { context, page, problems } = await solve(program, '.vk-report-optba');
    const report = await readReport(page);
    // On x + y = 4 the nearest point to (2, 3) is (1.5, 2.5).
    assert.deepEqual(report.variables.map((r) => [r[0], Number(r[4])]), [['x', 1.5], ['y', 2.5]]);
    assert.deepEqual(report.variables[0].slice(2, 4), ['-\u221E', '+\u221E']);
    assert.ok(report.sections.includes('Constraint Values at Solution'));
    assert.equal(report.constraints[0][0], 'f(x*)');
    assert.equal(Number(report.constraints[0][1]), 0.5);
    assert.equal(report.constraints[1][0], 'h1(x*) = x + y - 4');
    assert.deepEqual(report.bad, []);
    assert.ok(report.sections.includes('Convergence Analysis'));
    assert.equal(report.charts.length, 6);
    assert.ok(report.charts.every((datasets) => datasets.every((n) => n > 0)));
    await screenshot(page, 'report-opt-ba');
    assert.deepEqual(problems, []);
    await context.close();
  });
});
