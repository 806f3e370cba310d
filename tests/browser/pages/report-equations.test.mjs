// The equation reports drawn in the workbench from live solves: the linear,
// calculator, one-equation and system reports with their common frame.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { screenshot } from '../support/browser.mjs';
import { LEQ, openWorkbench, setText, useWorkbenchBrowser } from '../support/workbench.mjs';

useWorkbenchBrowser();

const NLE_BENCHMARK = 'f(x) = x*log(x/2) + 4*x^2 - 1620\nx(min) = 0.1\nx(max) = 100';
const NLES_BENCHMARK = 'f(x) = 2*x + x*y - y^2 + 290\nf(y) = x*log(y/2) + x*y - 105\nx(0) = 2.0\ny(0) = 10.0';

// Solves `program` in a fresh workbench and waits for the drawn report.
async function solve(program) {
  const opened = await openWorkbench();
  await setText(opened.page, program);
  await opened.page.click('#solveButton');
  await opened.page.waitForSelector('#reportPanel:not([hidden]) .vk-report');
  return opened;
}

// What a test reads off a drawn report.
function readReport(page) {
  return page.evaluate(() => {
    const root = document.querySelector('#reportPanel .vk-report');
    const tableRows = (table) => [...table.querySelectorAll('tbody tr')]
      .map((tr) => [...tr.children].map((td) => td.textContent));
    const charts = Object.values(Chart.instances).filter((c) => c.canvas.isConnected).map((c) => ({
      datasets: c.data.datasets.map((d) => ({ label: d.label, points: d.data.length, color: d.borderColor })),
      legend: c.options.plugins.legend.position,
      tooltip: c.options.plugins.tooltip.enabled,
      animation: c.options.animation,
      width: c.width,
      height: c.height,
    }));
    return {
      headings: [...root.querySelectorAll('h2')].map((e) => e.textContent),
      sections: [...root.querySelectorAll('.vk-section-title')].map((e) => e.textContent),
      banner: root.querySelector('.vk-report-header')?.textContent ?? null,
      results: [...root.querySelectorAll('.vk-results')].map(tableRows),
      resultHeaders: [...root.querySelectorAll('.vk-results thead th')].map((th) => th.textContent),
      settings: root.querySelector('.vk-settings') ? tableRows(root.querySelector('.vk-settings')) : null,
      messages: [...root.querySelectorAll('.vk-messages')].map(tableRows),
      errorLines: [...root.querySelectorAll('.vk-error-line')].map((e) => e.textContent),
      bad: [...root.querySelectorAll('td.vk-bad')].map((e) => e.textContent),
      source: root.querySelector('.vk-source')?.textContent ?? null,
      charts,
    };
  });
}

