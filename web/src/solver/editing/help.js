// The two Help panels: Essentials (the local addresses and the shortcuts) and
// Settings & Hints (what a program can set with "#@ name = value" lines, and
// what each setting is when the program leaves it out).
import { DISPLAY_HINTS } from '../../reports/common/hints.js';
import { SHORTCUTS } from '../keyboard.js';
import { EDITOR_KEY_ROWS } from './editorKeys.js';

// Paths from the server's root, so that the links lead to the server that
// served this page, whatever its port or name.
export const PAGES = Object.freeze([
  { label: 'Workbench', path: '/' },
  { label: 'Manual', path: '/man.html' },
  { label: 'Setup guide', path: '/setup.html' },
  { label: 'Admin page', path: '/admin.html' },
]);

const COMMAND_LABELS = Object.freeze({
  solve: 'Solve the program',
  prettyPreview: 'Pretty Preview',
  helpEssentials: 'Help: Essentials',
  rename: 'Rename the variable at the cursor',
  open: 'Open a program from the library',
  save: 'Save the program to the library',
  comment: 'Comment or uncomment the selected lines',
  previousTab: 'Previous tab',
  nextTab: 'Next tab',
});

const KEY_NAMES = Object.freeze({ ArrowLeft: 'Left', ArrowRight: 'Right' });

export function shortcutKeys(row) {
  const key = KEY_NAMES[row.key] ?? (row.key.length === 1 ? row.key.toUpperCase() : row.key);
  return [row.ctrl ? 'Ctrl' : null, row.alt ? 'Alt' : null, key].filter(Boolean).join('+');
}

// [keys, what they do], from the page's own shortcut table.
export function shortcutRows() {
  return [
    ...SHORTCUTS.map((row) => [shortcutKeys(row), COMMAND_LABELS[row.command] ?? row.command]),
    ['Esc', 'Close the topmost dialog or menu'],
    ...EDITOR_KEY_ROWS,
    ['Left, Right', 'On a program tab: the previous or next tab (Delete closes it)'],
  ];
}

