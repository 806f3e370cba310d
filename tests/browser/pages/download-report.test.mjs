// File > Download Report: one HTML file that stands alone, carries no script
// and shows every report and program text as text.
import assert from 'node:assert/strict';
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { after, before, describe, test } from 'node:test';
import { launchChromium, screenshot, watchPage } from '../support/browser.mjs';
import { menu, openWorkbench, setText, useWorkbenchBrowser } from '../support/workbench.mjs';

useWorkbenchBrowser();

// A quadratic with a small wobble; the comment carries markup that must stay text.
const MARKUP = '<img src=x onerror="window.hit=1"><b>bold</b><script>window.hit=2</script>';
const POLY = [
  '# ' + MARKUP,
  '[',
  'x  y',
  ...[0, 1, 2, 3, 4, 5, 6, 7].map((x) => `${x}  ${1 + 2 * x + 0.5 * x * x + (x % 2 ? 0.01 : -0.01)}`),
  ']',
  'polyfit x, y, 2',
].join('\n');

let folder;
before(async () => {
  folder = await mkdtemp(path.join(os.tmpdir(), 'vk-download-'));
});
after(async () => {
  await rm(folder, { recursive: true, force: true });
});

async function download(page) {
  const [file] = await Promise.all([page.waitForEvent('download'), menu(page, 'File', 'Download Report')]);
  const target = path.join(folder, file.suggestedFilename());
  await file.saveAs(target);
  return { name: file.suggestedFilename(), target, text: await readFile(target, 'utf8') };
}

