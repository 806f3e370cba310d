// The differential-equation report: a summary of every variable, three
// charts whose curves are grouped so that each stays readable, the data table
// (raw or interpolated) and the constant values.
import { COLORS, baseOptions } from './common/charts.js';
import { h, section, table } from './common/dom.js';
import { cellFrmt, reportNumber } from './common/format.js';
import { chartsAllowed, renderReport } from './common/frame.js';
import { findHint } from './common/hints.js';
import { curvesFromHint, groupCurves, logScales } from './deq/grouping.js';
import { MAX_ROWS, MIN_ROWS, interpolateTable } from './deq/interpolate.js';
import { virtualTable } from './common/virtualTable.js';

const DEFAULT_TABLE_ROWS = 200;
const HINT_ROWS_MIN = 10;
const HINT_ROWS_MAX = 1000;
const CONSTANTS_PER_ROW = 12;

const toNumbers = (values) => (Array.isArray(values) ? values.map((v) => {
  const x = reportNumber(v);
  return x === null ? NaN : x;
}) : []);

// The independent variable and every plotted series, in report order:
// dependent variables, then explicit ones, each only when its series is there.
export function reportSeries(report) {
  const xName = typeof report?.indep_var === 'string' ? report.indep_var : 'x';
  const variables = [];
  const add = (names, values, kind) => {
    if (!Array.isArray(names) || !values || typeof values !== 'object') return;
    for (const name of names) {
      if (typeof name === 'string' && Array.isArray(values[name])) {
        variables.push({ name, kind, values: toNumbers(values[name]), raw: values[name] });
      }
    }
  };
  add(report?.dep_vars, report?.y_dep_vals, 'dep');
  add(report?.explicit_vars, report?.y_expl_vals, 'expl');
  return { xName, x: toNumbers(report?.x_vals), rawX: Array.isArray(report?.x_vals) ? report.x_vals : [], variables };
}

// Initial, minimal, maximal and final value of one series, and the first
// value that is not a finite number (null when all are).
export function summarize(name, values, raw) {
  let min = Infinity;
  let max = -Infinity;
  let invalid = null;
  values.forEach((v, i) => {
    if (!Number.isFinite(v)) {
      if (invalid === null) invalid = raw?.[i] === undefined ? String(v) : String(raw[i]);
      return;
    }
    if (v < min) min = v;
    if (v > max) max = v;
  });
  if (values.length === 0) invalid = 'no values';
  return {
    name,
    initial: values.length ? values[0] : NaN,
    min: min === Infinity ? NaN : min,
    max: max === -Infinity ? NaN : max,
    final: values.length ? values[values.length - 1] : NaN,
    invalid,
  };
}

// The sort of the values table outlives a report: it is the reader's choice.
const summarySort = { column: -1, direction: 1 };
const SUMMARY_KEYS = ['name', 'initial', 'min', 'max', 'final'];

function sortedSummary(rows) {
  if (summarySort.column < 0) return rows;
  const key = SUMMARY_KEYS[summarySort.column];
  const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });
  return rows.map((row, index) => ({ row, index })).sort((a, b) => {
    const av = a.row[key];
    const bv = b.row[key];
    let d;
    if (key === 'name') d = collator.compare(av, bv);
    else if (Number.isNaN(av) || Number.isNaN(bv)) d = Number.isNaN(av) - Number.isNaN(bv);
    else d = av - bv;
    return summarySort.direction * d || a.index - b.index;
  }).map(({ row }) => row);
}

function summaryTable(rows, digits) {
  const holder = h('div', { className: 'vk-table-holder' });
  const headers = ['Variable', 'Initial', 'Minimal', 'Maximal', 'Final Value'];
  const draw = () => {
    const built = table(headers, sortedSummary(rows).map((row) => [
      row.name,
      cellFrmt(row.initial, digits),
      cellFrmt(row.min, digits),
      cellFrmt(row.max, digits),
      { content: cellFrmt(row.final, digits), className: 'vk-final' },
    ]), 'vk-table vk-results vk-summary');
    built.querySelectorAll('th').forEach((th, column) => {
      th.classList.add('vk-sortable');
      if (column === summarySort.column) th.append(summarySort.direction > 0 ? ' \u25B2' : ' \u25BC');
      th.addEventListener('click', () => {
        if (summarySort.column === column) summarySort.direction = -summarySort.direction;
        else Object.assign(summarySort, { column, direction: 1 });
        draw();
      });
    });
    holder.replaceChildren(built);
  };
  draw();
  return holder;
}

