// What the reports show is what the reports hold: no blank or "Unknown"
// rows for members a report does not have, the error's tag written once,
// tick labels equal to their ticks' values, legends whole inside their
// charts.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { STATISTICS_DIGITS, cellFrmt } from '../../../web/src/reports/common/format.js';
import { NO_FREE_DIRECTION } from '../../../web/src/reports/opt/report.js';
import { findDemo } from '../../../web/src/solver/editing/demos.js';
import { openWorkbench, setText, useWorkbenchBrowser } from '../support/workbench.mjs';

useWorkbenchBrowser();

// The report answered for `program` once it is drawn: the report shown
// before is marked, so the wait is for the one this solve brings.
async function solveShown(page, program) {
  await page.evaluate(() => document.querySelector('#reportPanel .vk-report')?.classList.add('vk-test-old'));
  await setText(page, program);
  const answered = page.waitForResponse((response) => response.url().endsWith('/api/solve'));
  await page.click('#solveButton');
  const report = JSON.parse(await (await answered).text());
  await page.waitForSelector('#reportPanel:not([hidden]) .vk-report:not(.vk-test-old)');
  return report;
}

const diagnosticRows = (page) => page.$$eval('#reportPanel .vk-diagnostics tbody tr',
  (rows) => rows.map((tr) => [...tr.children].map((td) => td.textContent)));

function assertNoEmptyRow(rows, label) {
  assert.ok(rows.length > 0, label);
  for (const [name, value] of rows) {
    assert.ok(value.trim() !== '' && value !== 'Unknown', `${label}: ${name} = "${value}"`);
  }
}

// x + y > 10 cannot hold with both in [0, 2].
const INFEASIBLE = 'min: x^2 + y^2\nx + y - 10 > 0\nx | 1 0 2\ny | 1 0 2';

// Each axis of each chart shown: its type and its ticks as [value, label].
const axesShown = (page) => page.evaluate(() => Object.values(Chart.instances)
  .filter((chart) => chart.canvas.isConnected)
  .flatMap((chart) => Object.values(chart.scales).map((scale) => ({
    chart: chart.options.plugins.title?.text || chart.data.datasets.map((d) => d.label).join(', '),
    axis: scale.id,
    type: scale.type,
    ticks: scale.ticks.map((tick) => [tick.value, Array.isArray(tick.label) ? tick.label.join(' ') : String(tick.label)]),
  }))));

// A label is its tick's value when it reads back within a thousandth of the
// gap to the neighbouring ticks; no two labels of an axis are alike. A
// logarithmic axis may leave a crowded tick unlabelled.
function assertTicksAreValues(axes, label) {
  assert.ok(axes.length > 0, label + ': no chart');
  for (const axis of axes) {
    const where = `${label}, ${axis.chart}, axis ${axis.axis}: ${JSON.stringify(axis.ticks)}`;
    const labelled = axis.ticks.filter(([, text]) => text !== '');
    if (axis.type !== 'logarithmic') assert.equal(labelled.length, axis.ticks.length, where);
    assert.equal(new Set(labelled.map(([, text]) => text)).size, labelled.length, where);
    axis.ticks.forEach(([value, text], i) => {
      if (text === '') return;
      const gaps = [axis.ticks[i - 1]?.[0], axis.ticks[i + 1]?.[0]].filter((v) => v !== undefined)
        .map((v) => Math.abs(v - value)).filter((gap) => gap > 0);
      const read = Number(text);
      assert.ok(Number.isFinite(read), `"${text}" is not a number; ${where}`);
      assert.ok(Math.abs(read - value) <= 1e-3 * Math.min(...gaps), `"${text}" for ${value}; ${where}`);
    });
  }
}

// Each legend item of each chart shown, its lines joined by blanks, with
// where its widest line ends, and the legend of the chart's picture as one
// item.
const legendsShown = (page) => page.evaluate(() => Object.values(Chart.instances)
  .filter((chart) => chart.canvas.isConnected && chart.legend?.legendItems)
  .flatMap((chart) => {
    const { legend } = chart;
    const labels = legend.options.labels;
    const font = Chart.helpers.toFont(labels.font);
    chart.ctx.save();
    chart.ctx.font = font.string;
    const items = legend.legendItems.map((item, i) => {
      const lines = Array.isArray(item.text) ? item.text : [item.text];
      const hit = legend.legendHitBoxes[i];
      const widest = Math.max(...lines.map((line) => chart.ctx.measureText(line).width));
      return { text: lines.join(' '), label: chart.data.datasets[item.datasetIndex]?.label,
        end: hit.left + (labels.boxWidth ?? font.size) + font.size / 2 + widest, width: chart.width };
    });
    chart.ctx.restore();
    // The same legend in the chart's picture for a downloaded report.
    const holder = document.createElement('div');
    holder.innerHTML = generateSVGFromChart(chart);
    document.body.appendChild(holder);
    const svg = holder.querySelector('svg');
    const lines = [...svg.querySelectorAll('.vk-svg-legend text')];
    items.push({ text: lines.map((line) => line.textContent).join(' '),
      label: chart.data.datasets.map((d) => d.label).join(' '),
      end: Math.max(...lines.map((line) => line.getBBox().x + line.getBBox().width)), width: chart.width, picture: true });
    holder.remove();
    return items;
  }));