describe('download report', () => {
  test('after a polynomial fit: SVG charts, the two tabs, no script and nothing from outside', async () => {
    const { context, page, problems } = await openWorkbench();
    await setText(page, POLY);
    await page.click('#solveButton');
    await page.waitForSelector('#reportPanel:not([hidden]) .vk-report-regpol');
    const chartTitles = await page.evaluate(() => Object.values(Chart.instances)
      .filter((c) => c.canvas.isConnected).map((c) => c.options.plugins.title.text));
    const { name, target, text } = await download(page);
    assert.match(name, /^varkolin_report_\d{8}_\d{4}\.html$/);

    // Nothing in the text can run or fetch.
    assert.ok(!/<script/i.test(text), 'no script element');
    assert.ok(!/<(img|iframe|object|embed|link|canvas)\b/i.test(text), 'no loading element');
    assert.ok(!/url\((?!#)/i.test(text), 'no outside url()');
    // No symbol in this report, so no font is carried.
    assert.ok(!text.includes('@font-face'));
    assert.ok(text.startsWith('<!DOCTYPE html>'));

    // Opened from disk, in a page of its own.
    const viewer = await context.newPage();
    const viewerProblems = watchPage(viewer);
    await viewer.goto(pathToFileURL(target).href);
    const file = await viewer.evaluate(() => {
      const charts = [...document.querySelectorAll('.vk-dl-report svg.vk-chart-svg')];
      return {
        charts: charts.map((svg) => ({
          texts: [...svg.querySelectorAll('text')].map((t) => t.textContent),
          curves: svg.querySelectorAll('path').length,
          points: svg.querySelectorAll('circle').length,
          width: Number(svg.getAttribute('width')),
        })),
        canvases: document.querySelectorAll('canvas').length,
        // Attributes that could run something or reach outside the file.
        risky: [...document.querySelectorAll('*')].flatMap((e) => [...e.attributes]
          .filter((a) => /^on/i.test(a.name) || (/^(src|href|xlink:href|action)$/i.test(a.name) && !a.value.startsWith('#')))
          .map((a) => e.tagName + ' ' + a.name)),
        tabs: [...document.querySelectorAll('.vk-dl-tabs > label')].map((l) => l.textContent),
        controls: document.querySelectorAll('.vk-dl-report button, .vk-dl-report input, .vk-dl-report select').length,
        coefficients: [...document.querySelectorAll('.vk-coefficients tbody tr td:first-child')].map((td) => td.textContent),
        dataRows: document.querySelectorAll('.vk-data-table tbody tr').length,
        sourceShown: getComputedStyle(document.querySelector('.vk-dl-panel-source')).display,
        mathShown: getComputedStyle(document.querySelector('.vk-dl-panel-math')).display,
        injected: document.querySelectorAll('b, img, script').length,
        hit: window.hit,
        sourceText: document.querySelector('.vk-dl-panel-source').textContent,
        reportSource: [...document.querySelectorAll('.vk-dl-report .vk-source')].map((e) => e.textContent),
      };
    });
    assert.equal(file.canvases, 0);
    assert.deepEqual(file.risky, []);
    assert.equal(file.charts.length, chartTitles.length);
    assert.ok(file.charts.length >= 2, `${file.charts.length} charts`);
    file.charts.forEach((chart, i) => {
      assert.ok(chart.texts.includes(chartTitles[i]), `title ${chartTitles[i]} in ${chart.texts.join('|')}`);
      assert.ok(chart.curves >= 1, 'a curve');
      // Axes carry numbered ticks.
      assert.ok(chart.texts.filter((t) => /^-?[\d.,]+$/.test(t)).length >= 4, chart.texts.join('|'));
      assert.ok(chart.width > 100);
    });
    // The fit chart: the data as 8 dots under the fitted curve, and a legend.
    assert.equal(file.charts[0].points, 8);
    assert.ok(file.charts[0].texts.includes('Data'), file.charts[0].texts.join('|'));
    assert.deepEqual(file.tabs, ['Source', 'Math Preview']);
    assert.equal(file.controls, 0);
    assert.deepEqual(file.coefficients, ['a0', 'a1', 'a2']);
    assert.equal(file.dataRows, 8);
    assert.equal(file.sourceShown, 'block');
    assert.equal(file.mathShown, 'none');
    // The markup of the program is text in the file, in both places it shows.
    assert.equal(file.injected, 0);
    assert.equal(file.hit, undefined);
    assert.ok(file.sourceText.includes(MARKUP));
    assert.ok(file.reportSource.some((s) => s.includes(MARKUP)));

    await screenshot(viewer, 'download-report');
    await viewer.click('label:has-text("Math Preview")');
    const math = await viewer.evaluate(() => ({
      shown: getComputedStyle(document.querySelector('.vk-dl-panel-math')).display,
      texts: [...document.querySelectorAll('.vk-dl-panel-math svg text')].map((t) => t.textContent),
    }));
    await screenshot(viewer, 'download-report-math');
    assert.equal(math.shown, 'block');
    assert.ok(math.texts.some((t) => t.startsWith('polyfit')), math.texts.join('|'));
    assert.deepEqual(viewerProblems, []);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('a differential report: every row of its long table, its drawn charts, its folded source shown', async () => {
    const { context, page, problems } = await openWorkbench();
    await setText(page, '#@ DEQ_Intermediate_data_points = 1000\nd(y)/d(t) = -y\ny(0) = 1\nt(0) = 0\nt(f) = 5');
    await page.click('#solveButton');
    await page.waitForSelector('#reportPanel:not([hidden]) .vk-report-deq .vk-data-table');
    const drawn = await page.evaluate(() => Object.values(Chart.instances).filter((c) => c.canvas.isConnected).length);
    const { target } = await download(page);
    const viewer = await context.newPage();
    const viewerProblems = watchPage(viewer);
    await viewer.goto(pathToFileURL(target).href);
    const file = await viewer.evaluate(() => ({
      rows: [...document.querySelectorAll('.vk-data-table tbody tr')].map((tr) => [...tr.cells].map((td) => Number(td.textContent))),
      charts: document.querySelectorAll('svg.vk-chart-svg').length,
      openBoxes: [...document.querySelectorAll('details.vk-chart-box')].filter((d) => d.open && d.querySelector('svg')).length,
      curves: [...document.querySelectorAll('svg.vk-chart-svg path')].length,
      source: [...document.querySelectorAll('.vk-dl-report .vk-source')].map((e) => getComputedStyle(e).display),
    }));
    await screenshot(viewer, 'download-report-deq');
    // y' = -y from y(0) = 1 is exp(-t): the table's last row at t = 5 holds exp(-5).
    assert.equal(file.rows.length, 1000);
    assert.deepEqual(file.rows[0], [0, 1]);
    assert.equal(file.rows[999][0], 5);
    assert.ok(Math.abs(file.rows[999][1] - Math.exp(-5)) < 1e-5, String(file.rows[999][1]));
    assert.ok(drawn >= 1);
    assert.equal(file.charts, drawn);
    assert.equal(file.openBoxes, drawn);
    assert.ok(file.curves >= 1);
    assert.deepEqual(file.source, ['block']);
    assert.deepEqual(viewerProblems, []);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('report text with markup is escaped in the file', async () => {
    const { context, page, problems } = await openWorkbench();
    await setText(page, 'x = 1');
    await page.click('#solveButton');
    await page.waitForSelector('#reportPanel:not([hidden]) .vk-report');
    // A report whose own texts carry markup, drawn by the page's renderer.
    await page.evaluate((markup) => {
      generateReportByJobType(2, {
        VKVer: '7.0.82', ProgType: 'NLE', ProgSubTypeID: 2, Source: 'x = 1 # ' + markup,
        calculated_vals: { x: 1 }, calculated_anon_expr_vals: {},
        Settings: { [markup]: markup }, Hints: { note: markup },
        ErrorsCount: 0, WarningsCount: 1, InfosCount: 0, ErrorMessage: '',
        Messages: [], MessageRows: [{ Severity: 'Warning', Message: markup, LineNumber: 1 }],
      });
    }, MARKUP);
    const { target, text } = await download(page);
    assert.ok(!/<script|<img|<b>/i.test(text));
    assert.ok(text.includes('&lt;img src=x onerror="window.hit=1"&gt;&lt;b&gt;bold&lt;/b&gt;'));
    const viewer = await context.newPage();
    const viewerProblems = watchPage(viewer);
    await viewer.goto(pathToFileURL(target).href);
    const seen = await viewer.evaluate(() => ({
      report: document.querySelector('.vk-dl-report').textContent,
      injected: document.querySelectorAll('b, img, script').length,
      hit: window.hit,
    }));
    assert.equal(seen.injected, 0);
    assert.equal(seen.hit, undefined);
    assert.ok(seen.report.split('<b>bold</b>').length >= 4, 'settings, hint, message and source keep the text');
    assert.deepEqual(viewerProblems, []);
    assert.deepEqual(problems, []);
    await context.close();
  });

  // The symbol that opens the error heading: as wide as it is drawn, and as
  // wide as the symbol font draws it (a box for a missing glyph is about half
  // that).
  const headingSymbol = async () => {
    const heading = document.querySelector('.vk-error-heading');
    const style = getComputedStyle(heading);
    const font = `${style.fontWeight} ${style.fontSize} "Varkolin Symbols"`;
    await document.fonts.load(font, '\u26D4');
    const range = document.createRange();
    range.setStart(heading.firstChild, 0);
    range.setEnd(heading.firstChild, 1);
    const g = document.createElement('canvas').getContext('2d');
    g.font = font;
    return { symbol: range.toString(), drawn: Math.round(range.getBoundingClientRect().width),
      font: Math.round(g.measureText('\u26D4').width) };
  };

  test('on a machine without an emoji font, a symbol of the report is drawn from the page\'s font, carried inside the file, which fetches nothing', async () => {
    // A Chromium whose fontconfig sees only DejaVu, which has none of the symbols.
    const fontsConf = path.join(folder, 'fonts.conf');
    await writeFile(fontsConf, '<?xml version="1.0"?>\n<!DOCTYPE fontconfig SYSTEM "fonts.dtd">\n<fontconfig>\n'
      + '  <dir>/usr/share/fonts/truetype/dejavu</dir>\n'
      + `  <cachedir>${path.join(folder, 'fontconfig-cache')}</cachedir>\n`
      + '  <include ignore_missing="yes">/etc/fonts/conf.d</include>\n</fontconfig>\n');
    const plain = await launchChromium({ FONTCONFIG_FILE: fontsConf });
    try {
      const { page, problems } = await openWorkbench({ inBrowser: plain });
      // A division by zero: the calculator's error report, headed by a symbol.
      await setText(page, 'x = 1/0');
      await page.click('#solveButton');
      await page.waitForSelector('#reportPanel:not([hidden]) .vk-error-heading');
      // Every element of the report showing the symbol, and whether the
      // symbol font is among those it is drawn in.
      const symbolFonts = (root) => [...document.querySelectorAll(root + ' *')]
        .filter((e) => [...e.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && n.textContent.includes('\u26D4')))
        .map((e) => [e.textContent, getComputedStyle(e).fontFamily.includes('"Varkolin Symbols"')]);
      const shown = await page.evaluate(symbolFonts, '#reportPanel');
      assert.equal(shown[0][0], '\u26D4NLE0 Solution Error');
      assert.ok(shown.every(([, symbolFont]) => symbolFont), JSON.stringify(shown));
      const onPage = await page.evaluate(headingSymbol);
      assert.equal(onPage.symbol, '\u26D4');
      assert.ok(Math.abs(onPage.drawn - onPage.font) <= 1, JSON.stringify(onPage));

      const { target, text } = await download(page);
      // Nothing outside the file: its one url() is the font's own data, and
      // no element loads or links anything.
      assert.deepEqual(text.match(/url\((?:data:font\/ttf;base64,)?/g), ['url(data:font/ttf;base64,']);
      assert.ok(!/<(script|link|img|iframe|object|embed|audio|video|source|base)\b/i.test(text));
      assert.ok(!/@import/i.test(text));
      const viewer = await page.context().newPage();
      const viewerProblems = watchPage(viewer);
      const fetched = [];
      viewer.on('request', (request) => fetched.push(request.url()));
      await viewer.goto(pathToFileURL(target).href);
      const drawn = await viewer.evaluate(async () => {
        // Laying the page out asks for the faces its text needs.
        const heading = document.querySelector('.vk-error-heading');
        heading.getBoundingClientRect();
        await document.fonts.ready;
        return {
          faces: [...document.fonts].map((face) => [face.family, face.status]),
          links: [...document.querySelectorAll('[src], [href]')].map((e) => e.getAttribute('src') ?? e.getAttribute('href'))
            .filter((value) => !value.startsWith('#')),
        };
      });
      assert.deepEqual(drawn.faces, [['Varkolin Symbols', 'loaded']]);
      // The same symbols as on the page, each in the symbol font and as wide
      // as it draws them.
      assert.deepEqual(await viewer.evaluate(symbolFonts, '.vk-dl-report'), shown);
      assert.deepEqual(await viewer.evaluate(headingSymbol), onPage);
      assert.deepEqual(drawn.links, []);
      assert.deepEqual(fetched, [pathToFileURL(target).href]);
      assert.deepEqual(viewerProblems, []);

      // The admin page names the same font first, so its labels that open
      // with a symbol draw it too.
      const admin = await page.context().newPage();
      const adminProblems = watchPage(admin);
      await admin.goto(new URL('/admin.html', page.url()).href);
      // Every text of the page that opens with a symbol, as wide as the
      // symbol font draws that symbol (a box is about half as wide).
      const labels = await admin.evaluate(async () => {
        const found = [];
        const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
        for (let node = walker.nextNode(); node; node = walker.nextNode()) {
          const text = node.textContent.trimStart();
          const symbol = String.fromCodePoint(text.codePointAt(0) ?? 32);
          if (!/[^\u0000-\u024F]/u.test(symbol) || !node.parentElement.getClientRects().length) continue;
          const style = getComputedStyle(node.parentElement);
          const font = `${style.fontWeight} ${style.fontSize} "Varkolin Symbols"`;
          await document.fonts.load(font, symbol);
          const at = node.textContent.indexOf(symbol);
          const range = document.createRange();
          range.setStart(node, at);
          range.setEnd(node, at + symbol.length);
          const g = document.createElement('canvas').getContext('2d');
          g.font = font;
          found.push({ symbol, drawn: Math.round(range.getBoundingClientRect().width),
            font: Math.round(g.measureText(symbol).width) });
        }
        return found;
      });
      assert.ok(labels.length >= 4, JSON.stringify(labels));
      assert.deepEqual(labels.filter(({ drawn, font }) => Math.abs(drawn - font) > 1), []);
      assert.deepEqual(adminProblems, []);
      assert.deepEqual(problems, []);
    } finally {
      await plain.close();
    }
  });

  test('without a report it warns "No Report Available" and saves nothing', async () => {
    const { context, page, problems } = await openWorkbench();
    await setText(page, 'x = 1');
    let downloads = 0;
    page.on('download', () => { downloads++; });
    await menu(page, 'File', 'Download Report');
    await page.waitForSelector('.vk-dialog');
    assert.equal(await page.textContent('.vk-dialog .vk-dialog-message'), 'No Report Available');
    await page.click('.vk-dialog button:has-text("OK")');
    await page.waitForSelector('.vk-dialog', { state: 'detached' });
    assert.equal(downloads, 0);
    assert.deepEqual(problems, []);
    await context.close();
  });
});
