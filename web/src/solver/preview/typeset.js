// Typesets expression trees as SVG: a small box layout in the manner of TeX,
// where every box has a width, a height above its baseline and a depth below
// it, and a list of drawing items placed relative to its own origin.
//
// Trees are those of the expression parser, plus a few forms of the
// program's lines: { type: 'row', items }, { type: 'word', text } (upright
// text), { type: 'prime', name }, { type: 'derivative', y, x },
// { type: 'apply', name, arg } (an initial value such as y(0)) and
// { type: 'raw', text } (a line shown as it was written).
//
// Nothing here touches the page: text widths come from the `measure`
// function the caller gives, so the layout can be tested anywhere.
import { escapeHtml } from '../../reports/common/format.js';
import { DEFAULT_SVG_RENDER_OPTIONS as DEFAULTS } from '../state.js';

// Colours of the parts of an equation when colourising is on.
const ROLE_COLORS = Object.freeze({
  variable: '#1f4e9c',
  number: '#1b7a3a',
  function: '#8a2b96',
  word: '#8a2b96',
});

const SCRIPT_SCALE = 0.7;
const COLOR = /^#[0-9a-fA-F]{6}$/;

const OPERATOR_TEXT = Object.freeze({
  '-': '\u2212',
  '<=': '\u2264',
  '=<': '\u2264',
  '>=': '\u2265',
  '=>': '\u2265',
  '==': '=',
});

// Stored options may be old or edited by hand: each one is checked and a
// wrong one replaced by its default, so a bad value never breaks the preview.
export function normalizeOptions(options = {}) {
  const number = (value, fallback, low, high) => {
    const n = Number(value);
    return Number.isFinite(n) ? Math.min(high, Math.max(low, n)) : fallback;
  };
  return {
    fontSize: number(options.fontSize, DEFAULTS.fontSize, 6, 96),
    color: COLOR.test(String(options.color)) ? String(options.color) : DEFAULTS.color,
    padding: number(options.padding, DEFAULTS.padding, 0, 200),
    colorizeEqs: options.colorizeEqs === true,
    multiplyDisplay: options.multiplyDisplay === 'none' ? 'none' : 'dot',
    variableDisplay: options.variableDisplay === 'subscript' ? 'subscript' : 'asis',
    fontFamily: typeof options.fontFamily === 'string' && options.fontFamily.trim() !== ''
      ? options.fontFamily : DEFAULTS.fontFamily,
  };
}

// A width guess for places with no fonts (tests, a page without a canvas):
// about half an em per character, which is what serif faces average.
export function approximateMeasure(text, size) {
  return [...String(text)].length * size * 0.5;
}

function shiftItem(item, dx, dy) {
  switch (item.t) {
    case 'text': return { ...item, x: item.x + dx, y: item.y + dy };
    case 'line': return { ...item, x1: item.x1 + dx, y1: item.y1 + dy, x2: item.x2 + dx, y2: item.y2 + dy };
    case 'poly': return { ...item, points: item.points.map(([x, y]) => [x + dx, y + dy]) };
    case 'paren': return { ...item, x: item.x + dx, top: item.top + dy, bottom: item.bottom + dy };
    default: return item;
  }
}

function place(items, box, dx, dy) {
  for (const item of box.items) items.push(shiftItem(item, dx, dy));
}

class Typesetter {
  constructor(options, measure) {
    this.o = options;
    this.measure = measure;
  }

  text(text, size, { italic = false, role = 'operator' } = {}) {
    // Italic letters lean past their advance width; the correction keeps
    // the next box (a bar, a bracket) from touching them.
    const width = this.measure(text, size, italic) + (italic ? 0.06 * size : 0);
    return {
      w: width,
      a: 0.72 * size,
      d: 0.22 * size,
      items: [{ t: 'text', x: 0, y: 0, text, size, italic, role }],
    };
  }

  space(width) {
    return { w: width, a: 0, d: 0, items: [] };
  }

