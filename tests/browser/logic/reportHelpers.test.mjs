import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { cellFrmt, cellFrmtExp, vkFrmt, vkFrmtExp } from '../../../web/src/reports/common/format.js';
import { getVKHintValue, readDisplayHint } from '../../../web/src/reports/common/hints.js';
import { extent, tickText, wrapText } from '../../../web/src/reports/common/charts.js';
import {
  errorLineText, messageRows, vkReportGetMessagesListHtml, vkReportGetMessagesTableHtml,
} from '../../../web/src/reports/common/messages.js';
import { highlightVKSourceCode, tokenizeVKSource } from '../../../web/src/reports/common/highlight.js';
import { settingsRows } from '../../../web/src/reports/common/frame.js';
import { installFunctionNames } from '../../../web/src/vkl/functionNames.js';
import { loadFunctionNames } from '../support/functionNames.mjs';

// The report bundles start with the list the build generates from the opcode table.
installFunctionNames((await loadFunctionNames()).FUNCTION_NAMES);

describe('numbers', () => {
  test('vkFrmt rounds to significant figures and writes the shortest form', () => {
    const cases = [
      [1 / 3, 8, '0.33333333'],
      [2 / 3, 4, '0.6667'],
      [123456789, 4, '123500000'],
      [123456789, 8, '123456790'],
      [1e25, 8, '1e+25'],
      [-0.000012345678, 3, '-0.0000123'],
      [2.000000005961101, 8, '2'],
      [54, 10, '54'],
      ['2.5e3', 8, '2500'],
      [' 7 ', 8, '7'],
      ['NaN', 8, 'NaN'],
      ['Infinity', 8, 'Infinity'],
      ['+Infinity', 8, 'Infinity'],
      ['-Infinity', 8, '-Infinity'],
      [NaN, 8, 'NaN'],
      [-Infinity, 8, '-Infinity'],
      ['', 8, 'Unknown'],
      ['  ', 8, 'Unknown'],
      ['abc', 8, 'Unknown'],
      ['0x10', 8, 'Unknown'],
      [null, 8, 'Unknown'],
      [undefined, 8, 'Unknown'],
      [1 / 3, 'x', '0.33333333'], // unusable figures: the default 8
      [1 / 3, 0, '0.3'], // held to at least one figure
    ];
    for (const [value, digits, text] of cases) assert.equal(vkFrmt(value, digits), text, `${value} @ ${digits}`);
  });

  test('residuals are written in exponential form with one decimal', () => {
    assert.equal(vkFrmtExp(2.384440378477848e-8), '2.4e-8');
    assert.equal(vkFrmtExp(-5), '-5.0e+0');
    assert.equal(vkFrmtExp(0), '0.0e+0');
    assert.equal(vkFrmtExp('NaN'), 'NaN');
  });

  test('a table cell shows a dash where a number has no value; infinities and unknown texts keep their names', () => {
    const cases = [
      ['NaN', '\u2013', '\u2013'],
      [NaN, '\u2013', '\u2013'],
      [' NaN ', '\u2013', '\u2013'],
      ['Infinity', 'Infinity', 'Infinity'],
      [-Infinity, '-Infinity', '-Infinity'],
      [0.000123456, '0.000123', '1.2e-4'],
      ['2.5e3', '2500', '2.5e+3'],
      ['abc', 'Unknown', 'Unknown'],
      [null, 'Unknown', 'Unknown'],
    ];
    for (const [value, fixed, exponential] of cases) {
      assert.equal(cellFrmt(value, 3), fixed, String(value));
      assert.equal(cellFrmtExp(value), exponential, String(value));
    }
  });
});

