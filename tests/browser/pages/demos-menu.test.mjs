// The Demo menu in real Chromium against the real server: every sample
// loads, passes the browser's checks and solves to the report of its kind,
// with the answers its comments promise.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { DEMOS } from '../../../web/src/solver/editing/demos.js';
import { screenshot } from '../support/browser.mjs';
import {
  TABS_KEY, getText, openWorkbench, panels, reportLayout, setText, tabTitles, useWorkbenchBrowser, waitForReport,
} from '../support/workbench.mjs';

useWorkbenchBrowser();

const QUESTION = 'Loading a demo program will replace the current editor text. Continue?';

const near = (actual, expected, tolerance, what) =>
  assert.ok(Math.abs(actual - expected) <= tolerance, `${what}: ${actual} is not within ${tolerance} of ${expected}`);
const last = (series) => series[series.length - 1];

// Per demo: the class of the renderer that must draw it, and the answer
// known without the solver (closed forms, certified values, published
// optima, invariants of the model). Tolerances follow the engines' default
// accuracy: 1e-7 on the equation solvers' residuals, 1e-6 relative on the
// integrators' steps, the certified digits of the NIST data set.
const EXPECTED = {
  'leq-three': ['leq', (r) => {
    for (const [name, value] of Object.entries({ x: 1, y: 2, z: 3 })) near(r.calculated_vals[name], value, 1e-12, name);
  }],
  'leq-circuit': ['leq', (r) => {
    // Elimination by hand: 22 i2 = 35, i3 = 5 - 3 i2, i1 = i2 + i3.
    near(r.calculated_vals.i2, 35 / 22, 1e-12, 'i2');
    near(r.calculated_vals.i3, 5 / 22, 1e-12, 'i3');
    near(r.calculated_vals.i1, 40 / 22, 1e-12, 'i1');
  }],
  // The monthly payment of a 250000 loan at 4.5 % over 30 years, as banks
  // publish it: 1266.71.
  'exp-loan': ['nle0', (r) => near(r.calculated_vals.payment, 1266.71, 0.005, 'payment')],
  'nle-cubic': ['nle1', (r) => near(r.solutions.sols[0].x.Value, 2.0945514815423265, 1e-8, 'root')],
  'nle-kepler': ['nle1', (r) => {
    const E = r.solutions.sols[0].E.Value;
    near(E - 0.5 * Math.sin(E), 1, 1e-7, 'E - e sin E');
  }],
  'nle-colebrook': ['nle1', (r) => {
    const l = r.solutions.sols[0].lambda.Value;
    near(1 / Math.sqrt(l) + 2 * Math.log10(1e-4 / 3.7 + 2.51 / (1e5 * Math.sqrt(l))), 0, 1e-7, 'Colebrook residual');
  }],
  'nles-circle': ['nles', (r) => {
    // x^2 = u with u^2 - u - 3 = 0.
    const u = (1 + Math.sqrt(13)) / 2;
    const [x, y] = r.calc_roots_summary.map((row) => row.val);
    near(x, Math.sqrt(u), 1e-7, 'x');
    near(y, u - 1, 1e-7, 'y');
  }],
  'nles-positive': ['nles', (r) => {
    assert.deepEqual(r.calc_roots_summary.map((row) => Math.round(row.val * 1e7) / 1e7), [1, 2, 3]);
  }],
  'deq-decay': ['deq', (r) => near(last(r.y_dep_vals.N) / (1000 * Math.exp(-5)), 1, 1e-5, 'N(50)')],
  'deq-oscillator': ['deq', (r) => {
    // Under-damped: x = e^(-a t) (cos(w t) + a/w sin(w t)), a = c/2m, w^2 = s/m - a^2.
    const a = 0.2;
    const w = Math.sqrt(4 - a * a);
    near(last(r.y_dep_vals.x), Math.exp(-20 * a) * (Math.cos(20 * w) + (a / w) * Math.sin(20 * w)), 1e-4, 'x(20)');
  }],
  'deq-predator': ['deq', (r) => {
    // The model keeps d*R - c*ln R + b*F - a*ln F constant along its orbits.
    const V = (R, F) => 0.075 * R - 1.5 * Math.log(R) + 0.1 * F - Math.log(F);
    near(V(last(r.y_dep_vals.rabbits), last(r.y_dep_vals.foxes)), V(10, 5), 1e-3, 'invariant');
  }],
  'deq-sir': ['deq', (r) => {
    const { S, I, R } = r.y_dep_vals;
    near(last(S) + last(I) + last(R), 1, 1e-5, 'S + I + R');
  }],
  'deq-vanderpol': ['deq', (r) => assert.equal(r.Settings['Solution method'], 'stiff')],
  'fit-line': ['regpol', (r) => {
    const x = r.Inputs.XValues;
    const y = r.Inputs.YValues;
    const n = x.length;
    const mean = (v) => v.reduce((s, e) => s + e, 0) / n;
    const mx = mean(x);
    const my = mean(y);
    const slope = x.reduce((s, e, i) => s + (e - mx) * (y[i] - my), 0) / x.reduce((s, e) => s + (e - mx) ** 2, 0);
    near(r.Outputs.Coefficients[1], slope, 1e-10, 'slope');
    near(r.Outputs.Coefficients[0], my - slope * mx, 1e-10, 'intercept');
  }],
  'fit-quadratic': ['regpol', (r) => assert.equal(r.Outputs.Coefficients.length, 3)],
  // Made from y = 1 + 2 x1 + 3 x2 with errors of a few hundredths. The
  // exact least-squares fit of its eight rows, solved in rationals, is
  // (2611/2600, 2597/1300, 15593/5200); a QR solve of so small and well
  // conditioned a system loses a few ulps. The page shows each coefficient
  // rounded to its last digit.
  'fit-multilinear': ['regml', async (r, page) => {
    const exact = [2611 / 2600, 2597 / 1300, 15593 / 5200];
    assert.equal(r.Outputs.Coefficients.length, 3);
    r.Outputs.Coefficients.forEach((a, i) => near(a, exact[i], 1e-12, 'a' + i));
    const shown = await page.$$eval('#reportPanel .vk-coefficients tbody tr',
      (rows) => rows.map((row) => row.cells[1].textContent.trim()));
    assert.equal(shown.length, 3);
    shown.forEach((text, i) => {
      const [mantissa, exponent = '0'] = text.split(/e/i);
      const unit = 10 ** (Number(exponent) - (mantissa.split('.')[1] ?? '').length);
      assert.ok(unit <= 1e-4, `a${i} is shown as ${text}`);
      near(Number(text), exact[i], unit / 2 * (1 + 1e-9), `a${i} shown`);
    });
  }],
  'fit-misra': ['regnl', (r) => {
    const [b1, b2] = r.Outputs.ModelValues;
    near(b1 / 2.3894212918e2, 1, 1e-6, 'b1');
    near(b2 / 5.5015643181e-4, 1, 1e-6, 'b2');
  }],
  'fit-enzyme': ['regnl', (r) => assert.equal(r.Outputs.ModelValues.length, 2)],
  // Simpson over a spline of 13 samples of sin: the exact area is 2.
  'int-sine': ['regint', (r) => near(r.Outputs.IntegVal, 2, 1e-3, 'integral')],
  'int-distance': ['regint', (r) => assert.ok(r.Outputs.IntegVal > 0)],
  // Hock and Schittkowski's optimum; the engine's feasibility tolerance
  // (1e-6) lets the objective sit a little below it.
  'opt-hs71': ['optgrg', (r) => near(r.Outputs.Fopt, 17.0140173, 1e-5, 'f*')],
  'opt-nearest': ['optba', (r) => {
    near(r.Outputs.Xopt[0], 1, 1e-5, 'x');
    near(r.Outputs.Xopt[1], 1, 1e-5, 'y');
  }],
  'opt-fit': ['optgrg', (r) => assert.equal(r.LSQ, 'Y')],
};

