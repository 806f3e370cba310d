// The regression and integration reports from live solves.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { screenshot } from '../support/browser.mjs';
import { openWorkbench, setText, useWorkbenchBrowser, waitForReport } from '../support/workbench.mjs';

useWorkbenchBrowser();

const REG = '[\nx  y\n1  2\n2  4\n3  6\n]\npolyfit y x 1';
const IREG = '[\nx  t\n1  1.7\n2  2.9\n3  4.9\n4  8.4\n5  14.2\n6  24.1\n7  41.0\n8  69.8\n9  118.6\n]\n'
  + 'y = t+25\nintegrate y(x) 1 9';
const NREG = '[\nx      y\n0.5    1.255\n0.387  1.25\n0.24   1.189\n0.136  1.124\n0.04   0.783\n0.011  0.402\n]\n'
  + 'nlinfit y = a * x / (b + x)\nm(a) = 2\nm(b) = 1';

// A table of n points of a polynomial with a small, fixed wobble.
function polyProgram(n, degree, f) {
  const lines = ['[', 'x  y'];
  for (let i = 0; i < n; i++) {
    const x = i / (n - 1);
    lines.push(`${x}  ${f(x) + 0.001 * Math.sin(7 * i)}`);
  }
  lines.push(']', `polyfit x, y, ${degree}`);
  return lines.join('\n');
}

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
      headings: [...root.querySelectorAll('h2')].map((e) => e.textContent),
      model: root.querySelector('.vk-model')?.textContent ?? null,
      coefficients: rows(root.querySelector('.vk-coefficients')),
      coefficientHeaders: [...root.querySelectorAll('.vk-coefficients th')].map((th) => th.textContent),
      statistics: rows(root.querySelector('.vk-statistics')),
      bad: [...root.querySelectorAll('td.vk-bad')].map((td) => td.textContent),
      sections: [...root.querySelectorAll('.vk-section-title')].map((e) => e.textContent),
      dataRows: Number(root.querySelector('.vk-data-table')?.dataset.rows ?? -1),
      settings: rows(root.querySelector('.vk-settings')),
      charts: Object.values(Chart.instances).filter((c) => c.canvas.isConnected).map((c) => ({
        title: c.options.plugins.title.text,
        datasets: c.data.datasets.map((d) => [d.label, d.data.length]),
      })),
    };
  });
}