  // Boxes side by side on one baseline.
  row(boxes) {
    const items = [];
    let x = 0;
    let a = 0;
    let d = 0;
    for (const box of boxes) {
      place(items, box, x, 0);
      x += box.w;
      a = Math.max(a, box.a);
      d = Math.max(d, box.d);
    }
    return { w: x, a, d, items };
  }

  operator(text, size) {
    const gap = 0.22 * size;
    return this.row([this.space(gap), this.text(OPERATOR_TEXT[text] ?? text, size), this.space(gap)]);
  }

  name(text, size) {
    if (this.o.variableDisplay === 'subscript') {
      const split = /^([A-Za-z]+?)(?:_(.+)|(\d+))$/.exec(text);
      if (split) {
        const base = this.text(split[1], size, { italic: true, role: 'variable' });
        const sub = this.text(split[2] ?? split[3], size * SCRIPT_SCALE, { italic: !split[3], role: 'variable' });
        return this.script(base, sub, size, 'sub');
      }
    }
    return this.text(text, size, { italic: true, role: 'variable' });
  }

  number(text, size) {
    const scientific = /^(.*?)[eE]([+-]?)0*(\d+)$/.exec(text);
    if (!scientific) return this.text(text, size, { role: 'number' });
    const exponent = (scientific[2] === '-' ? '\u2212' : '') + scientific[3];
    const base = this.text(scientific[1] + '\u00D710', size, { role: 'number' });
    return this.script(base, this.text(exponent, size * SCRIPT_SCALE, { role: 'number' }), size, 'sup');
  }

  script(base, script, size, where) {
    const items = [...base.items];
    if (where === 'sup') {
      const raise = Math.max(0.42 * size, base.a - 0.55 * script.a);
      place(items, script, base.w + 0.05 * size, -raise);
      return {
        w: base.w + 0.05 * size + script.w,
        a: Math.max(base.a, raise + script.a),
        d: Math.max(base.d, script.d - raise),
        items,
      };
    }
    const drop = 0.25 * size;
    place(items, script, base.w + 0.03 * size, drop);
    return {
      w: base.w + 0.03 * size + script.w,
      a: Math.max(base.a, script.a - drop),
      d: Math.max(base.d, drop + script.d),
      items,
    };
  }

  fraction(top, bottom, size) {
    const axis = 0.3 * size;
    const gap = 0.18 * size;
    const width = Math.max(top.w, bottom.w) + 0.3 * size;
    const items = [{ t: 'line', x1: 0, y1: -axis, x2: width, y2: -axis, width: Math.max(1, size / 18) }];
    place(items, top, (width - top.w) / 2, -(axis + gap + top.d));
    place(items, bottom, (width - bottom.w) / 2, -axis + gap + bottom.a);
    const pad = 0.12 * size;
    return {
      w: width + 2 * pad,
      a: axis + gap + top.d + top.a,
      d: gap + bottom.a + bottom.d - axis,
      items: items.map((item) => shiftItem(item, pad, 0)),
    };
  }

  // Parentheses drawn as curves, so they grow with what they hold.
  parens(inner, size) {
    const a = Math.max(inner.a, 0.72 * size) + 0.08 * size;
    const d = Math.max(inner.d, 0.22 * size) + 0.08 * size;
    const w = 0.32 * size;
    const stroke = Math.max(1, size / 16);
    const items = [{ t: 'paren', x: 0, top: -a, bottom: d, w, open: true, width: stroke }];
    place(items, inner, w, 0);
    items.push({ t: 'paren', x: w + inner.w, top: -a, bottom: d, w, open: false, width: stroke });
    return { w: 2 * w + inner.w, a, d, items };
  }

  bars(inner, size) {
    const a = Math.max(inner.a, 0.72 * size) + 0.06 * size;
    const d = Math.max(inner.d, 0.22 * size) + 0.06 * size;
    const w = 0.2 * size;
    const stroke = Math.max(1, size / 18);
    const items = [{ t: 'line', x1: w / 2, y1: -a, x2: w / 2, y2: d, width: stroke }];
    place(items, inner, w, 0);
    items.push({ t: 'line', x1: w * 1.5 + inner.w, y1: -a, x2: w * 1.5 + inner.w, y2: d, width: stroke });
    return { w: 2 * w + inner.w, a, d, items };
  }

