// The pretty preview's choice of lines and its typesetting, the preferences
// form's reading and the downloaded report's file name and style filter.
import assert from 'node:assert/strict';
import { before, describe, test } from 'node:test';
import { makeFunctionTable, parseTokens, tokenize } from '../../../web/src/mparser/index.js';
import { previewLines } from '../../../web/src/solver/preview/programLines.js';
import { normalizeOptions, renderPreviewSvg } from '../../../web/src/solver/preview/typeset.js';
import { readPreferences } from '../../../web/src/solver/preview/preferences.js';
import { reportFileName, selfContainedCss } from '../../../web/src/solver/preview/download.js';
import { DEFAULT_SVG_RENDER_OPTIONS } from '../../../web/src/solver/state.js';
import { loadFunctionNames } from '../support/functionNames.mjs';

let parser;

before(async () => {
  const { FUNCTION_NAMES, FUNCTION_ARGUMENT_COUNTS } = await loadFunctionNames();
  const functions = makeFunctionTable(FUNCTION_NAMES, FUNCTION_ARGUMENT_COUNTS);
  parser = { parse: (text) => parseTokens(tokenize(text, functions)) };
});

// A tree in one line of text, so a table of cases can name the shape.
function shape(node) {
  switch (node.type) {
    case 'number':
    case 'name': return node.text;
    case 'word': return '[' + node.text.trim() + ']';
    case 'raw': return 'raw(' + node.text + ')';
    case 'group': return '(' + shape(node.inner) + ')';
    case 'row': return node.items.map(shape).join(' ');
    case 'prime': return node.name + "'";
    case 'derivative': return 'd' + node.y + '/d' + node.x;
    case 'apply': return node.name + '@' + shape(node.arg);
    case 'call': return node.name + '(' + node.args.map(shape).join(', ') + ')';
    case 'unary': return node.op + shape(node.operand);
    case 'binary': return '{' + shape(node.left) + ' ' + node.op + ' ' + shape(node.right) + '}';
    case 'if': return 'if ' + shape(node.condition) + ' then ' + shape(node.then) + ' else ' + shape(node.else);
    default: throw new Error(node.type);
  }
}

const lines = (source) => previewLines(source, parser).map(({ line, node }) => [line, shape(node)]);

// Pulls the <text> elements out of the SVG text: [content, x, y, size].
function texts(svg) {
  return [...svg.matchAll(/<text x="([\d.-]+)" y="([\d.-]+)" font-size="([\d.]+)"[^>]*>([^<]*)<\/text>/g)]
    .map(([, x, y, size, content]) => ({ content, x: Number(x), y: Number(y), size: Number(size) }));
}

const render = (source, options = {}) => renderPreviewSvg(previewLines(source, parser), options);

describe('lines the preview shows', () => {
  test('statements of every kind, without comments, hints and the data table', () => {
    const program = [
      '# heading comment',
      '#@ NLE_max_iter = 10',
      '',
      'a + b = 3   # trailing comment',
      '[',
      'x  y',
      '1  2',
      ']',
      "y' = -k*y",
      "z''(t) = 1",
      'd(u)/d(t) = 2*u',
      'y(0) = 1',
      'min: (p - 1)^2',
      'fit: q',
      'polyfit x, y, 2',
      'nlinfit y = a*x/(b + x)',
      'x | 2',
      '0 <= w <= 5',
      'v = if w > 1 then 2 else 3',
    ].join('\r\n');
    assert.deepEqual(lines(program), [
      [4, '{{a + b} = 3}'],
      [9, "{y' = {-k * y}}"],
      [10, "{z' = 1}"],
      [11, '{du/dt = {2 * u}}'],
      [12, '{y@0 = 1}'],
      [13, '[min:] {({p - 1}) ^ 2}'],
      [14, '[fit:] q'],
      [15, 'raw(polyfit x, y, 2)'],
      [16, '[nlinfit] {y = {{a * x} / ({b + x})}}'],
      [17, 'raw(x | 2)'],
      [18, '{{0 <= w} <= 5}'],
      [19, '{v = if {w > 1} then 2 else 3}'],
    ]);
  });

  test('a line the parser cannot read is kept as written', () => {
    assert.deepEqual(lines('x = (1 +\n<b>&amp;</b>\ny = 2 +* 3'), [
      [1, 'raw(x = (1 +)'], [2, 'raw(<b>&amp;</b>)'], [3, 'raw(y = 2 +* 3)']]);
  });

  test('a table opened and closed on one line ends there', () => {
    assert.deepEqual(lines('[ x y ]\na = 1'), [[2, '{a = 1}']]);
  });
});