// ---- charts

const STYLES = [['linear', 'Linear'], ['smooth', 'Smooth'], ['dots', 'Dots']];

// Chart.js may take an x axis's range from its first and last points and
// draw monotone cubics only while x rises; a phase plot (x against another
// variable) turns back, so both hold only for data whose x never falls.
export function xIncreasing(xValues) {
  let last = -Infinity;
  for (const x of xValues) {
    if (!Number.isFinite(x)) continue;
    if (x < last) return false;
    last = x;
  }
  return true;
}

function datasetFor(variable, xValues, state, settings, color, axis, increasing) {
  const points = [];
  const ys = variable.values;
  for (let i = 0; i < ys.length && i < xValues.length; i++) {
    if (Number.isFinite(xValues[i]) && Number.isFinite(ys[i])) points.push({ x: xValues[i], y: ys[i] });
  }
  const dots = state.style === 'dots';
  const smooth = state.style === 'smooth';
  const monotone = smooth && settings.interpolate === 2 && increasing;
  return {
    label: variable.name,
    data: points,
    yAxisID: axis,
    borderColor: color,
    backgroundColor: color,
    borderWidth: settings.curveWidth,
    pointRadius: dots ? 2 : 0,
    showLine: !dots,
    tension: smooth && !monotone ? 0.4 : 0,
    cubicInterpolationMode: monotone ? 'monotone' : 'default',
  };
}

function axis(type, title, grid, position) {
  return {
    type: type ? 'logarithmic' : 'linear',
    position,
    title: { display: Boolean(title), text: title },
    grid: { display: grid },
  };
}

export function chartConfig(series, state, settings) {
  const byName = new Map(series.variables.map((v) => [v.name, v]));
  const xValues = state.x === series.xName ? series.x : byName.get(state.x)?.values ?? series.x;
  const colorOf = (name) => COLORS.palette[series.variables.findIndex((v) => v.name === name) % COLORS.palette.length];
  const increasing = xIncreasing(xValues);
  const dataset = (axisId) => (n) => datasetFor(byName.get(n), xValues, state, settings, colorOf(n), axisId, increasing);
  const datasets = [
    ...state.y.filter((n) => byName.has(n)).map(dataset('y')),
    ...state.y2.filter((n) => byName.has(n) && !state.y.includes(n)).map(dataset('y2')),
  ];
  const options = baseOptions('', {
    scales: {
      x: axis(state.logX, state.x, state.grid, 'bottom'),
      y: axis(state.logY, '', state.grid, 'left'),
      ...(datasets.some((d) => d.yAxisID === 'y2') ? { y2: axis(state.logY2, '', false, 'right') } : {}),
    },
  });
  options.responsive = true;
  // Unparsed data counts as sorted by x, whose range then comes from the ends.
  options.normalized = increasing;
  options.parsing = !increasing;
  return { type: 'scatter', data: { datasets }, options };
}

function checkboxList(names, selected, onChange) {
  return h('div', { className: 'vk-check-list' }, names.map((name) => h('label', null,
    h('input', {
      type: 'checkbox',
      value: name,
      checked: selected.includes(name),
      onchange: (event) => onChange(name, event.target.checked),
    }), ' ', name)));
}