describe('chart texts', () => {
  test('each tick label is its value, to the digits its neighbours need', () => {
    const cases = [
      // the step is half a power of ten: a whole mantissa would repeat 2E21
      [[0, 5e20, 1e21, 1.5e21, 2e21, 2.5e21], ['0', '5E20', '1E21', '1.5E21', '2E21', '2.5E21']],
      [[1000, 1250, 1500, 1750, 2000], ['1000', '1250', '1500', '1750', '2000']],
      // rounding noise of the tick values, and a zero that came out as 1e-16
      [[0.1, 0.2, 0.30000000000000004, 0.4], ['0.1', '0.2', '0.3', '0.4']],
      [[-1, -0.5, -1.1102230246251565e-16, 0.5], ['-1', '-0.5', '0', '0.5']],
      // small axes in scientific form; a log axis's decades in plain form
      [[1e-5, 1.5e-5, 2e-5], ['1E-5', '1.5E-5', '2E-5']],
      [[1e-8, 2e-8, 1e-7, 1e-6, 1], ['0.00000001', '0.00000002', '0.0000001', '0.000001', '1']],
      // an end of the data between two round ticks keeps the digits that tell it apart
      [[0.0123456789, 0.02, 0.03], ['0.01235', '0.02', '0.03']],
      [[5], ['5']],
    ];
    for (const [values, labels] of cases) {
      assert.deepEqual(values.map((_, i) => tickText(values, i)), labels, JSON.stringify(values));
    }
  });

  test('a legend text wider than its room is broken between words only; a word wider than the room is shortened', () => {
    const measure = (text) => text.length * 7;
    const cases = [
      ['Objective', 70, 'Objective'],
      ['Gradient norm', 70, ['Gradient', 'norm']],
      ['log10 max |f(x)|', 70, ['log10 max', '|f(x)|']],
      ['Change of the objective', 100, ['Change of the', 'objective']],
      // The words the legends of the integration and multiplier charts were cut inside.
      ['Interpolated', 84, 'Interpolated'],
      ['Change of the augmented Lagrangian', 70, ['Change of', 'the', 'augmented', 'Lagrangian']],
      ['a  b', 7, ['a', 'b']],
      ['no room', 0, 'no room'],
      // One long word: as much of it as fits, then the ellipsis.
      ['concentration_of_substrate_in_the_reactor', 70, 'concentra\u2026'],
      ['abcdefghij', 28, 'abc\u2026'],
      ['x abcdefghij y', 28, ['x', 'abc\u2026', 'y']],
      ['abcdefghij', 5, '\u2026'],
      // A character outside the basic plane is never cut in two.
      ['\u{1D465}\u{1D466}\u{1D467}\u{1D468}\u{1D469}', 28, '\u{1D465}\u2026'],
    ];
    const words = (text) => text.split(/\s+/).filter(Boolean);
    for (const [text, room, lines] of cases) {
      const wrapped = wrapText(text, room, measure);
      assert.deepEqual(wrapped, lines, text);
      // Each line is whole words of the text or the start of one word, in order.
      const shown = [wrapped].flat();
      if (room > 0) assert.ok(shown.every((line) => measure(line) <= Math.max(room, 7)), text);
      const full = words(text);
      let w = 0;
      for (const line of shown) {
        if (line.endsWith('\u2026') && !text.includes(line)) {
          assert.ok(full[w].startsWith(line.slice(0, -1)), text);
          w += 1;
        } else {
          assert.deepEqual(words(line), full.slice(w, w + words(line).length), text);
          w += words(line).length;
        }
      }
      assert.equal(w, full.length, text);
    }
  });

  test('the extent of a series as long as a large table, and of one without a finite value', () => {
    const values = Array.from({ length: 500000 }, (_, i) => Math.sin(i) * i);
    values[1234] = NaN;
    values[4321] = -Infinity;
    let lo = Infinity;
    let hi = -Infinity;
    for (const v of values) if (Number.isFinite(v)) { lo = Math.min(lo, v); hi = Math.max(hi, v); }
    assert.deepEqual(extent(values), { lo, hi });
    assert.deepEqual(extent([3]), { lo: 3, hi: 3 });
    assert.equal(extent([NaN, Infinity]), null);
    assert.equal(extent([]), null);
  });
});

describe('display hints', () => {
  test('values follow their type; names are compared without regard to case', () => {
    const cases = [
      ['integer', '12', 12],
      ['integer', ' 12abc', 12],
      ['integer', '-3', -3],
      ['integer', '8.9', 8],
      ['integer', 'abc', 'DEFAULT'],
      ['integer', '', 'DEFAULT'],
      ['boolean', '0', false],
      ['boolean', 'FALSE', false],
      ['boolean', 'No', false],
      ['boolean', ' n ', false],
      ['boolean', 'off', true],
      ['boolean', '1', true],
      ['boolean', 'yes', true],
      ['array', '500 400', [500, 400]],
      ['array', '500;400', [500, 400]],
      ['array', ' 500 ; 400 ', [500, 400]],
      ['array', '500 wide', ['500', 'wide']],
      ['array', '  ', 'DEFAULT'],
      ['list', 'a, b;c d', ['a', 'b', 'c', 'd']],
      ['list', 'b | a', ['b', '|', 'a']],
      ['text', '  auto ', 'auto'],
      ['text', '   ', 'DEFAULT'],
    ];
    for (const [type, text, expected] of cases) {
      const registry = new Map();
      const value = getVKHintValue({ My_Hint: text }, 'my_HINT', type, registry, 'DEFAULT');
      assert.deepEqual(value, expected, `${type} ${JSON.stringify(text)}`);
      assert.deepEqual(registry.get('my_hint'), {
        name: 'my_HINT', type, value: expected, isDefault: expected === 'DEFAULT', text,
      });
    }
  });

  test('a hint the program does not set takes its default', () => {
    const registry = new Map();
    assert.deepEqual(readDisplayHint(undefined, 'chart_size', registry), [428, 300]);
    assert.equal(readDisplayHint({}, 'report_fix_digits', registry), 8);
    assert.equal(readDisplayHint({ REPORT_SHOW_HEADER: 'yes' }, 'report_show_header', registry), true);
    assert.equal(registry.get('chart_size').isDefault, true);
    assert.equal(registry.get('report_show_header').isDefault, false);
  });

  test('the settings table: settings, hints not read, display hints set, then their defaults', () => {
    const registry = new Map();
    const hints = { NLE_max_iter: '20', Report_Fix_Digits: '4' };
    readDisplayHint(hints, 'report_fix_digits', registry);
    readDisplayHint(hints, 'report_show_header', registry);
    const ctx = { report: { Settings: { 'Tolerance F': 1e-7, Method: 'safenewt' } }, hints, registry };
    assert.deepEqual(settingsRows(ctx, [['Version', '7.0.82']]), [
      ['Tolerance F', '1e-7', 'Setting'],
      ['Method', 'safenewt', 'Setting'],
      ['Version', '7.0.82', 'Setting'],
      ['#@NLE_max_iter = 20', '', 'Hint'],
      ['report_fix_digits', '4', 'Hint (integer)'],
      ['report_show_header', 'false', 'Default (boolean)'],
    ]);
    assert.deepEqual(settingsRows(ctx, [], true).map((row) => row[2]),
      ['Setting', 'Setting', 'Default (boolean)', 'Hint', 'Hint (integer)']);
  });
});

