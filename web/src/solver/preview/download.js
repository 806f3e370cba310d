// The report as one HTML file that stands alone: the report panel's content
// with its charts as SVG pictures, and the program in two tabs (its
// highlighted source and the math preview). The file is opened from disk and
// passed on, so it carries no script and refers to nothing outside itself;
// its tabs work by CSS alone, and every text in it went in as text.
import { PIECE_CLASS, tokenizeVKSource } from '../../reports/common/highlight.js';

// Elements that could run something or load something; none of them is ever
// part of a report, but the file is checked as a whole before it is written.
const DROPPED_ELEMENTS = 'script, iframe, frame, object, embed, link, meta, base, style, template, noscript, form';
const CONTROLS = 'button, input, select, textarea, .vk-chart-settings, .vk-customize, .vk-copy-status';
const URL_ATTRIBUTES = new Set(['href', 'src', 'srcset', 'action', 'formaction', 'xlink:href', 'poster', 'data',
  'background', 'ping', 'manifest']);
const LOCAL_URL = /^url\(#[A-Za-z0-9_-]+\)$/;

// The file's own rules: the tabs and the frame around the report. The symbol
// font comes first, as on the page (solver.css says why).
export const DOWNLOAD_CSS = `
body { margin: 0; padding: 1rem 1.4rem 2rem; font: 14px/1.45 "Varkolin Symbols", system-ui, "DejaVu Sans", sans-serif; color: #1c2329; background: #fff; }
.vk-dl-header { margin: 0 0 1rem; padding: .5rem .8rem; border-radius: 5px; background: #24323f; color: #e8eef3; }
.vk-dl-header h1 { margin: 0; font-size: 18px; }
.vk-dl-header p { margin: .15rem 0 0; font-size: 13px; opacity: .85; }
.vk-dl-tabs { margin-top: 1.6rem; }
.vk-dl-tabs > input { position: absolute; opacity: 0; pointer-events: none; }
.vk-dl-tabs > label { display: inline-block; padding: .3rem .9rem; border: 1px solid #c9d2da; border-bottom: 0; border-radius: 5px 5px 0 0; background: #e6ebef; cursor: pointer; }
.vk-dl-tabs > input:checked + label { background: #fff; font-weight: 600; position: relative; top: 1px; }
.vk-dl-tabs > input:focus-visible + label { outline: 2px solid #1f6fb2; }
.vk-dl-panel { display: none; padding: .8rem; border: 1px solid #c9d2da; overflow: auto; }
#vk-dl-tab-source:checked ~ .vk-dl-panel-source, #vk-dl-tab-math:checked ~ .vk-dl-panel-math { display: block; }
.vk-dl-panel .vk-source { content-visibility: visible; }
.vk-virtual-box { overflow: auto; }
`;

// Report text and names pass into the file name only as letters, digits and a
// few safe signs, so no name can climb out of the download folder.
export function reportFileName(programName, now = new Date()) {
  const base = String(programName ?? '').split(/[\\/]/).pop().replace(/\.[^.]*$/, '')
    .replace(/[^A-Za-z0-9_-]+/g, '_').replace(/^_+|_+$/g, '').slice(0, 60);
  const pad = (v) => String(v).padStart(2, '0');
  const stamp = now.getFullYear() + pad(now.getMonth() + 1) + pad(now.getDate()) + '_' + pad(now.getHours())
    + pad(now.getMinutes());
  return (base || 'varkolin') + '_report_' + stamp + '.html';
}

// Rules of a style sheet, without any that would fetch something.
export function selfContainedCss(ruleTexts) {
  return ruleTexts.filter((rule) => !/url\(|@import/i.test(rule)).join('\n');
}

export function reportStyles(doc = document) {
  const texts = [];
  for (const sheet of doc.styleSheets) {
    if (!/\/report_vkALL\.css$/.test(sheet.href ?? '')) continue;
    try {
      for (const rule of sheet.cssRules) texts.push(rule.cssText);
    } catch {
      // A sheet the page may not read: the file goes without its rules.
    }
  }
  return selfContainedCss(texts);
}

const SYMBOL_FAMILY = 'Varkolin Symbols';

// Whether a unicode-range text ("U+26D4, U+1F504-1F50D") covers a character of `text`.
export function rangeCovers(rangeText, text) {
  const ranges = String(rangeText).split(',').map((part) => part.trim().replace(/^U\+/i, '').split('-'))
    .filter(([from]) => /^[0-9a-f]+$/i.test(from ?? ''))
    .map(([from, to]) => [parseInt(from, 16), parseInt(to ?? from, 16)]);
  for (const character of String(text)) {
    const code = character.codePointAt(0);
    if (ranges.some(([from, to]) => code >= from && code <= to)) return true;
  }
  return false;
}

function base64(bytes) {
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(binary);
}

// The page's symbol font as a rule of the file's own, its data inside, when
// `text` shows one of its symbols: a machine without an emoji font draws
// them as the page does, and the file still fetches nothing. The empty text
// when no symbol is shown or the font cannot be had.
export async function symbolFontCss(doc, text) {
  for (const sheet of doc.styleSheets) {
    let rules;
    try {
      rules = [...sheet.cssRules];
    } catch {
      continue;
    }
    for (const rule of rules) {
      if (!(rule instanceof CSSFontFaceRule)) continue;
      if (rule.style.getPropertyValue('font-family').replace(/["']/g, '').trim() !== SYMBOL_FAMILY) continue;
      const range = rule.style.getPropertyValue('unicode-range');
      if (!rangeCovers(range, text)) return '';
      const source = /url\(\s*["']?([^"')]+)["']?\s*\)/.exec(rule.style.getPropertyValue('src'));
      if (!source) return '';
      try {
        const answer = await fetch(new URL(source[1], sheet.href ?? doc.baseURI));
        if (!answer.ok) return '';
        const data = base64(new Uint8Array(await answer.arrayBuffer()));
        return `@font-face { font-family: "${SYMBOL_FAMILY}"; src: url(data:font/ttf;base64,${data}) format("truetype"); unicode-range: ${range}; }`;
      } catch {
        return '';
      }
    }
  }
  return '';
}

// The highlighted program, built whole (the page builds a long one in slices
// as it is scrolled to).
export function sourceNode(doc, source) {
  const code = doc.createElement('div');
  code.className = 'vk-source';
  for (const piece of tokenizeVKSource(source)) {
    if (piece.kind === 'break') {
      code.appendChild(doc.createElement('br'));
      continue;
    }
    const span = doc.createElement('span');
    span.className = PIECE_CLASS[piece.kind];
    span.textContent = piece.text;
    code.appendChild(span);
  }
  return code;
}

// SVG text that our own writers escaped, as a node of `doc`.
export function parseSvg(doc, svgText) {
  if (!svgText) return null;
  const parsed = new DOMParser().parseFromString(svgText, 'image/svg+xml');
  const root = parsed.documentElement;
  if (!root || root.nodeName !== 'svg' || parsed.getElementsByTagName('parsererror').length > 0) return null;
  return doc.importNode(root, true);
}

// Drops what could run or fetch: the elements above, event attributes, links
// that leave the file, and styles that load.
export function scrub(root) {
  for (const element of [...root.querySelectorAll(DROPPED_ELEMENTS)]) element.remove();
  for (const element of [root, ...root.querySelectorAll('*')]) {
    for (const { name, value } of [...element.attributes]) {
      const lower = name.toLowerCase();
      const trimmed = value.trim();
      if (lower.startsWith('on')) element.removeAttribute(name);
      else if (URL_ATTRIBUTES.has(lower) && !trimmed.startsWith('#')) element.removeAttribute(name);
      else if (/url\(/i.test(trimmed) && !LOCAL_URL.test(trimmed)) element.removeAttribute(name);
      else if (/javascript:/i.test(trimmed)) element.removeAttribute(name);
    }
  }
  return root;
}

function staticTable(doc, liveBox, cloneBox) {
  const { header, rows } = liveBox.vkTable;
  const body = doc.createElement('tbody');
  for (const cells of rows) {
    const tr = doc.createElement('tr');
    for (const cell of cells) {
      const td = doc.createElement('td');
      td.textContent = cell;
      tr.appendChild(td);
    }
    body.appendChild(tr);
  }
  const table = cloneBox.querySelector('table');
  if (!table) return;
  table.querySelector('tbody')?.remove();
  table.appendChild(body);
  if (!table.querySelector('thead')) {
    const head = doc.createElement('thead');
    const tr = doc.createElement('tr');
    for (const title of header) {
      const th = doc.createElement('th');
      th.textContent = title;
      tr.appendChild(th);
    }
    head.appendChild(tr);
    table.prepend(head);
  }
}

// A copy of the report panel as it stands, made static: charts become SVG,
// long tables get all their rows, folded parts are shown, and the controls
// that only a script could serve are left out.
export function staticReport(doc, panel, { chartToSvg, source }) {
  const copy = doc.importNode(panel, true);
  copy.removeAttribute('id');
  copy.removeAttribute('hidden');
  copy.className = 'vk-dl-report';

  const liveCanvases = [...panel.querySelectorAll('canvas')];
  const copyCanvases = [...copy.querySelectorAll('canvas')];
  liveCanvases.forEach((canvas, i) => {
    const target = copyCanvases[i];
    const Chart = globalThis.Chart;
    const chart = typeof Chart?.getChart === 'function' ? Chart.getChart(canvas) : null;
    const svg = chart && chartToSvg ? parseSvg(doc, chartToSvg(chart)) : null;
    if (svg) target.replaceWith(svg);
    else target.remove();
  });

  const liveBoxes = [...panel.querySelectorAll('.vk-virtual-box')];
  const copyBoxes = [...copy.querySelectorAll('.vk-virtual-box')];
  liveBoxes.forEach((box, i) => {
    if (box.vkTable && copyBoxes[i]) staticTable(doc, box, copyBoxes[i]);
  });

  for (const folded of copy.querySelectorAll('.vk-data-table-wrap[hidden], .vk-source[hidden]')) {
    folded.removeAttribute('hidden');
  }
  if (typeof source === 'string') {
    for (const pending of copy.querySelectorAll('.vk-source[data-pending]')) {
      pending.replaceWith(sourceNode(doc, source));
    }
  }
  // A chart box shows its picture; one without (no curves were picked) stays
  // collapsed, and its line no longer points at settings the file lacks.
  for (const box of copy.querySelectorAll('details.vk-chart-box')) {
    if (box.querySelector('svg')) box.setAttribute('open', '');
    else box.removeAttribute('open');
  }
  for (const note of copy.querySelectorAll('.vk-chart-empty')) note.textContent = 'No curves were picked for this chart.';
  for (const controls of copy.querySelectorAll('.vk-data-controls')) {
    const count = controls.querySelector('.vk-record-count');
    if (count) controls.replaceChildren(count);
    else controls.remove();
  }
  for (const control of [...copy.querySelectorAll(CONTROLS)]) control.remove();
  return scrub(copy);
}

// Returns the file's text.
export function buildReportFile({ panel, source, programName, previewSvg, css, chartToSvg, now = new Date() }) {
  const doc = document.implementation.createHTMLDocument('');
  doc.documentElement.setAttribute('lang', 'en');
  const head = doc.head;
  head.replaceChildren();
  const charset = doc.createElement('meta');
  charset.setAttribute('charset', 'utf-8');
  // A second guard: whatever might have slipped through, the browser that
  // opens the file runs no script and fetches nothing.
  const policy = doc.createElement('meta');
  policy.setAttribute('http-equiv', 'Content-Security-Policy');
  policy.setAttribute('content', "default-src 'none'; style-src 'unsafe-inline'; img-src data:; font-src data:");
  const title = doc.createElement('title');
  const name = String(programName ?? '').trim();
  title.textContent = 'Varkolin Report' + (name ? ' - ' + name : '');
  const style = doc.createElement('style');
  style.textContent = css + '\n' + DOWNLOAD_CSS;
  head.append(charset, policy, title, style);

  const header = doc.createElement('header');
  header.className = 'vk-dl-header';
  const h1 = doc.createElement('h1');
  h1.textContent = 'Varkolin Report';
  const info = doc.createElement('p');
  info.textContent = (name ? name + ' \u2014 ' : '') + now.toLocaleString();
  header.append(h1, info);

  const report = staticReport(doc, panel, { chartToSvg, source });

  const tabs = doc.createElement('div');
  tabs.className = 'vk-dl-tabs';
  const tab = (id, label, checked) => {
    const input = doc.createElement('input');
    input.type = 'radio';
    input.name = 'vk-dl-tab';
    input.id = id;
    if (checked) input.setAttribute('checked', '');
    const caption = doc.createElement('label');
    caption.setAttribute('for', id);
    caption.textContent = label;
    return [input, caption];
  };
  const sourcePanel = doc.createElement('section');
  sourcePanel.className = 'vk-dl-panel vk-dl-panel-source';
  sourcePanel.appendChild(sourceNode(doc, source));
  const mathPanel = doc.createElement('section');
  mathPanel.className = 'vk-dl-panel vk-dl-panel-math';
  const svg = parseSvg(doc, previewSvg);
  if (svg) {
    mathPanel.appendChild(scrub(svg));
  } else {
    const none = doc.createElement('p');
    none.textContent = 'There are no equations to show.';
    mathPanel.appendChild(none);
  }
  tabs.append(...tab('vk-dl-tab-source', 'Source', true), ...tab('vk-dl-tab-math', 'Math Preview', false),
    sourcePanel, mathPanel);

  doc.body.replaceChildren(header, report, tabs);
  return '<!DOCTYPE html>\n' + doc.documentElement.outerHTML + '\n';
}

// The file's text with the font rule of symbolFontCss in its head.
export function withFontCss(fileText, fontCss) {
  if (!fontCss) return fileText;
  const end = fileText.indexOf('</head>');
  return end < 0 ? fileText : fileText.slice(0, end) + '<style>' + fontCss + '</style>' + fileText.slice(end);
}