  radical(inner, size) {
    const top = -(inner.a + 0.15 * size);
    const bottom = inner.d;
    const sign = 0.6 * size;
    const end = sign + inner.w + 0.1 * size;
    const items = [{
      t: 'poly',
      width: Math.max(1, size / 18),
      points: [[0, -0.25 * size], [0.12 * size, -0.32 * size], [0.3 * size, bottom], [sign - 0.05 * size, top],
        [end, top]],
    }];
    place(items, inner, sign, 0);
    return { w: end + 0.05 * size, a: -top + 0.06 * size, d: bottom + 0.05 * size, items };
  }

  // A list of arguments separated by commas.
  list(nodes, size) {
    const boxes = [];
    nodes.forEach((node, index) => {
      if (index > 0) boxes.push(this.text(',', size), this.space(0.25 * size));
      boxes.push(this.layout(node, size));
    });
    return this.row(boxes);
  }

  // The parentheses of a group are dropped where the layout shows the
  // grouping itself: in a numerator, a denominator, an exponent, a root.
  bare(node, size) {
    return this.layout(node?.type === 'group' ? node.inner : node, size);
  }

  startsWithNumber(node) {
    switch (node?.type) {
      case 'number': return true;
      case 'binary': return this.startsWithNumber(node.left);
      default: return false;
    }
  }

  layout(node, size) {
    switch (node?.type) {
      case 'number': return this.number(node.text, size);
      case 'name': return this.name(node.text, size);
      case 'word': return this.text(node.text, size, { role: 'word' });
      case 'raw': return this.text(node.text, size);
      case 'group': return this.parens(this.layout(node.inner, size), size);
      case 'row': return this.row(node.items.map((item) => this.layout(item, size)));
      case 'unary': {
        const sign = this.text(OPERATOR_TEXT[node.op] ?? node.op, size);
        return this.row([sign, this.space(0.06 * size), this.layout(node.operand, size)]);
      }
      case 'prime':
        return this.row([this.name(node.name, size), this.text('\u2032', size)]);
      case 'derivative':
        return this.fraction(
          this.row([this.text('d', size, { role: 'word' }), this.name(node.y, size)]),
          this.row([this.text('d', size, { role: 'word' }), this.name(node.x, size)]), size);
      case 'apply':
        return this.row([this.name(node.name, size), this.parens(this.layout(node.arg, size), size)]);
      case 'call': return this.call(node, size);
      case 'if':
        return this.row([
          this.text('if', size, { role: 'word' }), this.space(0.3 * size), this.layout(node.condition, size),
          this.space(0.3 * size), this.text('then', size, { role: 'word' }), this.space(0.3 * size),
          this.layout(node.then, size), this.space(0.3 * size), this.text('else', size, { role: 'word' }),
          this.space(0.3 * size), this.layout(node.else, size)]);
      case 'binary': return this.binary(node, size);
      default: return this.text(String(node?.text ?? ''), size);
    }
  }

  call(node, size) {
    const name = String(node.name).toLowerCase();
    if (name === 'sqrt' && node.args.length === 1) return this.radical(this.bare(node.args[0], size), size);
    if (name === 'abs' && node.args.length === 1) return this.bars(this.bare(node.args[0], size), size);
    const args = node.args.map((arg) => (arg?.type === 'group' ? arg.inner : arg));
    return this.row([
      this.text(name, size, { role: 'function' }), this.space(0.04 * size), this.parens(this.list(args, size), size)]);
  }