// One demo of each kind of report, the one with the widest tables, is also
// seen in a 1024 × 768 window and on a phone: no number or one-word header is
// split over two lines, and a table too wide for the pane scrolls sideways in
// its holder instead of widening the page.
const NARROW_CHECKED = new Set(['leq-circuit', 'exp-loan', 'nle-colebrook', 'nles-positive', 'deq-sir',
  'fit-quadratic', 'fit-multilinear', 'fit-misra', 'int-distance', 'opt-hs71', 'opt-nearest', 'opt-fit']);
const NARROW_VIEWPORTS = [['1024 × 768', { width: 1024, height: 768 }], ['phone', { width: 390, height: 844 }]];

// The report, or a failure that names the demo instead of a time-out.
async function solveShown(page, id) {
  await page.keyboard.press('F9');
  await page.waitForSelector('#reportPanel:not([hidden]) > *, .vk-checker-failure, .vk-server-page, .vk-server-text');
  const { message } = await panels(page);
  assert.equal(message, null, id);
  return waitForReport(page);
}

async function pickDemo(page, id) {
  await page.click('#menuBar .menu-title:text-is("Demo")');
  await page.click(`#demoMenuList [data-demo="${id}"]`);
}

describe('Demo menu', () => {
  test('23 samples in six groups, each item a menu item naming its group', async () => {
    const { context, page, problems } = await openWorkbench();
    await page.click('#menuBar .menu-title:text-is("Demo")');
    const items = await page.$$eval('#demoMenuList [role="menuitem"]',
      (list) => list.map((item) => [item.dataset.demoGroup, item.textContent]));
    const counts = {};
    for (const [group] of items) counts[group] = (counts[group] ?? 0) + 1;
    assert.deepEqual(counts, {
      'Linear/Explicit Equations': 3,
      'Nonlinear Equations': 5,
      'Differential Equations': 5,
      'Curve Fit': 5,
      Integration: 2,
      'Constrained Optimization': 3,
    });
    assert.equal(new Set(items.map(([, title]) => title)).size, 23, 'titles are distinct');
    await screenshot(page, 'demos-menu');

    // In a 1440 × 900 window the list shows every item at once, in two
    // columns, inside the window.
    await page.setViewportSize({ width: 1440, height: 900 });
    const wide = await page.evaluate(() => {
      const list = document.getElementById('demoMenuList');
      const box = list.getBoundingClientRect();
      const items = [...list.querySelectorAll('[role="menuitem"]')].map((item) => item.getBoundingClientRect());
      return {
        scrolls: list.scrollHeight > list.clientHeight || list.scrollWidth > list.clientWidth,
        columns: new Set(items.map((r) => Math.round(r.left))).size,
        inside: items.every((r) => r.top >= box.top && r.bottom <= box.bottom && r.left >= box.left && r.right <= box.right),
        inWindow: box.bottom <= innerHeight && box.right <= innerWidth,
      };
    });
    assert.deepEqual(wide, { scrolls: false, columns: 2, inside: true, inWindow: true });
    await screenshot(page, 'demos-menu-1440');

    // On a phone and at 200 % zoom (1440 × 900 seen as 720 × 450) the list
    // is taller than the window: every item is reached by scrolling and then
    // stands inside the list, where a click lands on it, and the wheel
    // scrolls the list down, never sideways, to its last item.
    const lastTitle = DEMOS.at(-1).title;
    for (const [name, viewport] of [['phone', { width: 390, height: 844 }], ['zoom', { width: 720, height: 450 }]]) {
      await page.setViewportSize(viewport);
      const hidden = await page.evaluate(() => {
        const list = document.getElementById('demoMenuList');
        const box = list.getBoundingClientRect();
        const out = [];
        if (list.scrollWidth > list.clientWidth) out.push('the list is wider than its box');
        for (const item of list.querySelectorAll('[role="menuitem"]')) {
          item.scrollIntoView({ block: 'nearest', inline: 'nearest' });
          const r = item.getBoundingClientRect();
          const x = r.left + Math.min(r.width / 2, 40);
          const y = r.top + r.height / 2;
          const inside = r.left >= box.left && x <= box.right && r.top >= box.top - 1 && r.bottom <= box.bottom + 1;
          if (!inside || !item.contains(document.elementFromPoint(x, y))) out.push(item.textContent);
        }
        return out;
      });
      assert.deepEqual(hidden, [], name);
      // Only a list taller than its box can be wheeled down to its end.
      const box = await page.$eval('#demoMenuList', (list) => {
        list.scrollTop = 0;
        const r = list.getBoundingClientRect();
        return { x: r.left + r.width / 2, y: r.top + r.height / 2, taller: list.scrollHeight > list.clientHeight };
      });
      assert.ok(box.taller, name + ': the list scrolls down');
      await page.mouse.move(box.x, box.y);
      await page.mouse.wheel(0, 5000);
      await page.waitForFunction(() => {
        const list = document.getElementById('demoMenuList');
        return list.scrollTop > 0 && list.scrollTop + list.clientHeight >= list.scrollHeight - 1;
      });
      const reached = await page.$eval('#demoMenuList', (list) => {
        const item = [...list.querySelectorAll('[role="menuitem"]')].at(-1);
        const r = item.getBoundingClientRect();
        const hit = document.elementFromPoint(r.left + Math.min(r.width / 2, 40), r.top + r.height / 2);
        return { title: item.textContent, hit: item.contains(hit), scrollLeft: list.scrollLeft };
      });
      assert.deepEqual(reached, { title: lastTitle, hit: true, scrollLeft: 0 }, name);
      await screenshot(page, 'demos-menu-' + name);
    }
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('every sample loads without a question over another sample and solves to its kind\'s report', async () => {
    const { context, page, problems, solves } = await openWorkbench();
    assert.deepEqual(Object.keys(EXPECTED).sort(), DEMOS.map((demo) => demo.id).sort());
    for (const demo of DEMOS) {
      await pickDemo(page, demo.id);
      assert.equal(await page.locator('[role="dialog"]').count(), 0, demo.id + ': no question');
      assert.equal(await getText(page), demo.program, demo.id);
      const report = await solveShown(page, demo.id);
      const [kind, check] = EXPECTED[demo.id];
      assert.ok(await page.$(`#reportPanel > .vk-report-${kind}`), `${demo.id} is drawn as ${kind}`);
      assert.equal(Number(report.ErrorsCount), 0, `${demo.id}: ${report.ErrorMessage}`);
      await check(report, page);
      if (!NARROW_CHECKED.has(demo.id)) continue;
      for (const [name, viewport] of NARROW_VIEWPORTS) {
        await page.setViewportSize(viewport);
        assert.deepEqual(await reportLayout(page), { broken: [], clipped: [], pageWider: false }, `${demo.id}, ${name}`);
      }
      await page.setViewportSize({ width: 1280, height: 800 });
    }
    assert.equal(solves.length, DEMOS.length);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('over the user\'s own text it asks first; Cancel and Esc keep the text, Load Demo replaces it', async () => {
    const { context, page } = await openWorkbench();
    const mine = 'x = 1 # mine';
    await setText(page, mine);
    const dialog = page.locator('[role="dialog"]');
    for (const answer of ['button:has-text("Cancel")', 'Escape']) {
      await pickDemo(page, 'leq-three');
      await dialog.waitFor();
      assert.match(await dialog.textContent(), new RegExp(QUESTION.replace(/[?.]/g, '\\$&')));
      if (answer === 'Escape') await page.keyboard.press('Escape');
      else await page.click(`[role="dialog"] ${answer}`);
      assert.equal(await dialog.count(), 0);
      assert.equal(await getText(page), mine);
    }
    await pickDemo(page, 'leq-three');
    await page.click('[role="dialog"] button:has-text("Load Demo")');
    assert.equal(await getText(page), DEMOS.find((d) => d.id === 'leq-three').program);

    // A sample that was changed is the user's text again.
    await page.evaluate(() => document.querySelector('#editor .CodeMirror').CodeMirror.replaceRange('# edited\n',
      { line: 0, ch: 0 }));
    await pickDemo(page, 'leq-circuit');
    await dialog.waitFor();
    await page.keyboard.press('Escape');
    assert.match(await getText(page), /^# edited\n/);
    await context.close();
  });

  test('a saved library program is replaced without a question, and the demo does not take over its record', async () => {
    const seed = `() => localStorage.setItem(${JSON.stringify(TABS_KEY)}, JSON.stringify({
      version: 1, userId: 1, loggedIn: true, activeTabId: 1,
      tabs: [{ id: 1, source: 'y = 2', programId: 7, programName: 'work/beam', programSaved: true,
        programStorage: 'local', programType: 2 }],
      pageWidth: 'wide', wordWrapEnabled: false }))`;
    const { context, page } = await openWorkbench({ seed });
    assert.deepEqual(await tabTitles(page), ['beam']);
    assert.equal(await page.textContent('#statusProgramId'), 'Program ID: 7');
    await page.keyboard.press('F9');
    await waitForReport(page);

    await pickDemo(page, 'deq-decay');
    assert.equal(await page.locator('[role="dialog"]').count(), 0);
    assert.equal(await getText(page), DEMOS.find((d) => d.id === 'deq-decay').program);
    assert.deepEqual(await tabTitles(page), ['New *']);
    assert.equal(await page.textContent('#statusProgramId'), 'Program ID: none');
    assert.deepEqual(await panels(page), { message: '', report: null }, 'the old report is gone');
    await context.close();
  });
});