// The hints the engines read, by the kind of program that reads them. A
// default that depends on the program is said in words.
export const SOLVER_HINTS = Object.freeze([
  {
    kind: 'Every program',
    hints: [
      ['comma_decimal_symbol', 'off', 'On (yes, true, 1): a "," next to a digit is the decimal point and ";" separates lists.'],
    ],
  },
  {
    kind: 'Linear equations',
    hints: [
      ['Report_fix_digits', '10', 'Reporting digits shown with the settings.'],
    ],
  },
  {
    kind: 'Nonlinear equations',
    hints: [
      ['NLE_SOLUTION_METHOD_INDEX', 'tries 1, 0, 2 (3 with constrained guesses)',
        'Method of a system: 0 Fast-Newton, 1 Safe-Newton, 2 Safe-Broyden, 3 Constrained.'],
      ['NLE_max_iter', '150', 'Iteration limit.'],
      ['NLE_eps', '1e-7', 'Relative step of the finite-difference Jacobian.'],
      ['NLE_tol_f', '1e-7', 'Tolerance on the function values.'],
      ['NLE_tol_x', '1e-7', 'Tolerance on the step.'],
      ['NLE_min_tol', '1e-7', 'Smallest tolerance.'],
      ['Report_show_header', 'off', 'Banner above the report.'],
    ],
  },
  {
    kind: 'Differential equations',
    hints: [
      ['DEQ_SOLUTION_METHOD_INDEX', 'automatic (RKF45, stiff when needed)',
        'Integrator: 0 RKF45, 1 RKF56, 2 Bulirsch-Stoer, 3 Rosenbrock (stiff), 4 semi-implicit extrapolation (stiff).'],
      ['DEQ_RKF_H', '1e-6', 'Step-size guess of methods 0 and 1.'],
      ['DEQ_RKF_TETOL', '1e-6', 'Truncation error tolerance of methods 0 and 1.'],
      ['DEQ_EPS', '1e-5', 'Accuracy of methods 2 to 4 and of the automatic integrator.'],
      ['DEQ_H1', '0.001', 'First step, as a fraction of the interval.'],
      ['DEQ_HMIN', '1e-8', 'Smallest step, as a fraction of the interval.'],
      ['DEQ_Intermediate_data_points', '50', 'Intermediate data points.'],
      ['Report_fix_digits', '10', 'Significant digits of the reported values (3 to 14; 8 outside).'],
      ['Chart_Y_Curves', 'none', 'Explicit variables to report and chart, separated by blanks or ";".'],
    ],
  },
  {
    kind: 'Nonlinear regression',
    hints: [
      ['NLR_SOLUTION_METHOD_INDEX', 'tries 1, 0, 2', 'Fitter: 0 MRQMIN, 1 L-M (Levenberg-Marquardt), 2 GaussNewton.'],
      ['NLR_maxiter', '128', 'Iteration limit of every fitter.'],
      ['NLR_miniter', '1', 'Fewest iterations before a fitter may stop.'],
      ['NLR_tol', '1e-4', 'Convergence tolerance.'],
      ['NLR_GN_InitialDamping', '1e-6', 'GaussNewton: initial damping.'],
      ['NLR_GN_DampingGrowthFactor', '10', 'GaussNewton: damping growth factor.'],
      ['NLR_GN_NumericJacFiniteDiffRelStep', '1e-7', 'GaussNewton: relative finite-difference step.'],
      ['NLR_GN_StepMode', '0', 'GaussNewton: 0 damped Gauss-Newton, other values Levenberg-Marquardt steps.'],
    ],
  },
  {
    kind: 'Optimization',
    hints: [
      ['NlpSolver', 'tries AL, GR, BA', 'Method: AL augmented Lagrangian, GR GRG, BA method of multipliers.'],
      ['Preset', 'Default (LeastSquares for fit:)',
        'AL and GR: Default, LeastSquares, TightConstraints, FeasibilityFirst, NoisyGradients, AggressiveSearch, BoundsOnly.'],
      ['MaxIters', 'AL 30, GR 2000', 'AL: outer iterations; GR: iterations.'],
      ['FeasTol', 'AL 1e-6, GR 1e-8', 'Feasibility tolerance (AL: EpsEq and EpsIneq).'],
      ['GradTol', '1e-6', 'Gradient tolerance (AL: InnerEps).'],
      ['DiffEpsScale', '1', 'Scales the finite-difference step.'],
      ['Trace', 'off', 'AL and GR: record the iteration trace.'],
      ['TraceDecimation', '10', 'AL and GR: keep every n-th trace point after the first ones.'],
      ['TraceMaxPoints', '5000', 'AL and GR: most trace points kept.'],
      ['Method', '2', 'AL: inner minimiser, 1 conjugate gradient, other values quasi-Newton.'],
      ['MaxOuter', '30', 'AL: outer iterations.'],
      ['MaxInner', '1000', 'AL: limit of the inner minimiser.'],
      ['Rho0', '1', 'AL: initial penalty weight.'],
      ['RhoGrow', '10', 'AL: penalty growth factor.'],
      ['RhoMax', '1e8', 'AL: largest penalty weight.'],
      ['EpsEq', '1e-6', 'AL: equality tolerance.'],
      ['EpsIneq', '1e-6', 'AL: inequality tolerance.'],
      ['InnerEps', '1e-6', 'AL: inner convergence tolerance.'],
      ['ImproveFactor', '0.5', 'AL: required reduction of the violation per outer iteration.'],
      ['EnableFeasibilityRestore', 'on', 'AL: feasibility restoration steps.'],
      ['FDRelStep', '1e-6', 'AL: relative finite-difference step.'],
      ['FDAbsMin', '1e-12', 'AL: smallest finite-difference step.'],
      ['MaxElapseMs', '1200', 'GR: time limit in milliseconds.'],
      ['MaxLineSearchIters', '120', 'GR: trial steps per line search.'],
      ['ActiveTol', '1e-7', 'GR: active-set tolerance of the inequalities.'],
      ['StepMin', '1e-16', 'GR: smallest step factor of the line search.'],
      ['ArmijoC1', '1e-3', 'GR: Armijo constant.'],
      ['BacktrackMult', '0.9', 'GR: line-search shrink factor.'],
      ['StepTol', '1e-6', 'GR: small-step tolerance.'],
      ['FRelTol', '1e-8', 'GR: relative change of the objective.'],
      ['SmallStepIters', '5', 'GR: small steps in a row that allow convergence.'],
      ['MeritPenalty', '10', 'GR: weight of the violation in the merit function.'],
      ['AutoScalePenalty', 'on', 'GR: carried and reported.'],
      ['PenaltyMax', '1e6', 'GR: largest penalty.'],
      ['MaxFeasRestorIters', '20', 'GR: iterations of one feasibility restoration.'],
      ['BoundPush', '1e-10', 'GR: distance kept from the bounds.'],
      ['MaxNlpIterations', '30', 'BA: outer iterations.'],
      ['MaxUnconstrainedIterations', '50', 'BA: iterations of one inner run.'],
      ['TolFunctionDecrease', '1e-7', 'BA: relative change of the penalty function or objective.'],
      ['TolConstraintViolation', '1e-7', 'BA: constraint norm.'],
      ['TolUnconstrainedTermination', '0.01', 'BA: inner termination factor.'],
      ['SymmetricFiniteDiff', 'on', 'BA: central differences from the start.'],
    ],
  },
]);