describe('linear equations', () => {
  test('the benchmark system: its values in order, settings, hints and source', async () => {
    const { context, page, problems } = await solve('#@ NLE_max_iter = 20\n' + LEQ);
    const report = await readReport(page);
    assert.deepEqual(report.headings, ['Linear Equations Solution']);
    assert.deepEqual(report.results, [[['1', 'a', '54'], ['2', 'b', '-4'], ['3', 'c', '-2']]]);
    assert.deepEqual(report.sections, ['Settings and Hints', 'Source']);
    assert.equal(report.banner, null);
    const kinds = report.settings.map((row) => row.at(-1));
    assert.ok(report.settings.some((row) => row[1] === 'Number of equations' && row[2] === '3' && row[3] === 'Setting'));
    assert.ok(report.settings.some((row) => row[1] === 'Version' && row[2] === '7.0.82'));
    // Three settings and the version come first, so the hint is row 5.
    assert.deepEqual(report.settings.find((row) => row[2] === 'Hint'), ['5', '#@NLE_max_iter = 20', 'Hint']);
    assert.ok(kinds.indexOf('Hint') < kinds.indexOf('Default (integer)'));
    assert.ok(report.settings.some((row) => row[1] === 'report_fix_digits' && row[2] === '8'));
    // Line breaks are break elements, which add no text.
    assert.equal(report.source, ('#@ NLE_max_iter = 20\n' + LEQ).replaceAll('\n', ''));
    assert.deepEqual(report.charts, []);
    // The shared helpers are page functions for the other scripts.
    assert.deepEqual(await page.evaluate(() => [vkConstants.significantFigures, vkFrmt('+Infinity'),
      typeof getVKHintValue, typeof vkReportGetMessagesTableHtml, typeof vkReportGetMessagesListHtml,
      typeof highlightVKSourceCode, vkGetHtmlReportHeader('<b>'), typeof vkDisplayMessage]),
    [8, 'Infinity', 'function', 'function', 'function', 'function',
      '<div class="vk-report-header"><span class="vk-product">Varkolin</span><span class="vk-report-title">&lt;b&gt;</span></div>',
      'function']);
    await screenshot(page, 'report-leq');
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('a singular system says so', async () => {
    const { context, page, problems } = await solve('x + y = 1\nx + y = 2');
    const report = await readReport(page);
    assert.deepEqual(report.errorLines, ['Error: Singular matrix detected. ']);
    assert.deepEqual(report.results, []);
    assert.deepEqual(problems, []);
    await context.close();
  });
});

describe('explicit equations', () => {
  test('variables with their definitions, anonymous expressions, re-sorting and more figures', async () => {
    const program = '#@ Report_fix_digits = 4\nb = a * 3 + 1/3\na = 2\n\na + 1 # <img src=x onerror="window.pwned=1">';
    const { context, page, problems } = await solve(program);
    let report = await readReport(page);
    assert.deepEqual(report.headings, ['Explicit Equations Solution']);
    assert.deepEqual(report.resultHeaders, ['Variable', 'Value', 'Details']);
    assert.deepEqual(report.results, [[['a', '2', ''], ['b', '6.333', 'b = a * 3 + 1/3'], ['a + 1', '3', '']]]);
    // The comment is shown as the characters it is, and nothing of it runs.
    assert.ok(report.source.includes('# <img src=x onerror="window.pwned=1">'));
    assert.equal(await page.$('#reportPanel img'), null);
    assert.equal(await page.evaluate(() => window.pwned ?? null), null);

    await page.click('.vk-customize summary');
    await page.selectOption('.vk-customize select', 'down');
    await page.fill('.vk-customize input', '12');
    await page.dispatchEvent('.vk-customize input', 'change');
    report = await readReport(page);
    assert.deepEqual(report.results[0].map((row) => row[0]), ['b', 'a + 1', 'a']);
    assert.equal(report.results[0][0][1], '6.33333333333');
    await page.fill('.vk-customize input', '40');
    await page.dispatchEvent('.vk-customize input', 'change');
    assert.equal(await page.inputValue('.vk-customize input'), '22');
    assert.deepEqual(problems, []);
    await context.close();
  });
});

describe('one nonlinear equation', () => {
  test('two roots: a table each and the scan with the zero line', async () => {
    const { context, page, problems } = await solve('f(x) = x^2 - 4\nx(min) = -5\nx(max) = 5');
    const report = await readReport(page);
    assert.deepEqual(report.headings, ['Nonlinear Equation Solution #1/2', 'Nonlinear Equation Solution #2/2']);
    assert.deepEqual(report.resultHeaders.slice(0, 5), ['Variable', 'Value', 'f(x)', 'Initial value', 'Initial f(x)']);
    // Brent's method stops within the function tolerance 1e-7, so the roots
    // agree with ±2 to about 1e-7 / |f'(±2)| = 2.5e-8; eight figures show them as ±2.
    const roots = report.results.map((rows) => Number(rows[0][1])).sort((a, b) => a - b);
    assert.deepEqual(roots, [-2, 2]);
    assert.deepEqual(report.bad, []);
    assert.ok(report.sections.includes('Root Finding Plot'));
    assert.equal(report.charts.length, 1);
    const [fx, zero] = report.charts[0].datasets;
    assert.equal(fx.label, 'f(x)');
    assert.ok(fx.points > 100, `${fx.points} points`);
    assert.equal(zero.points, 2);
    assert.notEqual(fx.color, zero.color);
    assert.deepEqual([report.charts[0].legend, report.charts[0].tooltip, report.charts[0].animation],
      ['right', false, false]);
    assert.deepEqual([report.charts[0].width, report.charts[0].height], [428, 300]);
    await screenshot(page, 'report-nle1');
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('the benchmark equation, with a chart size from its hint', async () => {
    const { context, page, problems } = await solve('#@ chart_size = 500 320\n' + NLE_BENCHMARK);
    const report = await readReport(page);
    assert.deepEqual(report.headings, ['Nonlinear Equation Solution']);
    // log is the decimal logarithm, so x = 20 solves it exactly (20 + 1600);
    // Brent's method stops within 1e-7 of f, which is about 1e-9 in x.
    assert.ok(Math.abs(Number(report.results[0][0][1]) - 20) < 1e-6, report.results[0][0][1]);
    assert.deepEqual([report.charts[0].width, report.charts[0].height], [500, 320]);
    assert.ok(report.settings.some((row) => row[1] === 'chart_size' && row[2] === '500 320' && row[3] === 'Hint (array)'));
    assert.deepEqual(problems, []);
    await context.close();
  });
});

describe('nonlinear systems', () => {
  test('the benchmark system: roots, residuals and the iteration progress', async () => {
    const { context, page, problems } = await solve(NLES_BENCHMARK);
    const report = await readReport(page);
    assert.deepEqual(report.headings, ['Nonlinear Equations Solution']);
    assert.deepEqual(report.resultHeaders, ['Variable', 'Value', 'f(x)', 'Initial Guess', 'Initial f(x)']);
    const values = Object.fromEntries(report.results[0].map((row) => [row[0], Number(row[1])]));
    // Put back into the equations, the values shown (8 figures) leave residuals
    // far below the size of the terms (about 300).
    const { x, y } = values;
    assert.ok(Math.abs(2 * x + x * y - y * y + 290) < 1e-4, JSON.stringify(values));
    assert.ok(Math.abs(x * Math.log10(y / 2) + x * y - 105) < 1e-4, JSON.stringify(values));
    assert.deepEqual(report.results[0].map((row) => row[3]), ['2', '10']);
    assert.ok(report.sections.includes('Iteration Progress'));
    const [progress, tolerance] = report.charts[0].datasets;
    assert.ok(progress.points >= 2);
    assert.equal(tolerance.label, 'Tolerance F');
    await screenshot(page, 'report-nles');
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('an unsolvable system shows the error heading, its message and the messages table', async () => {
    const { context, page, problems } = await solve('f(x) = abs(x) + 0.3\nf(y) = y - 1\nx(0) = 1\ny(0) = 1');
    const report = await readReport(page);
    assert.deepEqual(report.headings, ['\u26D4NLES Solution Error']);
    assert.match(report.errorLines[0], /^Error: No valid solution was found/);
    assert.equal(report.messages.length, 2, 'under the error and again under Messages');
    assert.match(report.messages[0][0][1], /Warning/);
    assert.ok(report.sections.includes('Settings and Hints'));
    assert.ok(report.sections.includes('Source'));
    await screenshot(page, 'report-nles-error');
    assert.deepEqual(problems, []);
    await context.close();
  });
});

describe('display hints', () => {
  test('banner on; settings, source and charts off', async () => {
    const program = '#@ report_show_header = yes\n#@ Report_show_Settings = 0\n#@ Report_show_Source = no\n'
      + '#@ report_show_charts = No\n' + NLES_BENCHMARK;
    const { context, page, problems } = await solve(program);
    const report = await readReport(page);
    assert.equal(report.banner, 'VarkolinNonlinear Equations Solver');
    assert.deepEqual(report.sections, []);
    assert.equal(report.settings, null);
    assert.equal(report.source, null);
    assert.deepEqual(report.charts, []);
    assert.equal(await page.$$eval('#reportPanel canvas', (c) => c.length), 0);
    assert.deepEqual(report.headings, ['Nonlinear Equations Solution']);
    await screenshot(page, 'report-hints');
    assert.deepEqual(problems, []);
    await context.close();
  });
});
