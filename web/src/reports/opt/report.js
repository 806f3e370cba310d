// The optimisation reports: the solution against its bounds, the fit grading,
// the convergence history and the constraint values. One layout serves the
// GR/AL engines and the multiplier engine, which differ in a few places.
import { COLORS, baseOptions, chartBox, extent, lineDataset, linearAxis, sampleCloud } from '../common/charts.js';
import { h, section, table, textWithBreaks } from '../common/dom.js';
import { NO_VALUE, STATISTICS_DIGITS, cellFrmt, reportNumber, vkFrmt } from '../common/format.js';
import { chartsAllowed } from '../common/frame.js';
import { errorLineText, messagesTable } from '../common/messages.js';
import { virtualTable } from '../common/virtualTable.js';

export const BOUND_TOUCH = 1e-12;
export const EQUALITY_LIMIT = 1e-6;

const num = (v) => {
  const x = reportNumber(v);
  return x === null ? NaN : x;
};
const list = (v) => (Array.isArray(v) ? v : []);

export function methodName(subType) {
  return String(subType ?? '').replace(/^opt_/, '').toLowerCase();
}

export function headingText(report) {
  return (String(report?.LSQ).toUpperCase() === 'Y' ? 'Least-Squares ' : '') + 'Constrained Nonlinear Optimization';
}

export function boundTouches(bound, optimum) {
  const b = num(bound);
  const x = num(optimum);
  return Number.isFinite(b) && Number.isFinite(x) && Math.abs(b - x) <= BOUND_TOUCH;
}

// Infinite bounds: left empty, or written as infinities where the engine
// works with them.
export function boundText(bound, digits, showInfinite) {
  const b = num(bound);
  if (b === Infinity || b === -Infinity) return showInfinite ? (b > 0 ? '+\u221E' : '-\u221E') : '';
  return cellFrmt(bound, digits);
}

export const equalityIsOff = (h) => !(Math.abs(num(h)) <= EQUALITY_LIMIT);

function scoreBar(score) {
  const s = num(score);
  if (!Number.isFinite(s)) return '';
  const clamped = Math.max(0, Math.min(10, s));
  const bar = h('span', { className: 'vk-score-bar' }, h('span', { className: 'vk-score-fill' }));
  bar.firstChild.style.width = clamped * 10 + '%';
  return h('span', { className: 'vk-score' }, bar, ' ' + vkFrmt(s, 3) + '/10');
}

function variablesTable(ctx, outputs, inputs, showInfinite) {
  const names = list(inputs.decision_vars).map(String);
  const xopt = list(outputs.Xopt);
  const converged = outputs.Converged === true || String(outputs.Converged).toLowerCase() === 'true';
  const analysis = outputs.FitAnalysis ?? {};
  const scoreOf = new Map(list(analysis.ParamNames).map((n, i) => [String(n), list(analysis.ParamScores)[i]]));
  const rows = names.map((name, i) => {
    const lower = list(inputs.LowerBounds)[i];
    const upper = list(inputs.UpperBounds)[i];
    const bound = (value) => ({
      content: boundText(value, 4, showInfinite),
      className: boundTouches(value, xopt[i]) ? 'vk-bad' : undefined,
      title: boundTouches(value, xopt[i]) ? 'The optimum lies on this bound' : undefined,
    });
    return [
      name,
      cellFrmt(list(inputs.InitialGuess)[i], 4),
      bound(lower),
      bound(upper),
      {
        content: cellFrmt(xopt[i], ctx.digits),
        className: converged ? 'vk-good-value' : 'vk-bad',
        title: converged ? undefined : 'Not converged',
      },
      { content: scoreBar(scoreOf.get(name)) },
    ];
  });
  return table(['Variable', 'Initial', 'Lower', 'Upper', 'Optimal', 'Fit Quality'], rows, 'vk-table vk-results vk-variables');
}

function explicitTable(ctx, outputs) {
  const values = outputs.ExplicitValues;
  if (!values || typeof values !== 'object' || Object.keys(values).length === 0) return null;
  return table(['Variable', 'Value'], Object.entries(values).map(([n, v]) => [n, cellFrmt(v, ctx.digits)]),
    'vk-table vk-results vk-explicit');
}