// A box starts open with its curves drawn, or, without curves, collapsed:
// opened, it shows its settings and a line that says to pick curves there,
// and no chart (an empty grid) until some are picked.
function chartBoxElement(index, series, state, settings, size) {
  const canvas = h('canvas', { className: 'vk-chart-canvas' });
  const area = h('div', { className: 'vk-chart-area' }, canvas);
  area.style.width = size.width + 'px';
  area.style.height = size.height + 'px';
  const empty = h('p', { className: 'vk-note vk-chart-empty' },
    'No curves in this chart: pick them under Settings below.');
  let chart = null;
  const startsEmpty = state.y.length + state.y2.length === 0;
  const box = h('details', { className: 'vk-chart-box', open: !startsEmpty });
  const draw = () => {
    const curves = state.y.length + state.y2.length > 0;
    area.hidden = !curves;
    empty.hidden = curves;
    if (!curves) {
      chart?.destroy();
      chart = null;
      box.vkChart = null;
      return;
    }
    if (!box.open || typeof globalThis.Chart !== 'function') return;
    chart?.destroy();
    chart = new globalThis.Chart(canvas, chartConfig(series, state, settings));
    box.vkChart = chart;
  };
  const names = series.variables.map((v) => v.name);
  const toggle = (list) => (name, on) => {
    const at = list.indexOf(name);
    if (on && at < 0) list.push(name);
    if (!on && at >= 0) list.splice(at, 1);
    draw();
  };
  const flag = (label, key) => h('label', null, h('input', {
    type: 'checkbox', checked: state[key], dataset: { setting: key },
    onchange: (event) => { state[key] = event.target.checked; draw(); },
  }), ' ', label);
  const panel = h('details', { className: 'vk-chart-settings', open: startsEmpty },
    h('summary', null, 'Settings'),
    h('label', null, 'x variable: ', h('select', {
      dataset: { setting: 'x' },
      onchange: (event) => { state.x = event.target.value; draw(); },
    }, [series.xName, ...names].map((name) => h('option', { value: name, selected: name === state.x }, name)))),
    h('div', { className: 'vk-setting-group' }, h('div', null, 'y curves'), checkboxList(names, state.y, toggle(state.y))),
    h('div', { className: 'vk-setting-group' }, h('div', null, 'Second y axis (right)'),
      checkboxList(names, state.y2, toggle(state.y2))),
    h('div', { className: 'vk-setting-group' }, flag('Log x', 'logX'), flag('Log y', 'logY'), flag('Log second y', 'logY2'),
      flag('Grid lines', 'grid')),
    h('label', null, 'Style: ', h('select', {
      dataset: { setting: 'style' },
      onchange: (event) => { state.style = event.target.value; draw(); },
    }, STYLES.map(([value, label]) => h('option', { value, selected: value === state.style }, label)))));
  box.append(h('summary', null, 'Chart ' + (index + 1)), area, empty, panel);
  box.addEventListener('toggle', () => {
    if (box.open && chart === null) draw();
  });
  return { box, draw };
}

function chartSection(ctx, series) {
  if (!chartsAllowed(ctx)) return null;
  const settings = {
    interpolate: ctx.hint('chart_interpolate'),
    curveWidth: Math.max(0, ctx.hint('chart_curve_width')),
  };
  const allCurves = ctx.hint('chart_all_curves');
  const threshold = ctx.hint('chart_curves_stiff_grouping_percent') / 100;
  const yCurves = ctx.hint('chart_y_curves');
  const logSetting = ctx.hint('chart_log_scales');

  const ranges = new Map(series.variables.map((v) => {
    const s = summarize(v.name, v.values);
    return [v.name, { name: v.name, min: s.min, max: s.max }];
  }));
  const plotted = series.variables.map((v) => v.name);
  let groups = curvesFromHint(yCurves, plotted);
  if (groups === null) {
    const pool = series.variables.filter((v) => allCurves || v.kind === 'dep')
      .map((v) => ranges.get(v.name)).filter((r) => Number.isFinite(r.min) && Number.isFinite(r.max));
    groups = groupCurves(pool, threshold);
  }
  if (plotted.length === 0) return null;
  groups = [0, 1, 2].map((index) => groups[index] ?? []);
  const logs = logScales(logSetting, groups.map((names) => names.map((n) => ranges.get(n))));

  const boxes = groups.map((names, index) => chartBoxElement(index, series, {
    x: series.xName,
    y: names.slice(),
    y2: [],
    logX: false,
    logY: logs[index],
    logY2: false,
    style: settings.interpolate === 0 ? 'linear' : 'smooth',
    grid: true,
  }, settings, ctx.chartSize));
  ctx.later.push(() => boxes.forEach((b) => b.draw()));
  return h('div', { className: 'vk-chart-boxes' }, boxes.map((b) => b.box));
}

