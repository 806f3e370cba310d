// The optimisation reports from live solves.
import assert from 'node:assert/strict';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { describe, test } from 'node:test';
import { screenshot } from '../support/browser.mjs';
import { menu, openWorkbench, setText, useWorkbenchBrowser, waitForReport } from '../support/workbench.mjs';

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

  // Hock-Schittkowski 71: one inequality, one equality. Each engine carries
  // the inequality its own way (AL and GR as c(x) = -(e) <= 0, the multiplier
  // engine as e >= 0); the report shows it as the program says it.
  const HS71 = 'min: x1*x4*(x1 + x2 + x3) + x3\nx1*x2*x3*x4 - 25 > 0\nx1^2 + x2^2 + x3^2 + x4^2 - 40 = 0\n'
    + 'x1 | 1.5  1  5\nx2 | 4.5  1  5\nx3 | 4.5  1  5\nx4 | 1.5  1  5';
  const expressionRows = (root) => [...root.querySelectorAll('.vk-expressions tbody tr')]
    .map((tr) => [...tr.children].map((td) => td.textContent));
  const EXPECTED_ROWS = [
    ['Objective', 'x1*x4*(x1 + x2 + x3) + x3'],
    ['h1(x) = 0', 'x1^2 + x2^2 + x3^2 + x4^2 - 40'],
    ['g1(x) > 0', 'x1*x2*x3*x4 - 25'],
  ];
  // The published optimum (1, 4.7430, 3.8211, 1.3794).
  const HS71_OPTIMUM = [1, 4.743, 3.8211, 1.3794];

  // A fit whose inequality holds k below its unconstrained value (near 0.5):
  // at the optimum k = 0.4, and a is then the least-squares a of
  // v = a*exp(-0.4*t), sum(v*exp(-0.4*t)) / sum(exp(-0.8*t)).
  const FIT_DATA = [[0, 1.0], [1, 0.62], [2, 0.37], [3, 0.22], [4, 0.14], [5, 0.08]];
  const FIT = '[\nt  v\n' + FIT_DATA.map((row) => row.join('  ')).join('\n') + '\n]\n'
    + 'fit: v = a*exp(-k*t)\n0.4 - k > 0\na|1 0 10\nk|0.3 0 5';
  const FIT_A = FIT_DATA.reduce((sum, [t, v]) => sum + v * Math.exp(-0.4 * t), 0)
    / FIT_DATA.reduce((sum, [t]) => sum + Math.exp(-0.8 * t), 0);
  const FIT_ROWS = [['Objective', 'v-(a*exp(-k*t))'], ['g1(x) > 0', '0.4 - k']];
  // The multiplier engine adds each finite bound as an inequality of its own,
  // held when at least 0.
  const FIT_BOUND_ROWS = [['g2(x) > 0', 'a - (0)'], ['g3(x) > 0', '(10) - a'], ['g4(x) > 0', 'k - (0)'],
    ['g5(x) > 0', '(5) - k']];

  // Solves another program on the open page and waits for its own report,
  // not the one already shown.
  async function solveAgain(page, program, selector) {
    await page.$$eval('#reportPanel .vk-report', (roots) => roots.forEach((root) => root.setAttribute('data-shown-before', '')));
    await setText(page, program);
    await page.click('#solveButton');
    await page.waitForSelector(`#reportPanel:not([hidden]) ${selector}:not([data-shown-before]) .vk-expressions`);
    return readReport(page);
  }

  test('an inequality reads as written on the page and in the downloaded report, by every engine: HS71 and a fit', async () => {
    const { context, page, problems } = await solve(HS71, '.vk-report-optgrg');
    const report = await readReport(page);
    report.variables.forEach((row, i) => assert.ok(Math.abs(Number(row[4]) - HS71_OPTIMUM[i]) < 1e-3, row.join(' ')));
    assert.deepEqual(await page.$eval('#reportPanel .vk-report', expressionRows), EXPECTED_ROWS);
    // On a phone the grading messages' numbers ("Grad=3.3E-016;") stay whole:
    // a line may not break after their exponent's minus.
    await page.setViewportSize({ width: 390, height: 844 });
    const split = await page.$$eval('#reportPanel .vk-report td', (cells) => cells
      .filter((cell) => /\dE-\d/.test(cell.textContent))
      .flatMap((cell) => [...cell.querySelectorAll('.vk-word')])
      .filter((word) => word.getClientRects().length !== 1).map((word) => word.textContent));
    assert.deepEqual(split, []);
    assert.ok(await page.$$eval('#reportPanel .vk-report td .vk-word', (words) => words.length) > 0);
    await page.setViewportSize({ width: 1280, height: 800 });

    const folder = await mkdtemp(path.join(os.tmpdir(), 'vk-opt-'));
    try {
      const [file] = await Promise.all([page.waitForEvent('download'), menu(page, 'File', 'Download Report')]);
      const target = path.join(folder, 'report.html');
      await file.saveAs(target);
      const viewer = await context.newPage();
      await viewer.goto(pathToFileURL(target).href);
      assert.deepEqual(await viewer.$eval('.vk-dl-report', expressionRows), EXPECTED_ROWS);
      assert.ok(!(await readFile(target, 'utf8')).includes('-(x1*x2*x3*x4 - 25)'));
      await viewer.close();
    } finally {
      await rm(folder, { recursive: true, force: true });
    }

    // The multiplier engine keeps the text as written, and its values at the
    // solution are g(x*) = x1*x2*x3*x4 - 25, at least 0 where it is met.
    const ba = await solveAgain(page, '#@ NlpSolver = ba\n' + HS71, '.vk-report-optba');
    assert.deepEqual(await page.$eval('#reportPanel .vk-report', expressionRows), EXPECTED_ROWS);
    const g = ba.constraints.find((row) => row[0].startsWith('g1(x*)'));
    assert.equal(g[0], 'g1(x*) = x1*x2*x3*x4 - 25');
    assert.ok(Number(g[1]) >= -1e-6, g[1]);

    // GR, chosen by its hint, reaches the same optimum and reads the same.
    const gr = await solveAgain(page, '#@ NlpSolver = GR\n' + HS71, '.vk-report-optgrg');
    assert.match(gr.heading, /\(grg\)$/);
    gr.variables.forEach((row, i) => assert.ok(Math.abs(Number(row[4]) - HS71_OPTIMUM[i]) < 1e-3, row.join(' ')));
    assert.deepEqual(await page.$eval('#reportPanel .vk-report', expressionRows), EXPECTED_ROWS);

    // The fit, by the first engine of the chain, by GR and by the multipliers:
    // its optimum honours the inequality as the report states it.
    for (const [hint, selector, rows] of [['', '.vk-report-optgrg', FIT_ROWS],
      ['#@ NlpSolver = GR\n', '.vk-report-optgrg', FIT_ROWS],
      ['#@ NlpSolver = BA\n', '.vk-report-optba', [...FIT_ROWS, ...FIT_BOUND_ROWS]]]) {
      const fit = await solveAgain(page, hint + FIT, selector);
      const [a, k] = fit.variables.map((row) => Number(row[4]));
      assert.ok(Math.abs(k - 0.4) < 1e-6 && Math.abs(a - FIT_A) < 1e-6, `${hint}: a ${a}, k ${k}, expected a ${FIT_A}`);
      assert.deepEqual(await page.$eval('#reportPanel .vk-report', expressionRows), rows, hint);
    }
    assert.deepEqual(problems, []);
    await context.close();
  });
});