const pick = (object, ...keys) => {
  for (const key of keys) if (object && object[key] !== undefined) return object[key];
  return undefined;
};

// The report has no eigenvalues when no direction is left free (every
// variable held by active constraints and bounds); its condition number of
// 1 then describes nothing, so the line says so instead of a table. Other
// reports without eigenvalues leave that column out.
export const NO_FREE_DIRECTION = 'No free direction: the active constraints and bounds fix every variable, '
  + 'so there is no condition number and no eigenvalue.';

function conditioning(analysis) {
  const eigenvalues = list(analysis.Eigenvalues);
  if (eigenvalues.length === 0 && Number(analysis.ReducedDimension) === 0) {
    return h('p', { className: 'vk-note vk-no-free-direction' }, NO_FREE_DIRECTION);
  }
  const headers = ['Condition number'];
  const cells = [cellFrmt(analysis.ConditionNumber, STATISTICS_DIGITS)];
  if (eigenvalues.length > 0) {
    headers.push('Eigenvalues');
    cells.push(eigenvalues.map((e) => cellFrmt(e, STATISTICS_DIGITS)).join(', '));
  }
  return table(headers, [cells], 'vk-table vk-conditioning');
}

function fitDetails(ctx, report, outputs) {
  const nodes = [];
  if (String(report.LSQ).toUpperCase() === 'Y') {
    const s = outputs.Statistics ?? {};
    nodes.push(table(['R\u00B2', 'R\u00B2adj', 'SSE', 'RMSE', '\u03C3\u00B2', 'DOF'], [[
      cellFrmt(pick(s, 'R2'), STATISTICS_DIGITS), cellFrmt(pick(s, 'R2adj', 'AdjustedR2'), STATISTICS_DIGITS),
      cellFrmt(pick(s, 'SSE'), STATISTICS_DIGITS), cellFrmt(pick(s, 'RMSE'), STATISTICS_DIGITS),
      cellFrmt(pick(s, 'Sigma2', 'σ2'), STATISTICS_DIGITS), cellFrmt(pick(s, 'DOF'), STATISTICS_DIGITS),
    ]], 'vk-table vk-statistics'));
    const errors = list(pick(s, 'ParamStdErr', 'StdErr'));
    // Each interval as [lower, upper].
    const widths = list(s.ParamCI).map((ci) => (Array.isArray(ci) ? num(ci[1]) - num(ci[0]) : NaN));
    if (errors.length > 0) {
      const names = list(report.Inputs?.decision_vars).map(String);
      nodes.push(h('h4', null, 'Parameter Uncertainty and 95% Confidence Intervals'),
        table(['Variable', 'Value', 'Std. Error', '95% interval width'], names.map((n, i) => [
          n, cellFrmt(list(outputs.Xopt)[i], ctx.digits), cellFrmt(errors[i], STATISTICS_DIGITS),
          cellFrmt(widths[i], STATISTICS_DIGITS),
        ]), 'vk-table vk-uncertainty'));
    }
  }
  const a = outputs.FitAnalysis;
  if (a && typeof a === 'object') {
    nodes.push(h('p', { className: 'vk-fit-overall' }, 'Overall: ', scoreBar(a.OverallScore), ' ', String(a.OverallText ?? '')));
    if (a.OverallMessage) nodes.push(h('p', { className: 'vk-note' }, textWithBreaks(String(a.OverallMessage))));
    nodes.push(conditioning(a));
    const names = list(a.ParamNames);
    if (names.length > 0) {
      nodes.push(table(['Parameter', 'Score', 'Message'], names.map((n, i) => [
        String(n), { content: scoreBar(list(a.ParamScores)[i]) }, String(list(a.ParamMessages)[i] ?? ''),
      ]), 'vk-table vk-param-scores'));
    }
  }
  return nodes.length ? section('Fit Quality Details', ...nodes) : null;
}

function historyChart(ctx, title, values, legend) {
  const points = list(values).map((v, i) => ({ x: i + 1, y: num(v) })).filter((p) => Number.isFinite(p.y));
  if (points.length === 0) return null;
  return h('div', { className: 'vk-history' }, chartBox(ctx.later, ctx.chartSize, {
    type: 'scatter',
    data: { datasets: [lineDataset(title, points, COLORS.blue)] },
    options: baseOptions(title, { scales: { x: linearAxis('Iteration'), y: linearAxis('') } }),
  }), h('p', { className: 'vk-note' }, legend));
}