// ---- data table

export function tableRowsHint(hints) {
  const found = findHint(hints, 'DEQ_Intermediate_data_points');
  const match = found ? /^\s*[+-]?\d+/.exec(found.text) : null;
  const n = match ? Number.parseInt(match[0], 10) : NaN;
  return n >= HINT_ROWS_MIN && n <= HINT_ROWS_MAX ? n : null;
}

export function tableStatus(result, interpolated, records) {
  let text = interpolated
    ? 'Interpolated data presented with ' + result.x.length + ' rows from ' + records + ' raw records.'
    : 'Raw data presented with ' + records + ' records.';
  if (result.skipped.length > 0) {
    text += ' Skipped because their length differs from the x values: ' + result.skipped.join(', ') + '.';
  }
  return text;
}

// The rows the Data Table shows: the raw records as the report gives them, or
// the interpolated rows when they are asked for and possible. Each column
// comes from the same source as the x column, so a row never pairs a raw x
// with an interpolated value.
export function dataTableContent(series, interpolate, rows, digits) {
  const result = interpolateTable(series.x, series.variables.map((v) => [v.name, v.values]), rows);
  const interpolated = interpolate && result.ok;
  const columns = interpolated
    ? result.columns
    : series.variables.filter((v) => !result.skipped.includes(v.name)).map((v) => [v.name, v.raw]);
  const xs = interpolated ? result.x : series.rawX;
  const header = [series.xName, ...columns.map(([name]) => name)];
  const body = xs.map((x, i) => [cellFrmt(x, digits), ...columns.map(([, values]) => cellFrmt(values[i], digits))]);
  return {
    header,
    rows: body,
    status: tableStatus({ x: xs, skipped: result.skipped }, interpolated, series.x.length),
    refusal: interpolate && !result.ok ? 'Interpolation is not possible: ' + result.reason + '.' : '',
  };
}

function dataTableSection(ctx, series) {
  if (!ctx.hint('Report_show_data_points')) return null;
  const open = ctx.hint('Report_Show_Intermediate_data_points');
  const hinted = tableRowsHint(ctx.report.Hints);
  const state = { interpolate: hinted !== null, rows: hinted ?? DEFAULT_TABLE_ROWS };
  const records = series.x.length;
  const wrap = h('div', { className: 'vk-data-table-wrap', hidden: !open });
  const status = h('p', { className: 'vk-note vk-data-status' });
  const reason = h('p', { className: 'vk-note vk-data-refusal' });
  const copied = h('span', { className: 'vk-note vk-copy-status' });
  let current = { header: [], rows: [] };

  const draw = () => {
    current = dataTableContent(series, state.interpolate, state.rows, ctx.digits);
    reason.textContent = current.refusal;
    status.textContent = current.status;
    wrap.replaceChildren(virtualTable(current.header, current.rows, { className: 'vk-table vk-data-table' }));
  };

  const rowsInput = h('input', {
    type: 'number', min: MIN_ROWS, max: MAX_ROWS, step: 1, value: state.rows, className: 'vk-rows',
    'aria-label': 'Rows of the interpolated table',
    onchange: (event) => {
      const n = Math.trunc(Number(event.target.value));
      state.rows = Number.isFinite(n) ? Math.min(MAX_ROWS, Math.max(MIN_ROWS, n)) : DEFAULT_TABLE_ROWS;
      event.target.value = state.rows;
      if (state.interpolate) draw();
    },
  });
  const controls = h('div', { className: 'vk-data-controls' },
    h('span', { className: 'vk-record-count' }, records + ' records'),
    h('button', {
      type: 'button', className: 'vk-show-hide',
      onclick: () => { wrap.hidden = !wrap.hidden; },
    }, 'Show/Hide'),
    h('button', {
      type: 'button', className: 'vk-copy',
      onclick: async () => {
        const text = [current.header, ...current.rows].map((row) => row.join('\t')).join('\n');
        try {
          await navigator.clipboard.writeText(text);
          copied.textContent = current.rows.length + ' rows copied to the clipboard.';
        } catch (error) {
          copied.textContent = 'Copy failed: ' + (error?.message ?? error);
        }
      },
    }, 'Copy'),
    copied,
    h('label', null, h('input', {
      type: 'checkbox', className: 'vk-interpolate', checked: state.interpolate,
      onchange: (event) => { state.interpolate = event.target.checked; draw(); },
    }), ' Interpolate to '), rowsInput, ' rows');
  draw();
  return section('Data Table', controls, status, wrap, reason);
}

