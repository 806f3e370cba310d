// Ordinary differential equations: derivatives of one independent variable,
// each with its initial value, and the independent variable's range.
import { frag, lineRef, plain, t } from './markup.js';
import { NAME, isNumber } from './programLines.js';
import { checkedNames, collectExplicit, noExplicitCycle, readLines, runChecks } from './common.js';
import { nameList } from './report.js';

const INITIAL = new RegExp(`^(${NAME})\\s*(?:\\(\\s*0\\s*\\)\\s*=|\\|)\\s*([^:]*)$`);
const FINAL = new RegExp(`^(${NAME})\\s*\\(\\s*f\\s*\\)\\s*=\\s*(.*)$`, 'i');
const RANGE = new RegExp(`^(${NAME})\\s*\\|\\s*([^:]*):(.*)$`);

export function checkDifferential(ctx) {
  const state = {
    derivatives: new Map(),
    independents: new Map(),
    explicitLines: [],
    initial: new Map(),
    final: new Map(),
    used: new Set(),
  };
  readLines(ctx, state, LINE_READERS);
  runChecks(ctx, state, CHECKS);
}

// ---- the lines, each read by the first reader that takes it

const LINE_READERS = [
  { match: (line) => line.kind === 'deq1' || line.kind === 'deq2', read: readDerivative },
  { match: (line) => line.kind === 'explicit', read: (ctx, s, line) => s.explicitLines.push(line) },
  {
    match: (line) => RANGE.exec(line.text),
    read: (ctx, s, line, [, name, from, to]) => {
      setValue(ctx, s.initial, name, from, line.n, 'initial value');
      setValue(ctx, s.final, name, to, line.n, 'final value');
    },
  },
  {
    match: (line) => FINAL.exec(line.text),
    read: (ctx, s, line, [, name, value]) => setValue(ctx, s.final, name, value, line.n, 'final value'),
  },
  {
    match: (line) => INITIAL.exec(line.text),
    read: (ctx, s, line, [, name, value]) => setValue(ctx, s.initial, name, value, line.n, 'initial value'),
  },
  { match: () => true, read: refuseLine },
];

function readDerivative(ctx, s, line) {
  if (s.derivatives.has(line.name)) {
    ctx.findings.error(t`The derivative of ${line.name} is defined more than once on ${lineRef(line.n)}.`, line.n);
    return;
  }
  const names = checkedNames(ctx, line.rhs, t`derivative of ${line.name} on ${lineRef(line.n)}`, line.n);
  s.derivatives.set(line.name, { n: line.n, names: names ?? [] });
  if (line.kind === 'deq1') {
    if (!s.independents.has(line.independent)) s.independents.set(line.independent, line.n);
    s.used.add(line.independent);
  }
}

function refuseLine({ findings }, s, line) {
  findings.error(t`Invalid syntax on ${lineRef(line.n)}. `
    .concat(t`Use differential-equation format, explicit assignment format, or initial/final value format.`), line.n);
}

function setValue({ findings }, map, name, value, n, what) {
  if (!isNumber(value)) {
    findings.error(t`The ${plain(what)} on ${lineRef(n)} must be a number, not ${value.trim() || ' '}.`, n);
  } else if (map.has(name)) {
    findings.error(t`Duplicate ${plain(what)} for ${name} on ${lineRef(n)}.`, n);
  } else {
    map.set(name, { n, value: Number(value) });
  }
}

// ---- the checks once the lines are read, in the order of their messages

const CHECKS = [
  collectExplicitDefinitions,
  noExplicitCycle,
  oneIndependentVariable,
  findIndependentVariable,
  finalValueOnlyForIndependent,
  everyDerivativeHasInitialValue,
  independentVariableComplete,
  notBothExplicitAndDifferential,
  everyNameKnown,
  everyNameAccountedFor,
  describeDifferential,
];

function collectExplicitDefinitions(ctx, s) {
  s.explicit = collectExplicit(ctx, s.explicitLines, t`explicit expression`);
}

function oneIndependentVariable({ findings }, s) {
  if (s.independents.size <= 1) return;
  const [[first], ...others] = [...s.independents];
  for (const [other, n] of others) {
    findings.error(t`All derivatives must use one independent variable: ${lineRef(n)} uses ${other}, `
      .concat(t`but an earlier line uses ${first}.`), n);
  }
}