const TRACE_LEGENDS = [
  [['F', 'Fx', 'Objective'], 'Objective', 'The objective at each recorded iteration.'],
  [['PgNorm', 'PGNorm', 'ProjectedGradNorm'], 'Projected gradient', 'Size of the projected gradient; near 0 at a solution.'],
  [['Step', 'StepSize'], 'Step', 'Length of the step taken.'],
  [['Alpha', 'LineSearch'], 'Line search', 'Fraction of the full step the line search accepted.'],
  [['Feas', 'Feasibility', 'FeasibilityNorm'], 'Feasibility', 'Size of the constraint violation.'],
  [['ActiveIneq', 'ActiveInequalities'], 'Active inequalities', 'Inequalities held at their limit.'],
];

const VERBOSE_LEGENDS = [
  ['FXNEW', 'Objective', 'The objective after each outer iteration.'],
  ['gnorm', 'Gradient norm', 'Size of the gradient of the augmented Lagrangian.'],
  ['CNORM', 'Constraint norm', 'Size of the constraint values.'],
  ['MCONS', 'Largest violation', 'The largest constraint violation.'],
  ['DELFX', 'Change of the augmented Lagrangian', 'How much the augmented Lagrangian changed.'],
  ['DELOBJ', 'Change of the objective', 'How much the objective changed.'],
];

function convergenceCharts(ctx, outputs, multipliers) {
  if (!chartsAllowed(ctx)) return null;
  const charts = [];
  if (multipliers) {
    const stats = outputs.VerboseStats;
    if (!stats || !VERBOSE_LEGENDS.every(([key]) => Array.isArray(stats[key]))) return null;
    for (const [key, title, legend] of VERBOSE_LEGENDS) charts.push(historyChart(ctx, title, stats[key], legend));
  } else {
    const trace = outputs.Trace;
    if (!trace || typeof trace !== 'object') return null;
    for (const [keys, title, legend] of TRACE_LEGENDS) {
      const values = pick(trace, ...keys);
      if (Array.isArray(values)) charts.push(historyChart(ctx, title, values, legend));
    }
  }
  const drawn = charts.filter(Boolean);
  return drawn.length ? section('Convergence Analysis', h('div', { className: 'vk-chart-boxes' }, drawn)) : null;
}

// The fit's own table: observed and calculated columns, found by name.
export function dataFitColumns(dataFit) {
  const headers = list(dataFit?.extendedUserTableHeaders).map(String);
  const rows = list(dataFit?.extendedUserTableValues).filter(Array.isArray);
  const observedAt = headers.findIndex((name) => name.endsWith(' obs'));
  const calculatedAt = headers.findIndex((name) => name.endsWith(' calc'));
  return {
    headers,
    rows,
    observed: observedAt < 0 ? [] : rows.map((r) => num(r[observedAt])),
    calculated: calculatedAt < 0 ? [] : rows.map((r) => num(r[calculatedAt])),
  };
}

