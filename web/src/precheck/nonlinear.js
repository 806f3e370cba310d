// Nonlinear equations: one root definition, a system, or the calculator form
// (explicit definitions and expressions only).
import { frag, lineRef, t } from './markup.js';
import { NAME, isNumber } from './programLines.js';
import {
  checkedNames, collectExplicit, explicitUseKnownNames, noExplicitCycle, readLines, reportUnknown, runChecks,
} from './common.js';
import { nameList } from './report.js';

const GUESS = new RegExp(`^(${NAME})\\s*(?:\\(\\s*0\\s*\\)\\s*=|\\|)(.*)$`);
const BOUND = new RegExp(`^(${NAME})\\s*\\(\\s*(min|max)\\s*\\)\\s*=(.*)$`, 'i');
const CONSTRAINT = /^(.*?)\s*(>=|=>|>)\s*0$/;
const TRAILING_ZERO = /=\s*0\s*$/;

export function checkNonlinear(ctx, form) {
  const state = {
    calculator: form === 'nle0',
    constrained: ctx.program.hints.get('nle_solution_method_index') === '3',
    roots: new Map(),
    explicitLines: [],
    guesses: new Map(),
    bounds: { min: new Map(), max: new Map() },
    expressions: [],
  };
  readLines(ctx, state, LINE_READERS);
  runChecks(ctx, state, CHECKS);
}

// ---- the lines, each read by the first reader that takes it

const LINE_READERS = [
  { match: (line) => line.kind === 'nle', read: readRoot },
  { match: (line) => line.kind === 'explicit', read: (ctx, s, line) => s.explicitLines.push(line) },
  { match: (line) => BOUND.exec(line.text), read: readBound },
  { match: guessOf, read: readGuess },
  { match: () => true, read: (ctx, s, line) => s.expressions.push(line) },
];

// A line such as x(0) = 0:1 is no guess; it is read as an expression.
function guessOf(line) {
  const match = GUESS.exec(line.text);
  return match && !match[2].includes(':') ? match : null;
}

function readRoot(ctx, s, line) {
  const { findings } = ctx;
  if (s.roots.has(line.name)) {
    findings.error(t`The nonlinear variable ${line.name} is defined more than once on ${lineRef(line.n)}.`, line.n);
    return;
  }
  let rhs = line.rhs;
  if (TRAILING_ZERO.test(rhs)) {
    findings.error(t`The root definition on ${lineRef(line.n)} should not end with [[= 0]]. Remove the trailing [[= 0]] part.`,
      line.n);
    rhs = rhs.replace(TRAILING_ZERO, '');
  }
  const names = checkedNames(ctx, rhs, t`root definition of ${line.name} on ${lineRef(line.n)}`, line.n);
  s.roots.set(line.name, { n: line.n, names: names ?? [] });
}

function readBound(ctx, s, line, [, name, side, text]) {
  const { findings } = ctx;
  const which = side.toLowerCase();
  const value = text.trim();
  if (!isNumber(value)) {
    findings.error(t`The boundary on ${lineRef(line.n)} must be a number, not ${value}.`, line.n);
  } else if (s.bounds[which].has(name)) {
    findings.error(t`The ${which} boundary of ${name} is given more than once on ${lineRef(line.n)}.`, line.n);
  } else {
    s.bounds[which].set(name, { n: line.n, value: Number(value) });
  }
}

function readGuess(ctx, s, line, [, name, text]) {
  const { findings } = ctx;
  let value = text.trim();
  const constraint = CONSTRAINT.exec(value);
  if (constraint) {
    value = constraint[1].trim();
    if (!s.constrained) {
      findings.error(t`The initial guess on ${lineRef(line.n)} uses constraints, but the selected NLE solution method is not constrained. `
        .concat(t`Add the hint [[#@ NLE_SOLUTION_METHOD_INDEX = 3]] or remove the constraint.`), line.n);
    }
  }
  if (!isNumber(value)) {
    findings.error(t`The initial guess on ${lineRef(line.n)} must be a number, not ${value}.`, line.n);
  } else if (s.guesses.has(name)) {
    findings.error(t`The nonlinear variable ${name} has more than one initial guess, on ${lineRef(line.n)}.`, line.n);
  } else {
    s.guesses.set(name, { n: line.n });
  }
}

// ---- the checks once the lines are read, in the order of their messages

const CHECKS = [
  collectExplicitDefinitions,
  explicitNotAlsoNonlinear,
  noExplicitCycle,
  expressionsOnlyInCalculator,
  rootsUseKnownNames,
  explicitUseKnownNames,
  guessesAndBoundsFitEquations,
  describeNonlinear,
];

function collectExplicitDefinitions(ctx, s) {
  s.explicit = collectExplicit(ctx, s.explicitLines, t`explicit expression`);
  s.known = new Set([...s.roots.keys(), ...s.explicit.keys()]);
}

function explicitNotAlsoNonlinear({ findings }, s) {
  for (const [name, def] of s.explicit) {
    if (s.roots.has(name)) {
      findings.error(t`The variable ${name} is defined both as an explicit variable on ${lineRef(def.n)} `
        .concat(t`and as a nonlinear variable on ${lineRef(s.roots.get(name).n)}.`), def.n);
    }
  }
}