  binary(node, size) {
    const { op } = node;
    if (op === '/') return this.fraction(this.bare(node.left, size), this.bare(node.right, size), size);
    if (op === '^') {
      return this.script(this.layout(node.left, size), this.bare(node.right, size * SCRIPT_SCALE), size, 'sup');
    }
    const left = this.layout(node.left, size);
    const right = this.layout(node.right, size);
    if (op === '*') {
      // Two numbers side by side would read as one: they keep a sign.
      const needsSign = this.o.multiplyDisplay === 'dot' ? !node.implicit : this.startsWithNumber(node.right);
      if (!needsSign) return this.row([left, this.space(0.12 * size), right]);
      return this.row([left, this.operator('\u00B7', size), right]);
    }
    if (op === 'and' || op === 'or') {
      return this.row([left, this.space(0.3 * size), this.text(op, size, { role: 'word' }), this.space(0.3 * size),
        right]);
    }
    return this.row([left, this.operator(op, size), right]);
  }
}

function n(value) {
  return String(Math.round(value * 100) / 100);
}

function itemSvg(item, fill, stroke) {
  switch (item.t) {
    case 'text':
      return '<text x="' + n(item.x) + '" y="' + n(item.y) + '" font-size="' + n(item.size) + '"'
        + (item.italic ? ' font-style="italic"' : '') + (fill ? ' fill="' + fill + '"' : '') + '>'
        + escapeHtml(item.text) + '</text>';
    case 'line':
      return '<line x1="' + n(item.x1) + '" y1="' + n(item.y1) + '" x2="' + n(item.x2) + '" y2="' + n(item.y2)
        + '" stroke="' + stroke + '" stroke-width="' + n(item.width) + '"/>';
    case 'poly':
      return '<polyline fill="none" stroke="' + stroke + '" stroke-width="' + n(item.width) + '" points="'
        + item.points.map(([x, y]) => n(x) + ',' + n(y)).join(' ') + '"/>';
    case 'paren': {
      const inner = item.open ? item.x + item.w * 0.75 : item.x + item.w * 0.25;
      const outer = item.open ? item.x + item.w * 0.1 : item.x + item.w * 0.9;
      return '<path fill="none" stroke="' + stroke + '" stroke-width="' + n(item.width) + '" d="M' + n(inner) + ' ' + n(item.top) + ' Q'
        + n(outer) + ' ' + n((item.top + item.bottom) / 2) + ' ' + n(inner) + ' ' + n(item.bottom) + '"/>';
    }
    default: return '';
  }
}

function sourceText(node) {
  return typeof node?.source === 'string' ? node.source : String(node?.text ?? '');
}

// lines: [{ line, node }] in program order. Returns the SVG text, or null when
// there is nothing to show. Every text of the program is escaped.
export function renderPreviewSvg(lines, rawOptions, measure = approximateMeasure) {
  if (lines.length === 0) return null;
  const options = normalizeOptions(rawOptions);
  const size = options.fontSize;
  const typesetter = new Typesetter(options, (text, s, italic) => measure(text, s, italic, options.fontFamily));
  const boxes = lines.map(({ line, node }) => {
    try {
      return { line, box: typesetter.layout(node, size) };
    } catch {
      // A tree too deep to lay out (thousands of terms in one line) is
      // shown as it was written rather than not at all.
      return { line, box: typesetter.text(sourceText(node), size) };
    }
  });
  const pad = options.padding;
  const width = boxes.reduce((widest, { box }) => Math.max(widest, box.w), 0) + 2 * pad;
  let y = pad;
  const groups = [];
  for (const { line, box } of boxes) {
    const baseline = y + box.a;
    const parts = box.items.map((item) => {
      const color = options.colorizeEqs && item.t === 'text' ? ROLE_COLORS[item.role] : null;
      return itemSvg(shiftItem(item, pad, baseline), color, options.color);
    });
    groups.push('<g class="vk-math-line" data-line="' + line + '">' + parts.join('') + '</g>');
    y = baseline + box.d + pad;
  }
  const height = y;
  return '<svg xmlns="http://www.w3.org/2000/svg" class="vk-math" role="img" aria-label="Math Preview"'
    + ' width="' + n(width) + '" height="' + n(height) + '" viewBox="0 0 ' + n(width) + ' ' + n(height) + '">'
    + '<g font-family="' + escapeHtml(options.fontFamily) + '" fill="' + options.color
    + '" stroke-linecap="round" stroke-linejoin="round">'
    + groups.join('') + '</g></svg>';
}