// Derivatives written as y' name no independent variable; the final value
// does.
function findIndependentVariable(ctx, s) {
  const candidates = s.independents.size > 0 ? [...s.independents.keys()]
    : [...s.final.keys()].filter((name) => !s.derivatives.has(name));
  s.independent = candidates[0] ?? null;
}

function finalValueOnlyForIndependent({ findings }, s) {
  for (const [name, value] of s.final) {
    if (name !== s.independent) {
      findings.error(t`A final value is given for ${name} on ${lineRef(value.n)}, but only the independent variable takes one.`,
        value.n);
    }
  }
}

function everyDerivativeHasInitialValue({ findings }, s) {
  for (const [name, derivative] of s.derivatives) {
    if (!s.initial.has(name)) {
      findings.error(t`Differential variable ${name} is missing an initial value. `
        .concat(t`Use ${frag(name + '(0) = 1')} or ${frag(name + '|1')}.`), derivative.n);
    }
  }
}

function independentVariableComplete(ctx, s) {
  if (s.independent === null) {
    ctx.findings.error(t`The independent variable is missing: give its initial and final values, for example [[t(0) = 0]] and [[t(f) = 1]].`,
      null, { missing: true });
    return;
  }
  runChecks(ctx, s, INDEPENDENT_VARIABLE);
}

const INDEPENDENT_VARIABLE = [
  function independentIsNothingElse({ findings }, s) {
    const other = s.derivatives.get(s.independent) ?? s.explicit.get(s.independent);
    if (other) {
      findings.error(t`The independent variable ${s.independent} cannot also be an explicit or a differential variable.`, other.n);
    }
  },
  function independentHasInitialValue({ findings }, s) {
    if (!s.initial.has(s.independent)) {
      findings.error(t`The independent variable ${s.independent} is missing an initial value.`, null, { missing: true });
    }
  },
  function independentHasFinalValue({ findings }, s) {
    if (!s.final.has(s.independent)) {
      findings.error(t`The independent variable ${s.independent} is missing a final value.`, null, { missing: true });
    }
  },
  function finalAboveInitialValue({ findings }, s) {
    const start = s.initial.get(s.independent);
    const end = s.final.get(s.independent);
    if (start && end && !(end.value > start.value)) {
      findings.error(t`The final value of ${s.independent} on ${lineRef(end.n)} must be greater than its initial value.`, end.n);
    }
  },
];

function notBothExplicitAndDifferential({ findings }, s) {
  for (const [name, def] of s.explicit) {
    if (s.derivatives.has(name)) {
      findings.error(t`The variable ${name} on ${lineRef(def.n)} is both an explicit and a differential variable.`, def.n);
    }
  }
}

function everyNameKnown({ findings }, s) {
  s.known = new Set([...s.derivatives.keys(), ...s.explicit.keys()]);
  if (s.independent !== null) s.known.add(s.independent);
  for (const def of [...s.derivatives.values(), ...s.explicit.values()]) {
    for (const name of def.names) {
      s.used.add(name);
      if (!s.known.has(name)) findings.error(t`Unknown variable ${name} on ${lineRef(def.n)}.`, def.n);
    }
  }
}

// Only asked when nothing else is wrong, as the other messages say more.
function everyNameAccountedFor({ findings }, s) {
  if (findings.errorCount !== 0) return;
  const all = new Set([...s.used, ...s.derivatives.keys(), ...s.explicit.keys(), ...s.initial.keys(), ...s.final.keys()]);
  const expected = s.derivatives.size + s.explicit.size + 1;
  if (all.size !== expected) {
    findings.error(t`When solving differential equations, Varkolin expects all variables to be properly accounted for. `
      .concat(t`The program names ${plain(all.size)} variables (${[...all].join(', ')}), but ${plain(s.derivatives.size)} `)
      .concat(t`differential, ${plain(s.explicit.size)} explicit and one independent variable make ${plain(expected)}. `)
      .concat(t`Every name needs a derivative, an explicit definition, or to be the independent variable.`));
  }
}

function describeDifferential({ findings }, s) {
  findings.info('Differential variables (' + s.derivatives.size + '): ' + nameList([...s.derivatives.keys()]));
  findings.info('Explicit variables (' + s.explicit.size + '): ' + nameList([...s.explicit.keys()]));
  findings.info('Independent variable: ' + (s.independent ?? 'none'));
  findings.info('All known variables (' + s.known.size + '): ' + nameList([...s.known]));
}