function rootsUseKnownNames(ctx, s) {
  for (const [, def] of s.roots) reportUnknown(ctx, def.names, s.known, def.n);
}

function expressionsOnlyInCalculator(ctx, s) {
  for (const line of s.expressions) {
    if (!s.calculator) {
      ctx.findings.error(t`Invalid syntax on ${lineRef(line.n)}. An expression without a definition is allowed only in a program without equations.`,
        line.n);
      continue;
    }
    const names = checkedNames(ctx, line.text, t`expression on ${lineRef(line.n)}`, line.n);
    if (names) reportUnknown(ctx, names, s.known, line.n);
  }
}

// No equation takes neither; one equation is solved between its boundaries;
// a system starts from initial guesses.
function guessesAndBoundsFitEquations(ctx, s) {
  const checks = s.roots.size === 0 ? WITHOUT_EQUATION : s.roots.size === 1 ? SINGLE_EQUATION : SYSTEM;
  runChecks(ctx, s, checks);
}

// The boundaries in the order they are reported: all minimums, then all maximums.
const boundsOf = (s) => [...s.bounds.min, ...s.bounds.max];
const singleRootOf = (s) => [...s.roots][0];

const WITHOUT_EQUATION = [
  function guessesNeedEquation({ findings }, s) {
    for (const [, guess] of s.guesses) {
      findings.error(t`The initial guess on ${lineRef(guess.n)} has no nonlinear equation to solve.`, guess.n);
    }
  },
  function boundsNeedEquation({ findings }, s) {
    for (const [, bound] of boundsOf(s)) {
      findings.error(t`The boundary on ${lineRef(bound.n)} has no nonlinear equation to solve.`, bound.n);
    }
  },
];

const SINGLE_EQUATION = [
  function noGuessForSingleEquation({ findings }, s) {
    const [name] = singleRootOf(s);
    for (const [guessed, guess] of s.guesses) {
      findings.error(guessed === name
        ? t`A single nonlinear equation is solved between ${frag(name + '(min)')} and ${frag(name + '(max)')}; remove the initial guess on ${lineRef(guess.n)}.`
        : t`The initial guess on ${lineRef(guess.n)} is for ${guessed}, which has no root definition.`, guess.n);
    }
  },
  function boundsOnlyForTheRoot({ findings }, s) {
    const [name] = singleRootOf(s);
    for (const [bounded, bound] of boundsOf(s)) {
      if (bounded !== name) {
        findings.error(t`The boundary on ${lineRef(bound.n)} is for ${bounded}, which has no root definition.`, bound.n);
      }
    }
  },
  function minimumBoundGiven({ findings }, s) {
    const [name, root] = singleRootOf(s);
    if (!s.bounds.min.has(name)) {
      findings.error(t`The nonlinear variable ${name} is missing its minimum boundary, for example ${frag(name + '(min) = 0')}.`,
        root.n, { missing: true });
    }
  },
  function maximumBoundGiven({ findings }, s) {
    const [name, root] = singleRootOf(s);
    if (!s.bounds.max.has(name)) {
      findings.error(t`The nonlinear variable ${name} is missing its maximum boundary, for example ${frag(name + '(max) = 10')}.`,
        root.n, { missing: true });
    }
  },
  function boundsInOrder({ findings }, s) {
    const [name] = singleRootOf(s);
    const low = s.bounds.min.get(name);
    const high = s.bounds.max.get(name);
    if (low && high && !(high.value > low.value)) {
      findings.error(t`The boundaries of ${name} on ${lineRef(low.n)} and ${lineRef(high.n)} do not fit: `
        .concat(t`the maximum boundary must be greater than the minimum boundary.`), high.n);
    }
  },
];

const SYSTEM = [
  function noBoundsInSystem({ findings }, s) {
    for (const [, bound] of boundsOf(s)) {
      findings.error(t`A system of nonlinear equations takes initial guesses, not boundaries; replace the line on ${lineRef(bound.n)} `
        .concat(t`with an initial guess.`), bound.n);
    }
  },
  function guessesOnlyForRoots({ findings }, s) {
    for (const [guessed, guess] of s.guesses) {
      if (!s.roots.has(guessed)) {
        findings.error(t`The initial guess on ${lineRef(guess.n)} is for ${guessed}, which has no root definition.`, guess.n);
      }
    }
  },
  function everyRootGuessed({ findings }, s) {
    for (const [name, root] of s.roots) {
      if (!s.guesses.has(name)) {
        findings.error(t`No initial guess was provided for the nonlinear variable ${name}. Add a line such as ${frag(name + '(0) = 1')}.`,
          root.n);
      }
    }
  },
];

function describeNonlinear({ findings }, s) {
  findings.info('Nonlinear variables (' + s.roots.size + '): ' + nameList([...s.roots.keys()]));
  findings.info('Explicit variables (' + s.explicit.size + '): ' + nameList([...s.explicit.keys()]));
  findings.info('All known variables (' + s.known.size + '): ' + nameList([...s.known]));
}
