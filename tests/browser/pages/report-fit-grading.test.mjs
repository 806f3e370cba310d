// The fit grading of the optimisation reports in real Chromium against the
// real server: a good fit graded on its true gradient, and a failed solve
// shown without a grade.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { screenshot } from '../support/browser.mjs';
import { openWorkbench, setText, useWorkbenchBrowser, waitForReport } from '../support/workbench.mjs';

useWorkbenchBrowser();

// The data of the demo "Least-squares fit with bounds": y = a·exp(b·x).
const XS = [0, 1, 2, 3, 4, 5, 6];
const YS = [2.02, 2.97, 4.53, 6.71, 10.03, 15.11, 22.48];

// The gradient of the sum of squares at (a, b), in closed form.
function fitGradient(a, b) {
  let ga = 0;
  let gb = 0;
  XS.forEach((x, i) => {
    const e = Math.exp(b * x);
    const r = a * e - YS[i];
    ga += 2 * r * e;
    gb += 2 * r * a * x * e;
  });
  return [ga, gb];
}

async function solveShown(page) {
  await page.keyboard.press('F9');
  return waitForReport(page);
}

// What the report panel draws of the grading.
function gradingShown(page) {
  return page.evaluate(() => {
    const root = document.querySelector('#reportPanel .vk-report');
    const rows = (table) => (table ? [...table.querySelectorAll('tbody tr')].map((tr) => [...tr.children].map((td) => td.textContent.trim())) : []);
    return {
      bars: root.querySelectorAll('.vk-score, .vk-score-bar').length,
      overall: root.querySelector('.vk-fit-overall')?.textContent.trim() ?? null,
      notes: [...root.querySelectorAll('.vk-note')].map((e) => e.textContent),
      variables: rows(root.querySelector('.vk-variables')),
      scores: rows(root.querySelector('.vk-param-scores')),
    };
  });
}

describe('fit grading', () => {
  test('the bounded least-squares demo is graded 10/10 per parameter on its true gradient', async () => {
    const { context, page, problems } = await openWorkbench();
    await page.click('#menuBar .menu-title:text-is("Demo")');
    await page.click('#demoMenuList [data-demo="opt-fit"]');
    const report = await solveShown(page);
    const out = report.Outputs;
    assert.equal(out.Converged, true);
    const [a, b] = out.Xopt;
    // scipy's least_squares answer.
    assert.ok(Math.abs(a - 2.0116888) < 1e-6 && Math.abs(b - 0.4024502) < 1e-6, `${a} ${b}`);
    const exact = fitGradient(a, b);
    const fit = out.FitAnalysis;
    fit.ParamMessages.forEach((details, i) => {
      const grad = Number(/^Grad=([^;]+);/.exec(details)[1]);
      assert.ok(Math.abs(grad - Math.abs(exact[i])) <= 1e-6, `${details} against ${exact[i]}`);
      assert.doesNotMatch(details, /StdErr=N\/A/);
    });
    assert.deepEqual(fit.ParamScores, [10, 10]);

    const shown = await gradingShown(page);
    assert.deepEqual(shown.scores.map((row) => [row[0], row[1]]), [['a', '10/10'], ['b', '10/10']]);
    assert.deepEqual(shown.variables.map((row) => [row[0], row.at(-1)]), [['a', '10/10'], ['b', '10/10']]);
    assert.match(shown.overall, /^Overall:\s*9\/10\s*Very Good$/);
    await screenshot(page, 'report-fit-graded');
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('an infeasible program is not graded and draws no score bars', async () => {
    const { context, page, problems } = await openWorkbench();
    // x + y ≥ 10 cannot hold with both in [0, 2].
    await setText(page, 'min: x^2 + y^2\nx + y - 10 > 0\nx | 1 0 2\ny | 1 0 2');
    const report = await solveShown(page);
    const out = report.Outputs;
    assert.equal(out.Converged, false);
    assert.equal(out.FitAnalysis.OverallScore, undefined);
    assert.equal(out.FitAnalysis.ParamScores, undefined);
    assert.equal(out.FitAnalysis.OverallText, 'Not graded');

    const shown = await gradingShown(page);
    assert.equal(shown.bars, 0);
    assert.match(shown.overall, /^Overall:\s*Not graded$/);
    assert.ok(shown.notes.some((note) => note.startsWith('Not graded: the solve did not converge.')), shown.notes.join('\n'));
    assert.deepEqual(shown.variables.map((row) => [row[0], row.at(-1)]), [['x', ''], ['y', '']]);
    assert.deepEqual(shown.scores, []);
    await screenshot(page, 'report-fit-not-graded');
    assert.deepEqual(problems, []);
    await context.close();
  });
});