function leastSquaresSections(ctx, report, outputs) {
  if (String(report.LSQ).toUpperCase() !== 'Y' || !outputs.DataFit) return [];
  const fit = dataFitColumns(outputs.DataFit);
  const nodes = [];
  if (chartsAllowed(ctx) && fit.observed.length > 0 && fit.calculated.length > 0) {
    const points = fit.observed.map((x, i) => ({ x, y: fit.calculated[i] })).filter((p) => Number.isFinite(p.x) && Number.isFinite(p.y));
    const residuals = fit.observed.map((o, i) => ({ x: i + 1, y: o - fit.calculated[i] })).filter((p) => Number.isFinite(p.y));
    const range = extent(points.flatMap((p) => [p.x, p.y]));
    if (range !== null) {
      const { lo, hi } = range;
      const chart = (title, datasets, xTitle, yTitle) => chartBox(ctx.later, ctx.chartSize, {
        type: 'scatter', data: { datasets }, options: baseOptions(title, { scales: { x: linearAxis(xTitle), y: linearAxis(yTitle) } }),
      });
      nodes.push(section('Model Fit and Residual Analysis Plots', h('div', { className: 'vk-chart-boxes' },
        chart('Observed vs. Calculated', [
          lineDataset('Calculated', sampleCloud(points), COLORS.blue, { dots: true }),
          lineDataset('Identity', [{ x: lo, y: lo }, { x: hi, y: hi }], COLORS.red, { width: 1 }),
        ], 'Observed', 'Calculated'),
        chart('Residuals', [
          lineDataset('Residual', sampleCloud(residuals), COLORS.blue, { dots: true }),
          lineDataset('0', [{ x: 1, y: 0 }, { x: Math.max(1, residuals.length), y: 0 }], COLORS.red, { width: 1 }),
        ], 'Data point', 'Residual'))));
    }
  }
  if (fit.rows.length > 0) {
    // As long as the data: only the rows in view are put into the page.
    nodes.push(section('Observed vs. Calculated Data', virtualTable(fit.headers,
      fit.rows.map((row) => row.map((v) => (typeof v === 'number' ? cellFrmt(v, ctx.digits) : v === 'NaN' ? NO_VALUE : String(v ?? '')))),
      { className: 'vk-table vk-data-fit', label: 'Observed vs. calculated data' })));
  }
  return nodes;
}

// The e of a text "-(e)" whose outer parentheses enclose all of e, or null.
function negatedInner(text) {
  if (!text.startsWith('-(') || !text.endsWith(')')) return null;
  let depth = 0;
  for (let i = 1; i < text.length; i++) {
    if (text[i] === '(') depth++;
    else if (text[i] === ')' && --depth === 0) return i === text.length - 1 ? text.slice(2, -1) : null;
  }
  return null;
}

// An inequality as the program wrote it. The multiplier engine keeps the
// program's "e > 0"; the GR and AL engines carry it as c(x) = -(e) with
// c(x) <= 0, which, shown under "> 0", would read as the opposite constraint.
// A text of another shape is shown with the relation it holds for.
export function inequalityRow(expression, index, multipliers) {
  const text = String(expression);
  const name = 'g' + (index + 1) + '(x)';
  if (multipliers) return [name + ' > 0', text];
  const inner = negatedInner(text);
  return inner === null ? [name + ' \u2264 0', text] : [name + ' > 0', inner];
}

function expressions(inputs, multipliers) {
  const rows = [['Objective', String(inputs.ObjectiveExpression ?? '')]];
  list(inputs.EqualityExpressions).forEach((e, i) => rows.push(['h' + (i + 1) + '(x) = 0', String(e)]));
  list(inputs.InequalityExpressions).forEach((e, i) => rows.push(inequalityRow(e, i, multipliers)));
  return section('Objective & Constraint Expressions', table(['Kind', 'Expression'], rows, 'vk-table vk-expressions'));
}

// Rows whose member the report does not have (the multiplier engine counts
// no inner iterations; the AL engine writes no KKT estimate) are left out
// rather than shown blank or "Unknown".
function diagnostics(report, outputs, multipliers) {
  const inputs = report.Inputs ?? {};
  const counts = inputs.Constraints ?? report.Constraints ?? {};
  const ev = outputs.Evaluations ?? {};
  const statistic = (value) => (value === undefined || value === null ? value : cellFrmt(value, STATISTICS_DIGITS));
  const rows = [
    ['Equality constraints', counts.Equalities],
    ['Inequality constraints', counts.Inequalities],
  ];
  if (multipliers) {
    rows.push(
      ['Final gradient norm', statistic(list(outputs.VerboseStats?.gnorm).at(-1))],
      ['Largest constraint violation', statistic(list(outputs.VerboseStats?.MCONS).at(-1))],
      ['Algorithm', 'Method of multipliers with a quasi-Newton inner solver'],
      ['Outer iterations', outputs.Iterations],
      ['Inner iterations', outputs.InnerIterations],
    );
  } else {
    rows.push(
      ['Projected gradient', statistic(outputs.ProjectedGradNorm)],
      ['Feasibility', statistic(outputs.FeasibilityNorm)],
      ['Active inequalities', outputs.ActiveInequalities],
      ['Last step', statistic(outputs.LastStepSize)],
      ['KKT stationarity', statistic(outputs.KKT?.Stationarity)],
      ['Iterations', outputs.Iterations],
      ['Gradient evaluations', ev.Grad],
      ['Jacobian evaluations', ev.Jacobian],
      ['Function evaluations', ev.Func],
    );
  }
  const shown = rows.filter(([, v]) => v !== undefined && v !== null).map(([n, v]) => [n, String(v)]);
  return section('Convergence Diagnostics', table(['Quantity', 'Value'], shown, 'vk-table vk-diagnostics'));
}

