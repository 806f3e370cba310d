// generateSVGFromChart on charts of known geometry: on a linear axis the
// middle value lies halfway between the ends, on a logarithmic one the
// geometric mean does; ticks, titles, legend and both y axes are drawn.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { openWorkbench, useWorkbenchBrowser } from '../support/workbench.mjs';

useWorkbenchBrowser();

// Draws one chart in the workbench page and reads the SVG made from it.
function drawAndConvert(page, config) {
  return page.evaluate((cfg) => {
    const canvas = document.createElement('canvas');
    canvas.width = 420;
    canvas.height = 300;
    canvas.style.width = '420px';
    canvas.style.height = '300px';
    document.body.appendChild(canvas);
    const chart = new Chart(canvas, { ...cfg, options: { ...cfg.options, responsive: false, animation: false } });
    const holder = document.createElement('div');
    holder.innerHTML = generateSVGFromChart(chart);
    const svg = holder.firstElementChild;
    const result = {
      tag: svg.tagName,
      size: [Number(svg.getAttribute('width')), Number(svg.getAttribute('height'))],
      dots: [...svg.querySelectorAll('circle')].map((c) => [Number(c.getAttribute('cx')), Number(c.getAttribute('cy'))]),
      paths: [...svg.querySelectorAll('path')].map((p) => ({ d: p.getAttribute('d'), stroke: p.getAttribute('stroke') })),
      texts: [...svg.querySelectorAll('text')].map((t) => t.textContent),
      legend: [...svg.querySelectorAll('.vk-svg-legend text')].map((t) => t.textContent),
      scripts: svg.querySelectorAll('script').length,
    };
    chart.destroy();
    canvas.remove();
    return result;
  }, config);
}

const near = (a, b, what) => assert.ok(Math.abs(a - b) < 0.02, `${what}: ${a} against ${b}`);

describe('charts as SVG', () => {
  test('a linear chart: points, ticks, titles and legend where the axes put them', async () => {
    const { context, page, problems } = await openWorkbench();
    const svg = await drawAndConvert(page, {
      type: 'scatter',
      data: {
        datasets: [
          { label: 'Points <b>', data: [{ x: 0, y: 0 }, { x: 5, y: 5 }, { x: 10, y: 10 }], pointRadius: 3,
            borderColor: '#1f6fb2', backgroundColor: '#1f6fb2' },
          { label: 'Line', data: [{ x: 0, y: 10 }, { x: 10, y: 0 }], showLine: true, pointRadius: 0,
            borderColor: '#d32f2f', borderWidth: 2 },
        ],
      },
      options: {
        plugins: { title: { display: true, text: 'Known <geometry>' }, legend: { position: 'right' } },
        scales: {
          x: { type: 'linear', min: 0, max: 10, title: { display: true, text: 'x axis' } },
          y: { type: 'linear', min: 0, max: 10, title: { display: true, text: 'y axis' } },
        },
      },
    });
    assert.equal(svg.tag, 'svg');
    assert.deepEqual(svg.size, [420, 300]);
    assert.equal(svg.scripts, 0);
    assert.equal(svg.dots.length, 3);
    const [a, m, b] = svg.dots;
    near(m[0], (a[0] + b[0]) / 2, 'middle x');
    near(m[1], (a[1] + b[1]) / 2, 'middle y');
    assert.ok(a[1] > b[1], 'larger y is higher up');
    // The red line runs from the top left corner to the bottom right one.
    const line = svg.paths.find((p) => p.stroke === '#d32f2f');
    const [x0, y0, x1, y1] = line.d.match(/-?[\d.]+/g).map(Number);
    near(x0, a[0], 'line start x');
    near(y0, b[1], 'line start y');
    near(x1, b[0], 'line end x');
    near(y1, a[1], 'line end y');
    for (const label of ['0', '2', '4', '6', '8', '10', 'x axis', 'y axis', 'Known <geometry>']) {
      assert.ok(svg.texts.includes(label), `${label} in ${svg.texts.join('|')}`);
    }
    assert.deepEqual(svg.legend, ['Points <b>', 'Line']);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('logarithmic and second y axes', async () => {
    const { context, page, problems } = await openWorkbench();
    const svg = await drawAndConvert(page, {
      type: 'scatter',
      data: {
        datasets: [
          { label: 'decades', data: [{ x: 1, y: 1 }, { x: 10, y: 10 }, { x: 100, y: 100 }], pointRadius: 3 },
          { label: 'right', yAxisID: 'y2', data: [{ x: 1, y: 0 }, { x: 100, y: 1 }], pointRadius: 3 },
        ],
      },
      options: {
        scales: {
          x: { type: 'logarithmic', min: 1, max: 100 },
          y: { type: 'logarithmic', min: 1, max: 100 },
          y2: { type: 'linear', position: 'right', min: 0, max: 1, title: { display: true, text: 'second' } },
        },
      },
    });
    const [a, m, b, r0, r1] = svg.dots;
    near(m[0], (a[0] + b[0]) / 2, 'log middle x');
    near(m[1], (a[1] + b[1]) / 2, 'log middle y');
    // The second axis spans the same height from 0 to 1.
    near(r0[1], a[1], 'right axis bottom');
    near(r1[1], b[1], 'right axis top');
    assert.ok(svg.texts.includes('second'));
    assert.deepEqual(svg.legend, ['decades', 'right']);
    assert.deepEqual(problems, []);
    await context.close();
  });
});