describe('polynomial fits', () => {
  test('the benchmark straight line', async () => {
    const { context, page, problems } = await solve(REG, '.vk-report-regpol');
    const report = await readReport(page);
    assert.deepEqual(report.headings, ['Regression Model']);
    assert.equal(report.model, 'y = a0 + a1 x');
    assert.deepEqual(report.coefficientHeaders, ['Variable', 'Value', '95% confidence']);
    assert.deepEqual(report.coefficients.map((r) => r[0]), ['a0', 'a1']);
    // The points lie on one line through 0 with slope 2 (or 1/2, as the
    // command reads its columns); a0 is 0 to rounding.
    assert.ok(Math.abs(Number(report.coefficients[0][1])) < 1e-9);
    assert.ok([2, 0.5].includes(Number(report.coefficients[1][1])), report.coefficients[1][1]);
    assert.deepEqual(report.statistics[0].slice(0, 2), ['1', '1']);
    assert.deepEqual(report.charts.map((c) => c.title), ['1st order Polynomial Regression', 'Residuals']);
    assert.ok(report.charts.every((c) => c.datasets.every(([, n]) => n > 0)));
    assert.equal(report.dataRows, 3);
    const names = report.settings.map((r) => r[1]);
    for (const name of ['Polynomial Degree', 'Through Origin', 'Data Points', 'y=pol(x)', 'Version']) assert.ok(names.includes(name), name);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('orders 2, 3 and 11: titles, coefficients and a weak fit in red', async () => {
    for (const [degree, title] of [[2, '2nd'], [3, '3rd'], [11, '11th']]) {
      const { context, page, problems } = await solve(polyProgram(40, degree, (x) => 1 + 2 * x - 3 * x * x + x ** 3),
        '.vk-report-regpol');
      const report = await readReport(page);
      assert.equal(report.charts[0].title, `${title} order Polynomial Regression`);
      assert.equal(report.coefficients.length, degree + 1);
      assert.equal(report.charts[0].datasets[0][1], 200, 'the fitted curve at 200 points');
      if (degree === 3) {
        // The wobble is 0.001, so a cubic fit recovers its coefficients to a few thousandths.
        const a = report.coefficients.map((r) => Number(r[1]));
        [1, 2, -3, 1].forEach((expected, k) => assert.ok(Math.abs(a[k] - expected) < 0.05, `a${k} = ${a[k]}`));
        await screenshot(page, 'report-regpol');
      }
      assert.deepEqual(problems, []);
      await context.close();
    }
    // A flat cloud explains nothing: R² far below 0.9 is red.
    const { context, page } = await solve(polyProgram(30, 1, () => 5), '.vk-report-regpol');
    assert.ok((await readReport(page)).bad.length >= 2);
    await context.close();
  });

  test('20,000 points: decimated charts, every row in the table', async () => {
    const program = polyProgram(20000, 2, (x) => 1 + 2 * x + 0.5 * x * x);
    const { context, page, problems } = await solve(program, '.vk-report-regpol');
    const ms = await page.evaluate(async (text) => {
      const answer = await fetch('/api/solve', { method: 'POST', body: text });
      const report = await answer.json();
      const start = performance.now();
      generateReportByJobType(10, report);
      return performance.now() - start;
    }, program);
    console.log(`20,000-point fit drawn in ${Math.round(ms)} ms`);
    const report = await readReport(page);
    assert.equal(report.dataRows, 20000);
    const data = report.charts[0].datasets.find(([label]) => label === 'Data');
    assert.ok(data[1] > 100 && data[1] <= 2000, `${data[1]} points drawn`);
    // The long source is built when it is scrolled to.
    await page.locator('#reportPanel .vk-source').scrollIntoViewIfNeeded();
    await page.waitForSelector('#reportPanel .vk-source:not([data-pending])');
    const source = await page.textContent('#reportPanel .vk-source');
    assert.ok(source.startsWith('[x  y0  ') && source.endsWith(']polyfit x, y, 2'), source.slice(0, 40));
    assert.deepEqual(problems, []);
    await context.close();
  });
});

describe('other fits', () => {
  test('a multilinear fit: model, column mapping, fit and residual charts', async () => {
    const program = '[\ny  x1  x2\n3.1  1  1\n4.9  2  1\n6.0  2  2\n9.1  4  1\n9.9  3  4\n13.0  5  3\n]\nmlinfit x1, x2, y';
    const { context, page, problems } = await solve(program, '.vk-report-regml');
    const report = await readReport(page);
    assert.equal(report.model, 'y = a0 + a1 x1 + a2 x2');
    assert.deepEqual(report.coefficients.map((r) => r[0]), ['a0', 'a1', 'a2']);
    assert.deepEqual(report.charts.map((c) => c.title), ['Multilinear Regression Fit', 'Residuals']);
    assert.ok(report.charts.every((c) => c.datasets.every(([, n]) => n > 0)));
    assert.equal(report.dataRows, 6);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('the benchmark nonlinear fit: model text, its parameters and the model curve', async () => {
    const { context, page, problems } = await solve(NREG, '.vk-report-regnl');
    const report = await readReport(page);
    assert.equal(report.model, 'y = a * x / (b + x)');
    assert.deepEqual(report.coefficientHeaders, ['Model Variable', 'Initial Guess', 'Value', '95% confidence']);
    // The Michaelis–Menten fit of these six points: a ≈ 1.3275, b ≈ 0.02646.
    const [a, b] = report.coefficients.map((r) => Number(r[2]));
    assert.ok(Math.abs(a - 1.3275) < 1e-3 && Math.abs(b - 0.02646) < 1e-4, `${a} ${b}`);
    assert.deepEqual(report.coefficients.map((r) => r[1]), ['2', '1']);
    assert.deepEqual(report.charts.map((c) => c.title), ['Nonlinear Regression Fit', 'Residuals']);
    assert.ok(report.charts.every((c) => c.datasets.every(([, n]) => n > 0)));
    await screenshot(page, 'report-regnl');
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('the benchmark integration: the integral and its chart', async () => {
    const { context, page, problems } = await solve(IREG, '.vk-report-regint');
    const report = await readReport(page);
    assert.deepEqual(report.headings, ['Integration Regression Model']);
    const text = await page.textContent('.vk-integral');
    const value = Number(/y\(x\) dx = (\S+)$/.exec(text)[1]);
    // Simpson's rule on the nine points alone gives 420.4; a smooth
    // interpolant through them changes that by about 1.
    assert.ok(Math.abs(value - 420.4) < 2, text);
    assert.ok(text.startsWith('\u222B91'), text);
    assert.ok(report.sections.includes('Integration Chart'));
    assert.ok(report.charts[0].datasets.every(([, n]) => n > 0));
    assert.equal(report.dataRows, 9);
    await screenshot(page, 'report-regint');
    assert.deepEqual(problems, []);
    await context.close();
  });
});

// Every cell of the report's tables, the data table's rows included.
const tableCells = (page) => page.$$eval('#reportPanel td', (cells) => cells.map((c) => c.textContent));
const dataRows = (page) => page.$$eval('#reportPanel .vk-data-table tbody tr:not(.vk-spacer)',
  (rows) => rows.map((tr) => [...tr.children].map((td) => td.textContent)));

describe('values without a number', () => {
  test('the residual share of an observed 0 shows a dash in every kind of fit', async () => {
    const cases = [
      { selector: '.vk-report-regpol', demo: 'fit-quadratic' },
      { selector: '.vk-report-regml', program: '[\ny  x1  x2\n0  0  0\n3.1  1  1\n4.9  2  1\n6.0  2  2\n9.1  4  1\n9.9  3  4\n]\nmlinfit x1, x2, y' },
      { selector: '.vk-report-regnl', program: '[\nx  y\n0  0\n1  2.1\n2  3.9\n3  6.2\n]\nnlinfit y = a*x\nm(a) = 1' },
    ];
    for (const { selector, demo, program } of cases) {
      const { context, page, problems } = await openWorkbench();
      if (demo) {
        await page.click('#menuBar .menu-title:text-is("Demo")');
        await page.click(`#demoMenuList [data-demo="${demo}"]`);
      } else {
        await setText(page, program);
      }
      await page.keyboard.press('F9');
      await page.waitForSelector('#reportPanel:not([hidden]) ' + selector);
      const rows = await dataRows(page);
      const zero = rows.filter((row) => Number(row.at(-3)) === 0);
      assert.equal(zero.length, 1, selector);
      assert.equal(zero[0].at(-1), '\u2013', selector);
      assert.ok(rows.filter((row) => row !== zero[0]).every((row) => Number.isFinite(Number(row.at(-1)))), selector);
      assert.deepEqual((await tableCells(page)).filter((text) => /NaN|Infinity/.test(text)), [], selector);
      if (demo) await screenshot(page, 'report-regpol-observed-zero');
      assert.deepEqual(problems, []);
      await context.close();
    }
  });

  test('statistics and confidences the fit could not compute show a dash, not NaN', async () => {
    const { context, page, problems } = await openWorkbench();
    await setText(page, REG);
    await page.keyboard.press('F9');
    const report = await waitForReport(page);
    const outputs = report.Outputs;
    outputs.Conf = outputs.Conf.map(() => 'NaN');
    outputs.Statistics = { R2: 'NaN', AdjustedR2: 'NaN', RMSD: 'NaN', Variance: 'NaN' };
    await page.evaluate((answer) => DisplayServerResponse(answer), JSON.stringify(report));
    await page.waitForFunction(() => document.querySelector('#reportPanel .vk-statistics td')?.textContent === '\u2013');
    const read = await readReport(page);
    assert.deepEqual(read.coefficients.map((row) => row[2]), ['\u2013', '\u2013']);
    assert.deepEqual(read.statistics, [['\u2013', '\u2013', '\u2013', '\u2013']]);
    assert.deepEqual((await tableCells(page)).filter((text) => text.includes('NaN')), []);
    assert.deepEqual(problems, []);
    await context.close();
  });
});
