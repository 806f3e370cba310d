// The frame every report shares: the result (or the error), the kind's charts
// and tables, the settings and hints in effect, the messages, the source and
// the optional banner.
import { destroyDetachedCharts, chartSize } from './charts.js';
import { h, section, table, textWithBreaks } from './dom.js';
import { escapeHtml } from './format.js';
import { highlightedSource } from './highlight.js';
import { DISPLAY_HINTS, hintValueText, readDisplayHint } from './hints.js';
import { errorLineText, messagesTable } from './messages.js';

export const PRODUCT_NAME = 'Varkolin';

export function vkGetHtmlReportHeader(title) {
  return '<div class="vk-report-header"><span class="vk-product">' + PRODUCT_NAME + '</span>'
    + '<span class="vk-report-title">' + escapeHtml(title) + '</span></div>';
}

export function reportHeader(title) {
  return h('div', { className: 'vk-report-header' },
    h('span', { className: 'vk-product' }, PRODUCT_NAME), h('span', { className: 'vk-report-title' }, title));
}

// kind: 'error', 'warning' or 'info'.
export function vkDisplayMessage(kind, title, text, details) {
  const known = ['error', 'warning', 'info'].includes(kind) ? kind : 'info';
  return h('div', { className: 'vk-box vk-box-' + known },
    title ? h('div', { className: 'vk-box-title' }, title) : null,
    text ? h('div', { className: 'vk-box-text' }, textWithBreaks(text)) : null,
    details ? h('div', { className: 'vk-box-details' }, textWithBreaks(details)) : null);
}

function settingText(value) {
  if (value === null || value === undefined) return '';
  if (typeof value === 'object') return JSON.stringify(value);
  return String(value);
}

// What a renderer needs while it builds: the report, its hints and the record
// of the display hints read, the figures, and the steps that must wait until
// the report is in the page (drawing charts).
export function createContext(report, hints) {
  const registry = new Map();
  const ctx = {
    report,
    hints,
    registry,
    later: [],
    hint: (name) => readDisplayHint(hints, name, registry),
  };
  ctx.digits = ctx.hint('report_fix_digits');
  ctx.showSource = ctx.hint('Report_show_Source');
  ctx.showHeader = ctx.hint('report_show_header');
  ctx.showSettings = ctx.hint('Report_show_Settings');
  return ctx;
}

export function chartsAllowed(ctx) {
  const allowed = ctx.hint('report_show_charts');
  ctx.chartSize = chartSize(ctx.hint('chart_size'));
  return allowed;
}

export function settingsRows(ctx, extraSettings = [], defaultsFirst = false) {
  const rows = [];
  const settings = ctx.report?.Settings;
  if (settings && typeof settings === 'object' && !Array.isArray(settings)) {
    for (const [name, value] of Object.entries(settings)) rows.push([name, settingText(value), 'Setting']);
  }
  for (const [name, value] of extraSettings) rows.push([name, settingText(value), 'Setting']);

  const programHints = [];
  if (ctx.hints && typeof ctx.hints === 'object') {
    for (const [name, value] of Object.entries(ctx.hints)) {
      if (!ctx.registry.has(name.toLowerCase())) {
        programHints.push(['#@' + name + ' = ' + settingText(value), '', 'Hint']);
      }
    }
  }
  const read = Object.keys(DISPLAY_HINTS)
    .map((name) => ctx.registry.get(name.toLowerCase()))
    .filter((entry) => entry !== undefined);
  const set = read.filter((e) => !e.isDefault).map((e) => [e.name, hintValueText(e.value), 'Hint (' + e.type + ')']);
  const defaults = read.filter((e) => e.isDefault).map((e) => [e.name, hintValueText(e.value), 'Default (' + e.type + ')']);
  if (defaultsFirst) rows.push(...defaults, ...programHints, ...set);
  else rows.push(...programHints, ...set, ...defaults);
  return rows;
}

function settingsTable(rows) {
  return table(['#', 'Name', 'Value', 'Kind'], rows.map(([name, value, kind], index) => (kind === 'Hint'
    ? [index + 1, { content: name, colSpan: 2, className: 'vk-hint-line' }, kind]
    : [index + 1, name, value, kind])), 'vk-table vk-settings');
}

export function errorSection(report) {
  const type = report?.ProgType === undefined ? '' : String(report.ProgType);
  return h('div', { className: 'vk-error-section' },
    h('h2', { className: 'vk-error-heading' }, '\u26D4' + type + ' Solution Error'),
    h('p', { className: 'vk-error-line' }, textWithBreaks(errorLineText(settingText(report?.ErrorMessage)))),
    messagesTable(report));
}

// kind: { id, title, hints(report), result(ctx) → nodes, charts(ctx) → nodes,
//   settings(ctx) → [name, value] rows, defaultsFirst, sourceSection(ctx, node) }
export function renderReport(report, kind) {
  destroyDetachedCharts();
  forgetDetachedHolders();
  const panel = document.getElementById('reportPanel');
  const ctx = createContext(report, kind.hints ? kind.hints(report) : report?.Hints);
  const root = h('div', { className: 'vk-report vk-report-' + kind.id });

  if (ctx.showHeader) root.append(reportHeader(kind.title));
  if (Number(report?.ErrorsCount) > 0 && !kind.ownErrorSection) root.append(errorSection(report));
  else root.append(...(kind.result?.(ctx) ?? []));
  root.append(...(kind.charts?.(ctx) ?? []).filter(Boolean));

  if (ctx.showSettings) {
    const rows = settingsRows(ctx, kind.settings?.(ctx) ?? [], kind.defaultsFirst);
    root.append(section('Settings and Hints', settingsTable(rows)));
    const messages = messagesTable(report);
    if (messages) root.append(section('Messages', messages));
  }
  if (ctx.showSource && typeof report?.Source === 'string') {
    const source = highlightedSource(report.Source);
    root.append(kind.sourceSection ? kind.sourceSection(ctx, source) : section('Source', source));
  }
  holdTables(root);
  panel.append(root);
  for (const step of ctx.later) step();
  return root;
}

// A holder that scrolls takes the focus, so that the keyboard can scroll it
// too; one whose table fits stays out of the tab order.
function markScrolling(holder) {
  if (holder.scrollWidth > holder.clientWidth + 1) holder.tabIndex = 0;
  else holder.removeAttribute('tabindex');
}

const holderWatch = typeof ResizeObserver === 'function'
  ? new ResizeObserver((entries) => {
    for (const entry of entries) {
      const holder = entry.target.closest('.vk-table-holder');
      if (holder) markScrolling(holder);
    }
  })
  : null;

// Every table sits in a holder that scrolls it sideways when it is wider than
// the pane, so that its cells never need to break a number to fit.
function holdTables(root) {
  for (const built of root.querySelectorAll('table.vk-table:not(.vk-virtual-table)')) {
    if (built.parentElement?.classList.contains('vk-table-holder')) continue;
    const holder = h('div', { className: 'vk-table-holder' });
    built.replaceWith(holder);
    holder.appendChild(built);
  }
  if (!holderWatch) return;
  for (const holder of root.querySelectorAll('.vk-table-holder')) {
    for (const target of [holder, holder.querySelector('table')]) {
      if (!target) continue;
      holderWatch.observe(target);
      watched.add(target);
    }
  }
}

// Elements of reports no longer shown are let go.
const watched = new Set();
function forgetDetachedHolders() {
  for (const target of watched) {
    if (target.isConnected) continue;
    holderWatch.unobserve(target);
    watched.delete(target);
  }
}