describe('typesetting', () => {
  test('a quotient stands as numerator over bar over denominator', () => {
    const svg = render('a/b');
    const [a, b] = texts(svg);
    const bar = /<line x1="([\d.]+)" y1="([\d.]+)" x2="([\d.]+)"/.exec(svg);
    assert.ok(bar, 'a fraction bar');
    const barY = Number(bar[2]);
    assert.ok(a.y < barY && barY < b.y, `numerator ${a.y}, bar ${barY}, denominator ${b.y}`);
    // Both are centred on the bar.
    assert.ok(a.x > Number(bar[1]) && b.x > Number(bar[1]) && a.x < Number(bar[3]));
  });

  test('an exponent is smaller and raised; a subscript smaller and lowered', () => {
    const [base, exponent] = texts(render('x^2'));
    assert.equal(exponent.size, base.size * 0.7);
    assert.ok(exponent.y < base.y && exponent.x > base.x);
    for (const [name, parts] of [['x_max', ['x', 'max']], ['T12', ['T', '12']], ['k_1_a', ['k', '1_a']]]) {
      const [head, sub] = texts(render(name, { variableDisplay: 'subscript' }));
      assert.deepEqual([head.content, sub.content], parts, name);
      assert.ok(sub.y > head.y && sub.size < head.size, name);
      assert.deepEqual(texts(render(name)).map((t) => t.content), [name], name + ' as written');
    }
  });

  test('the multiplication sign follows the option, and two numbers always keep one', () => {
    const signs = (source, multiplyDisplay) => texts(render(source, { multiplyDisplay }))
      .filter((t) => t.content === '\u00B7').length;
    for (const [source, dot, none] of [
      ['a*b', 1, 0],
      ['2x', 0, 0],
      ['2*3', 1, 1],
      ['a*2', 1, 1],
      ['2*a*b', 2, 0],
    ]) {
      assert.equal(signs(source, 'dot'), dot, source + ' dot');
      assert.equal(signs(source, 'none'), none, source + ' none');
    }
  });

  test('signs are set as mathematics: minus, less-or-equal, scientific numbers', () => {
    const shown = texts(render('-a - 1.5e-3 <= b')).map((t) => t.content);
    assert.deepEqual(shown, ['\u2212', 'a', '\u2212', '1.5\u00D710', '\u22123', '\u2264', 'b']);
  });

  test('program text is escaped; options reach the picture only in their checked form', () => {
    const svg = render('<b>&"x"</b>', { color: '"/><script>', fontFamily: 'A" onload="x', colorizeEqs: 'yes' });
    assert.ok(svg.includes('&lt;b&gt;&amp;&quot;x&quot;&lt;/b&gt;'));
    assert.ok(!/<b>|<script/.test(svg));
    assert.ok(svg.includes('fill="#000000"'));
    assert.ok(svg.includes('font-family="A&quot; onload=&quot;x"'));
  });

  test('colourising gives names, numbers and functions colours of their own', () => {
    const svg = render('y = 2*sin(x)', { colorizeEqs: true, color: '#333333' });
    const fills = Object.fromEntries([...svg.matchAll(/<text [^>]*?(?: fill="([^"]+)")?>([^<]*)<\/text>/g)]
      .map(([, fill, content]) => [content, fill ?? 'inherit']));
    assert.equal(fills.y, fills.x);
    assert.notEqual(fills.y, 'inherit');
    assert.notEqual(fills['2'], fills.y);
    assert.notEqual(fills.sin, fills.y);
    assert.equal(fills['='], 'inherit');
    assert.ok(!/<text [^>]*fill=/.test(render('y = 2*sin(x)')), 'no colours without the option');
  });

  test('lines stack downwards with the padding around and between them', () => {
    for (const padding of [0, 10, 25]) {
      const svg = render('a = 1\nb = 2', { padding, fontSize: 20 });
      const [a, , , b] = texts(svg);
      const height = Number(/height="([\d.]+)"/.exec(svg)[1]);
      // One line is as tall as a letter box (0.72 + 0.22 of the size).
      assert.ok(Math.abs((b.y - a.y) - (0.94 * 20 + padding)) < 0.05, `padding ${padding}`);
      assert.ok(Math.abs(height - (2 * 0.94 * 20 + 3 * padding)) < 0.05, `padding ${padding}`);
    }
    assert.equal(render('# nothing'), null);
  });

  test('a line too deep to lay out is shown as written', () => {
    const long = 'y = ' + Array(40000).fill('x').join(' + ');
    const svg = render('a = 1\n' + long);
    assert.deepEqual(texts(svg).map((t) => t.content).slice(-1), [long]);
  });

  test('stored options are checked one by one', () => {
    assert.deepEqual(normalizeOptions({}), DEFAULT_SVG_RENDER_OPTIONS);
    assert.deepEqual(normalizeOptions({
      fontSize: 'x', color: 'red', padding: -5, colorizeEqs: 1, multiplyDisplay: 'cross', variableDisplay: 'x',
      fontFamily: '',
    }), { ...DEFAULT_SVG_RENDER_OPTIONS, padding: 0 });
    assert.equal(normalizeOptions({ fontSize: 1000 }).fontSize, 96);
  });
});

describe('preferences form', () => {
  const form = {
    fontSize: '20', padding: '4', variableDisplay: 'subscript', multiplyDisplay: 'none', color: '#112233',
    colorizeEqs: true, pageWidth: 'full', wordWrap: true,
  };

  test('a valid form gives the options, the width and the wrap', () => {
    assert.deepEqual(readPreferences(form, DEFAULT_SVG_RENDER_OPTIONS), {
      ok: true,
      options: { ...DEFAULT_SVG_RENDER_OPTIONS, fontSize: 20, padding: 4, variableDisplay: 'subscript',
        multiplyDisplay: 'none', color: '#112233', colorizeEqs: true },
      pageWidth: 'full',
      wordWrap: true,
    });
  });

  test('numbers out of range or not whole are refused with the reason', () => {
    for (const [field, value, message] of [
      ['fontSize', '7', 'Font size must be a whole number from 8 to 48.'],
      ['fontSize', '49', 'Font size must be a whole number from 8 to 48.'],
      ['fontSize', '12.5', 'Font size must be a whole number from 8 to 48.'],
      ['fontSize', '', 'Font size must be a whole number from 8 to 48.'],
      ['padding', '61', 'Line padding must be a whole number from 0 to 60.'],
      ['padding', 'x', 'Line padding must be a whole number from 0 to 60.'],
    ]) {
      assert.deepEqual(readPreferences({ ...form, [field]: value }, DEFAULT_SVG_RENDER_OPTIONS),
        { ok: false, message }, field + ' ' + value);
    }
    assert.equal(readPreferences({ ...form, padding: '0' }, DEFAULT_SVG_RENDER_OPTIONS).options.padding, 0);
  });
});

describe('downloaded report', () => {
  test('the file name keeps only safe characters of the program name', () => {
    const now = new Date(2026, 0, 5, 7, 9);
    for (const [name, expected] of [
      ['', 'varkolin_report_20260105_0709.html'],
      ['physics/pendulum.vkl', 'pendulum_report_20260105_0709.html'],
      ['..\\..\\etc\\passwd', 'passwd_report_20260105_0709.html'],
      ['a b<c>"d"', 'a_b_c_d_report_20260105_0709.html'],
      ['../', 'varkolin_report_20260105_0709.html'],
    ]) {
      assert.equal(reportFileName(name, now), expected, name);
    }
  });

  test('style rules that would fetch something are left out', () => {
    assert.equal(selfContainedCss([
      '.a { color: red; }',
      '@import url("x.css");',
      '.b { background: url(http://example.com/x.png); }',
      '.c { background-image: URL(data:image/png;base64,AAAA); }',
      '.d { margin: 0; }',
    ]), '.a { color: red; }\n.d { margin: 0; }');
  });
});