describe('rows of the optimisation reports', () => {
  test('the multiplier report has no blank row; the AL report no "Unknown" KKT row; GR shows its KKT estimate', async () => {
    const { context, page, problems } = await openWorkbench();

    const multipliers = await solveShown(page, findDemo('opt-nearest').program);
    assert.equal(multipliers.ProgSubType, 'opt_nlp');
    const baRows = await diagnosticRows(page);
    assertNoEmptyRow(baRows, 'multipliers');
    // The engine counts its outer iterations only.
    assert.equal(multipliers.Outputs.InnerIterations, undefined);
    assert.deepEqual(baRows.filter(([name]) => /iterations/i.test(name)).map(([name, value]) => [name, Number(value)]),
      [['Outer iterations', multipliers.Outputs.Iterations]]);

    const al = await solveShown(page, findDemo('opt-hs71').program);
    assert.equal(al.ProgSubType, 'opt_al');
    assert.equal(al.Outputs.KKT ?? null, null);
    const alRows = await diagnosticRows(page);
    assertNoEmptyRow(alRows, 'AL');
    assert.ok(!alRows.some(([name]) => /KKT/.test(name)), JSON.stringify(alRows));
    assert.ok(!(await page.textContent('#reportPanel')).includes('Unknown'));

    const gr = await solveShown(page, '#@ NlpSolver = GR\n' + findDemo('opt-hs71').program);
    assert.equal(gr.ProgSubType, 'opt_grg');
    const grRows = await diagnosticRows(page);
    assertNoEmptyRow(grRows, 'GR');
    const kkt = grRows.find(([name]) => name === 'KKT stationarity');
    assert.ok(kkt, JSON.stringify(grRows));
    assert.ok(Math.abs(Number(kkt[1]) - gr.Outputs.KKT.Stationarity) <= 1e-5 * Math.abs(gr.Outputs.KKT.Stationarity),
      `${kkt[1]} for ${gr.Outputs.KKT.Stationarity}`);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('an error message that carries its tag shows "Error: " once', async () => {
    const { context, page, problems } = await openWorkbench();
    // The multiplier engine, which the chain reaches last, stops at its limit.
    const report = await solveShown(page, INFEASIBLE);
    assert.ok(Number(report.ErrorsCount) > 0);
    assert.match(report.ErrorMessage, /^-Error- /);
    const lines = await page.$$eval('#reportPanel .vk-error-line', (list) => list.map((e) => e.textContent));
    const line = lines.find((text) => text.startsWith('Error: '));
    assert.equal(line, 'Error: ' + report.ErrorMessage.replace(/^-Error- /, ''));
    assert.ok(!lines.some((text) => /Error\W+Error/.test(text)), lines.join('\n'));
    assert.deepEqual(problems, []);
    await context.close();
  });
});

// The conditioning part of the fit details: its note, or its table.
const conditioningShown = (page) => page.evaluate(() => {
  const root = document.querySelector('#reportPanel .vk-report');
  const table = root.querySelector('.vk-conditioning');
  return {
    note: root.querySelector('.vk-no-free-direction')?.textContent ?? null,
    headers: table ? [...table.querySelectorAll('th')].map((th) => th.textContent) : [],
    cells: table ? [...table.querySelectorAll('td')].map((td) => td.textContent) : [],
  };
});

describe('fit details', () => {
  test('a solution with no free direction says so, not "Condition number 1" beside an empty "Eigenvalues" cell', async () => {
    const { context, page, problems } = await openWorkbench();
    for (const [name, program] of [['nearest point', findDemo('opt-nearest').program], ['infeasible', INFEASIBLE]]) {
      const fit = (await solveShown(page, program)).Outputs.FitAnalysis;
      assert.equal(fit.ReducedDimension, 0, name);
      assert.equal(fit.Eigenvalues, undefined, name);
      assert.deepEqual(await conditioningShown(page), { note: NO_FREE_DIRECTION, headers: [], cells: [] }, name);
    }
    // With free directions: the report's condition number and eigenvalues.
    for (const id of ['opt-fit', 'opt-hs71']) {
      const fit = (await solveShown(page, findDemo(id).program)).Outputs.FitAnalysis;
      assert.ok(fit.ReducedDimension > 0 && fit.Eigenvalues.length > 0, id);
      assert.deepEqual(await conditioningShown(page), {
        note: null,
        headers: ['Condition number', 'Eigenvalues'],
        cells: [cellFrmt(fit.ConditionNumber, STATISTICS_DIGITS), fit.Eigenvalues.map((e) => cellFrmt(e, STATISTICS_DIGITS)).join(', ')],
      }, id);
    }
    assert.deepEqual(problems, []);
    await context.close();
  });
});

describe('charts', () => {
  test('the infeasible program\'s charts label their ticks with their values', async () => {
    const { context, page, problems } = await openWorkbench();
    await solveShown(page, INFEASIBLE);
    const axes = await axesShown(page);
    // Its trace runs up to the order of 1e21, where the step is half a power of ten.
    const large = axes.flatMap((axis) => axis.ticks).filter(([value]) => Math.abs(value) >= 1e20);
    assert.ok(large.length > 0, JSON.stringify(axes));
    assertTicksAreValues(axes, 'infeasible');
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('every report kind\'s charts, linear and logarithmic, label ticks with their values and keep legends whole', async () => {
    const { context, page, problems } = await openWorkbench();
    const programs = [
      ...['nle-cubic', 'nles-circle', 'deq-decay', 'deq-vanderpol', 'fit-quadratic', 'fit-multilinear', 'fit-misra',
        'int-sine', 'opt-nearest', 'opt-fit'].map((id) => [id, findDemo(id).program]),
      ['log y', '#@ chart_log_scales = 100\n' + findDemo('deq-decay').program],
      ['infeasible', INFEASIBLE],
    ];
    for (const [name, program] of programs) {
      await solveShown(page, program);
      assertTicksAreValues(await axesShown(page), name);
      for (const item of await legendsShown(page)) {
        // Its lines are whole words of the label: none is cut inside.
        assert.equal(item.text, String(item.label).trim().split(/\s+/).join(' '), `${name}${item.picture ? ' (picture)' : ''}`);
        assert.ok(item.end <= item.width, `${name}: "${item.text}" ends at ${item.end} of ${item.width}`);
      }
    }
    assert.deepEqual(problems, []);
    await context.close();
  });
});

describe('legends of long names', () => {
  test('a long name leaves the plot its room and the legend its font: shortened, with the full name as the tooltip', async () => {
    const name = 'concentration_of_substrate_in_the_reactor';
    const program = findDemo('deq-decay').program.replaceAll(/\bN\b/g, name);
    for (const width of [390, 1400]) {
      const { context, page, problems } = await openWorkbench({ contextOptions: { viewport: { width, height: 844 } } });
      await solveShown(page, program);
      const legends = await page.evaluate(() => Object.values(Chart.instances)
        .filter((chart) => chart.canvas.isConnected && chart.legend?.legendItems?.length)
        .map((chart) => {
          const { legend } = chart;
          const labels = legend.options.labels;
          const font = Chart.helpers.toFont(labels.font);
          chart.ctx.save();
          chart.ctx.font = font.string;
          const ends = legend.legendItems.map((item, i) => legend.legendHitBoxes[i].left + labels.boxWidth + font.size / 2
            + Math.max(...[item.text].flat().map((line) => chart.ctx.measureText(line).width)));
          chart.ctx.restore();
          return {
            width: chart.width, legend: legend.width, font: font.size, fontWanted: Chart.defaults.font.size,
            texts: legend.legendItems.map((item) => item.text), ends, tooltip: chart.canvas.title,
          };
        }));
      assert.ok(legends.length > 0, String(width));
      for (const shown of legends) {
        const where = `${width} px: ${JSON.stringify(shown)}`;
        assert.equal(shown.font, shown.fontWanted, where);
        assert.ok(shown.legend <= shown.width / 3 + 0.5, where);
        assert.ok(shown.ends.every((end) => end <= shown.width), where);
        // One line: as much of the name as fits, then the ellipsis.
        assert.equal(shown.texts.length, 1, where);
        const [text] = shown.texts;
        assert.ok(typeof text === 'string' && text.endsWith('\u2026') && text.length > 6, where);
        assert.ok(name.startsWith(text.slice(0, -1)), where);
        assert.equal(shown.tooltip, name, where);
      }
      assert.deepEqual(problems, []);
      await context.close();
    }
  });
});