function constantsSection(report, digits) {
  const values = report.constant_explicit_vals;
  if (!values || typeof values !== 'object') return null;
  const entries = Object.entries(values);
  if (entries.length === 0) return null;
  const rows = [];
  for (let i = 0; i < entries.length; i += CONSTANTS_PER_ROW) {
    const chunk = entries.slice(i, i + CONSTANTS_PER_ROW);
    rows.push(h('tr', { className: 'vk-constant-names' }, chunk.map(([name]) => h('th', null, name))));
    rows.push(h('tr', { className: 'vk-constant-values' }, chunk.map(([, value]) => h('td', null, cellFrmt(value, digits)))));
  }
  return section('Constant Values', h('table', { className: 'vk-table vk-constants' }, h('tbody', null, rows)));
}

function foldedSource(ctx, source) {
  source.hidden = true;
  const copied = h('span', { className: 'vk-note vk-copy-status' });
  return section('Source', h('div', { className: 'vk-data-controls' },
    h('button', { type: 'button', className: 'vk-show-hide', onclick: () => { source.hidden = !source.hidden; } }, 'Show/Hide'),
    h('button', {
      type: 'button', className: 'vk-copy',
      onclick: async () => {
        try {
          await navigator.clipboard.writeText(String(ctx.report.Source));
          copied.textContent = 'Source copied to the clipboard.';
        } catch (error) {
          copied.textContent = 'Copy failed: ' + (error?.message ?? error);
        }
      },
    }, 'Copy'), copied), source);
}

const kind = {
  id: 'deq',
  title: 'Ordinary Differential Equations Solver',
  defaultsFirst: true,
  result(ctx) {
    const series = reportSeries(ctx.report);
    ctx.series = series;
    const rows = [summarize(series.xName, series.x, series.rawX),
      ...series.variables.map((v) => summarize(v.name, v.values, v.raw))];
    const nodes = [];
    const invalid = rows.filter((row) => row.invalid !== null);
    if (invalid.length > 0) {
      nodes.push(h('div', { className: 'vk-invalid' },
        h('h2', { className: 'vk-error-heading' }, 'Numerical Computation Error: Invalid Values Detected'),
        h('p', null, 'Invalid numbers detected in the following variables:'),
        invalid.map((row) => h('p', { className: 'vk-error-line' }, 'Variable: ' + row.name + ', Value: ' + row.invalid))));
    }
    nodes.push(section('Calculated values', summaryTable(rows, ctx.digits)));
    return nodes;
  },
  charts(ctx) {
    const series = ctx.series ?? reportSeries(ctx.report);
    if (series.x.length === 0) return [constantsSection(ctx.report, ctx.digits)];
    return [chartSection(ctx, series), dataTableSection(ctx, series), constantsSection(ctx.report, ctx.digits)];
  },
  settings: (ctx) => [['Version', ctx.report.VKVer]],
  sourceSection: foldedSource,
};

export function generateReportDEQ(report) {
  return renderReport(report, kind);
}

globalThis.generateReportDEQ = generateReportDEQ;