describe('messages', () => {
  test('the error line carries one error tag', () => {
    const cases = [
      ['-Error- Maximum iterations reached.', 'Error: Maximum iterations reached.'],
      ['-Error- [Line 3] Bad value.', 'Error: [Line 3] Bad value.'],
      ['-E Bad value.', 'Error: Bad value.'],
      ['Error: Singular matrix.', 'Error: Singular matrix.'],
      ['Singular matrix.', 'Error: Singular matrix.'],
      ['-Warning- kept as it is', 'Error: -Warning- kept as it is'],
      ['-Errors are not a tag', 'Error: -Errors are not a tag'],
      [undefined, 'Error: '],
    ];
    for (const [message, line] of cases) assert.equal(errorLineText(message), line, String(message));
  });

  test('rows come from "MessageRows", errors first, then warnings, then information, each in order', () => {
    const report = {
      Messages: ['-Infor- ignored'],
      MessageRows: [
        { Severity: 'Info', Message: 'i1', LineNumber: -1 },
        { Severity: 'Error', Message: 'e1', LineNumber: 3 },
        { Severity: 'Warning', Message: 'w1', LineNumber: -1 },
        { Severity: 'Info', Message: 'i2', LineNumber: -1 },
        { Severity: 'Error', Message: 'e2', LineNumber: -1 },
      ],
    };
    assert.deepEqual(messageRows(report).map((r) => r.text), ['e1', 'e2', 'w1', 'i1', 'i2']);
  });

  test('without rows the texts are parsed: long and short tags, the line, information otherwise', () => {
    const report = {
      Messages: [
        '-Infor- Implicit variables (1) x',
        '-Error- [Line 4] Unknown name q',
        '-W Check this',
        '-Warning- careful',
        'plain text',
        '-E- short error',
        '-Info- inner',
        '-Expression is not a tag',
      ],
    };
    assert.deepEqual(messageRows(report), [
      { severity: 'Error', text: 'Unknown name q', line: 4 },
      { severity: 'Error', text: 'short error', line: -1 },
      { severity: 'Warning', text: 'Check this', line: -1 },
      { severity: 'Warning', text: 'careful', line: -1 },
      { severity: 'Info', text: 'Implicit variables (1) x', line: -1 },
      { severity: 'Info', text: 'plain text', line: -1 },
      { severity: 'Info', text: 'inner', line: -1 },
      { severity: 'Info', text: '-Expression is not a tag', line: -1 },
    ]);
  });

  test('the table has badges, a Line column only when a row has a line, and escaped text', () => {
    const html = vkReportGetMessagesTableHtml({
      MessageRows: [
        { Severity: 'Info', Message: 'Fine', LineNumber: -1 },
        { Severity: 'Warning', Message: 'x <img src=x onerror=alert(1)>\r\nnext & "q"', LineNumber: 0 },
        { Severity: 'Error', Message: 'Bad', LineNumber: 2 },
      ],
    });
    assert.match(html, /<th>Line<\/th>/);
    assert.ok(html.indexOf('&#9940; Error') < html.indexOf('&#9888; Warning'));
    assert.ok(html.indexOf('&#9888; Warning') < html.indexOf('&#8505;&#65039; Info'));
    assert.ok(html.includes('x &lt;img src=x onerror=alert(1)&gt;<br/>next &amp; &quot;q&quot;'));
    assert.ok(!html.includes('<img'));
    assert.ok(html.includes('<td>2</td>'));

    const noLines = vkReportGetMessagesTableHtml({ Messages: ['-Infor- a', '-Warning- b'] });
    assert.ok(!noLines.includes('Line'));
    assert.equal(vkReportGetMessagesTableHtml({ Messages: [], MessageRows: [] }), '');
    assert.equal(vkReportGetMessagesTableHtml({}), '');
  });

  test('the list is numbered and escaped', () => {
    const html = vkReportGetMessagesListHtml({ Messages: ['-Error- [Line 2] a<b', '-Infor- c'] });
    assert.match(html, /^<ol class="vk-msg-list"><li class="vk-msg-error">/);
    assert.ok(html.includes('[Line 2] a&lt;b'));
    assert.equal(vkReportGetMessagesListHtml({}), '');
  });
});