describe('values without a number', () => {
  test('a fit whose statistics failed shows dashes in its tables, never NaN', async () => {
    const { context, page, problems } = await openWorkbench();
    await page.click('#menuBar .menu-title:text-is("Demo")');
    await page.click('#demoMenuList [data-demo="opt-fit"]');
    await page.keyboard.press('F9');
    const report = await waitForReport(page);
    // The record the engine makes when its statistics throw, and standard
    // errors that none can be given for.
    const statistics = report.Outputs.Statistics;
    for (const key of ['SSE', 'RMSE', 'R2', 'R2adj', 'Sigma2']) statistics[key] = 'NaN';
    statistics.ParamStdErr = statistics.ParamStdErr.map(() => 'NaN');
    statistics.ParamCI = statistics.ParamCI.map(() => ['NaN', 'NaN']);
    await page.evaluate((answer) => DisplayServerResponse(answer), JSON.stringify(report));
    await page.waitForFunction(() => document.querySelector('#reportPanel .vk-statistics td')?.textContent === '\u2013');
    const cells = (selector) => page.$$eval(selector, (rows) => rows.map((tr) => [...tr.children].map((td) => td.textContent)));
    // Variable, Value, Std. Error, 95% interval width.
    const uncertainty = await cells('#reportPanel .vk-uncertainty tbody tr');
    assert.deepEqual(uncertainty.map((row) => row.slice(2)), [['\u2013', '\u2013'], ['\u2013', '\u2013']]);
    // R², R²adj, SSE, RMSE, σ² and, still a number, DOF.
    const [fit] = await cells('#reportPanel .vk-statistics tbody tr');
    assert.deepEqual(fit.slice(0, 5), ['\u2013', '\u2013', '\u2013', '\u2013', '\u2013']);
    assert.match(fit[5], /^\d+$/);
    assert.deepEqual(await page.$$eval('#reportPanel td', (cells) => cells.map((c) => c.textContent).filter((t) => t.includes('NaN'))), []);
    assert.deepEqual(problems, []);
    await context.close();
  });
});