const DISPLAY_HINT_USERS = Object.freeze({
  report_fix_digits: 'all reports',
  Report_show_Source: 'all reports',
  report_show_header: 'all reports',
  Report_show_Settings: 'all reports',
  report_show_charts: 'NLE, NLES, DEQ, regressions, optimization',
  chart_size: 'NLE, NLES, DEQ, regressions, optimization',
  Report_show_data_points: 'DEQ, regressions',
  Report_Show_Intermediate_data_points: 'DEQ (data table shown open)',
  chart_interpolate: 'DEQ',
  chart_curve_width: 'DEQ',
  chart_all_curves: 'DEQ',
  chart_curves_stiff_grouping_percent: 'DEQ',
  chart_y_curves: 'DEQ',
  chart_log_scales: 'DEQ',
});

function defaultText(value) {
  if (Array.isArray(value)) return value.length === 0 ? '(empty)' : value.join(' ');
  return String(value);
}

// [name, type, default, used by] for each report hint.
export function displayHintRows() {
  return Object.entries(DISPLAY_HINTS).map(([name, { type, default: value }]) =>
    [name, type, defaultText(value), DISPLAY_HINT_USERS[name] ?? '']);
}

// ---- panels

function el(tag, className, ...children) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  node.append(...children);
  return node;
}

function table(className, head, rows) {
  const headRow = el('tr', '', ...head.map((text) => el('th', '', text)));
  const body = el('tbody', '', ...rows.map((row) => (row.group
    ? el('tr', 'vk-help-group', Object.assign(el('th', '', row.group), { colSpan: head.length }))
    : el('tr', '', ...row.map((text) => el('td', '', text))))));
  return el('table', 'vk-help-table ' + className, el('thead', '', headRow), body);
}

export function essentialsContent() {
  const links = el('ul', 'vk-help-pages', ...PAGES.map(({ label, path }) => {
    const link = el('a', '', new URL(path, document.baseURI).href);
    link.href = path;
    link.target = '_blank';
    link.rel = 'noopener';
    return el('li', '', label + ': ', link);
  }));
  return el('div', 'vk-help-body',
    el('p', '', 'Write a program in the editor and press F9 to check it and solve it; the report appears on '
      + 'the right. Programs stay in this browser: Save keeps them in the local library.'),
    el('h3', '', 'Local addresses'),
    links,
    el('h3', '', 'Keyboard shortcuts'),
    table('vk-help-keys', ['Keys', 'Action'], shortcutRows()));
}

export function settingsContent() {
  const solverRows = SOLVER_HINTS.flatMap(({ kind, hints }) => [{ group: kind }, ...hints]);
  return el('div', 'vk-help-body',
    el('p', '', 'A hint line "#@ name = value" sets an option of the solver or of the report; names are '
      + 'compared without regard to case, and the last line of a name wins.'),
    el('h3', '', 'Solver hints'),
    table('vk-help-solver', ['Hint', 'Default', 'Meaning'], solverRows),
    el('h3', '', 'Report hints'),
    table('vk-help-display', ['Hint', 'Type', 'Default', 'Used by'], displayHintRows()));
}