describe('source highlighting', () => {
  const kinds = (text) => tokenizeVKSource(text).filter((p) => p.kind !== 'blank').map((p) => [p.kind, p.text]);

  test('each piece gets its class', () => {
    assert.deepEqual(kinds('#@ NLE_max_iter = 5\ny = sqrt(x) * -2.5e3 # note\nz = if a >= 1 and b then 1 else c'), [
      ['hint', '#@ NLE_max_iter = 5'], ['break', '\n'],
      ['variable', 'y'], ['operator', '='], ['function', 'sqrt'], ['punctuation', '('], ['variable', 'x'],
      ['punctuation', ')'], ['operator', '*'], ['number', '-2.5e3'], ['comment', '# note'], ['break', '\n'],
      ['variable', 'z'], ['operator', '='], ['conditional', 'if'], ['variable', 'a'], ['operator', '>='],
      ['number', '1'], ['operator', 'and'], ['variable', 'b'], ['conditional', 'then'], ['number', '1'],
      ['conditional', 'else'], ['variable', 'c'],
    ]);
  });

  test('a minus after a number, a name or ")" is an operator; elsewhere it signs the number', () => {
    assert.deepEqual(kinds('x-1'), [['variable', 'x'], ['operator', '-'], ['number', '1']]);
    assert.deepEqual(kinds('2 -1'), [['number', '2'], ['operator', '-'], ['number', '1']]);
    assert.deepEqual(kinds('(a)-1'), [['punctuation', '('], ['variable', 'a'], ['punctuation', ')'],
      ['operator', '-'], ['number', '1']]);
    assert.deepEqual(kinds('y = -1'), [['variable', 'y'], ['operator', '='], ['number', '-1']]);
    assert.deepEqual(kinds('x(0)=-.5'), [['variable', 'x'], ['punctuation', '('], ['number', '0'],
      ['punctuation', ')'], ['operator', '='], ['number', '-.5']]);
  });

  test('functions are the language\'s own', () => {
    assert.deepEqual(kinds('y = MAX(fix(a), mod(b, 2)) + erf(c)').filter(([kind]) => kind === 'function'),
      [['function', 'MAX'], ['function', 'fix'], ['function', 'mod']]);
  });

  test('commands, blanks inside comparisons, data tables', () => {
    assert.deepEqual(kinds('polyfit y(x), 2\nintegrate'), [['command', 'polyfit'], ['variable', 'y'],
      ['punctuation', '('], ['variable', 'x'], ['punctuation', ')'], ['punctuation', ','], ['number', '2'],
      ['break', '\n'], ['command', 'integrate']]);
    assert.deepEqual(kinds('a > = b'), [['variable', 'a'], ['operator', '> ='], ['variable', 'b']]);
    assert.deepEqual(kinds('[\nx y\n1 2\n]').filter(([kind]) => kind !== 'break').map(([kind]) => kind),
      ['punctuation', 'variable', 'variable', 'number', 'number', 'punctuation']);
  });

  test('markup in a comment is text; line breaks are <br/>', () => {
    const html = highlightVKSourceCode('x = 1 # <img src=x onerror="alert(1)">\r\ny = 2');
    assert.ok(html.includes('<span class="vk-src-comment"># &lt;img src=x onerror=&quot;alert(1)&quot;&gt;</span><br/>'));
    assert.ok(!html.includes('<img'));
    assert.equal(highlightVKSourceCode('a\nb').split('<br/>').length, 2);
    assert.equal(highlightVKSourceCode(''), '');
  });

  test('the pieces put together give back the text', () => {
    const text = '#@ a = 1\r\nx = 2*y^2 - 3 # c\n\ty(0) = 1e-3 ; {z} ü = 1';
    assert.equal(tokenizeVKSource(text).map((p) => p.text).join(''), text);
  });
});