function constraintValues(ctx, report, outputs) {
  const inputs = report.Inputs ?? {};
  const rows = [['f(x*)', cellFrmt(outputs.Fopt, ctx.digits)]];
  list(outputs.H_final).forEach((v, i) => rows.push([
    'h' + (i + 1) + '(x*) = ' + String(list(inputs.EqualityExpressions)[i] ?? ''),
    {
      content: cellFrmt(v, 4),
      className: equalityIsOff(v) ? 'vk-bad' : undefined,
      title: equalityIsOff(v) ? 'Larger than 1e-6: the equality is not met' : undefined,
    },
  ]));
  list(outputs.G_final).forEach((v, i) => rows.push([
    'g' + (i + 1) + '(x*) = ' + String(list(inputs.InequalityExpressions)[i] ?? ''), cellFrmt(v, 4),
  ]));
  return section('Constraint Values at Solution', table(['Quantity', 'Value'], rows, 'vk-table vk-constraint-values'));
}

export function optimisationKind(multipliers) {
  return {
    id: multipliers ? 'optba' : 'optgrg',
    title: multipliers ? 'Nonlinear Programming (Method of Multipliers)' : 'Nonlinear Programming (GR and AL)',
    hints: (report) => report?.Inputs?.Hints,
    ownErrorSection: true,
    result(ctx) {
      const report = ctx.report;
      const outputs = report.Outputs ?? {};
      const inputs = report.Inputs ?? {};
      const converged = outputs.Converged === true || String(outputs.Converged).toLowerCase() === 'true';
      const heading = h('h2', { className: 'vk-result-heading' }, headingText(report), ' ',
        h('small', { className: 'vk-method' }, '(' + methodName(report.ProgSubType) + ')'),
        multipliers ? h('small', { className: 'vk-status' },
          ' ' + String(outputs.ConvergenceStatus ?? '') + ', error code ' + String(outputs.ErrorCode ?? '')) : null);
      const nodes = [heading];
      if (Number(report.ErrorsCount) > 0) {
        nodes.push(h('p', { className: 'vk-error-line' }, textWithBreaks(errorLineText(report.ErrorMessage))));
        nodes.push(messagesTable(report));
      }
      if (outputs.Fopt !== undefined) {
        nodes.push(h('p', { className: 'vk-objective' },
          'minF* = ' + vkFrmt(outputs.Fopt, 4) + ' after ' + String(outputs.Iterations ?? '') + ' iterations.'));
      }
      if (outputs.Converged !== undefined) {
        nodes.push(h('p', { className: converged ? 'vk-converged' : 'vk-error-line' },
          'Converged: ' + (converged ? 'Yes' : 'No') + (outputs.Reason ? ' \u2014 ' + String(outputs.Reason) : '')));
      }
      if (Array.isArray(inputs.decision_vars)) nodes.push(variablesTable(ctx, outputs, inputs, multipliers));
      nodes.push(explicitTable(ctx, outputs), fitDetails(ctx, report, outputs));
      return nodes.filter(Boolean);
    },
    charts(ctx) {
      const report = ctx.report;
      const outputs = report.Outputs ?? {};
      const nodes = [convergenceCharts(ctx, outputs, multipliers), ...leastSquaresSections(ctx, report, outputs),
        expressions(report.Inputs ?? {}, multipliers),
        diagnostics(report, outputs, multipliers)];
      if (multipliers) nodes.push(constraintValues(ctx, report, outputs));
      return nodes.filter(Boolean);
    },
    settings: (ctx) => [['Version', ctx.report.VKVer]],
  };
}
