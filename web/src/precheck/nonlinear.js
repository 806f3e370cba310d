// Nonlinear equations: one root definition, a system, or the calculator form
// (explicit definitions and expressions only).
import { frag, lineRef, t } from './markup.js';
import { NAME, isNumber } from './programLines.js';
import { checkedNames, collectExplicit, reportCycle, reportUnknown } from './common.js';
import { nameList } from './report.js';

const GUESS = new RegExp(`^(${NAME})\\s*(?:\\(\\s*0\\s*\\)\\s*=|\\|)(.*)$`);
const BOUND = new RegExp(`^(${NAME})\\s*\\(\\s*(min|max)\\s*\\)\\s*=(.*)$`, 'i');
const CONSTRAINT = /^(.*?)\s*(>=|=>|>)\s*0$/;

export function checkNonlinear(ctx, form) {
  const { program, findings } = ctx;
  const calculator = form === 'nle0';
  const roots = new Map();
  const explicitLines = [];
  const guesses = new Map();
  const bounds = { min: new Map(), max: new Map() };
  const expressions = [];
  const constrained = program.hints.get('nle_solution_method_index') === '3';

  for (const line of program.lines) {
    if (line.kind === 'nle') {
      if (roots.has(line.name)) {
        findings.error(t`The nonlinear variable ${line.name} is defined more than once on ${lineRef(line.n)}.`, line.n);
        continue;
      }
      let rhs = line.rhs;
      if (/=\s*0\s*$/.test(rhs)) {
        findings.error(t`The root definition on ${lineRef(line.n)} should not end with [[= 0]]. Remove the trailing [[= 0]] part.`,
          line.n);
        rhs = rhs.replace(/=\s*0\s*$/, '');
      }
      const names = checkedNames(ctx, rhs, t`root definition of ${line.name} on ${lineRef(line.n)}`, line.n);
      roots.set(line.name, { n: line.n, names: names ?? [] });
      continue;
    }
    if (line.kind === 'explicit') {
      explicitLines.push(line);
      continue;
    }
    let match = BOUND.exec(line.text);
    if (match) {
      const which = match[2].toLowerCase();
      const value = match[3].trim();
      if (!isNumber(value)) {
        findings.error(t`The boundary on ${lineRef(line.n)} must be a number, not ${value}.`, line.n);
      } else if (bounds[which].has(match[1])) {
        findings.error(t`The ${which} boundary of ${match[1]} is given more than once on ${lineRef(line.n)}.`, line.n);
      } else {
        bounds[which].set(match[1], { n: line.n, value: Number(value) });
      }
      continue;
    }
    match = GUESS.exec(line.text);
    if (match && !match[2].includes(':')) {
      const name = match[1];
      let value = match[2].trim();
      const constraint = CONSTRAINT.exec(value);
      if (constraint) {
        value = constraint[1].trim();
        if (!constrained) {
          findings.error(t`The initial guess on ${lineRef(line.n)} uses constraints, but the selected NLE solution method is not constrained. `
            .concat(t`Add the hint [[#@ NLE_SOLUTION_METHOD_INDEX = 3]] or remove the constraint.`), line.n);
        }
      }
      if (!isNumber(value)) {
        findings.error(t`The initial guess on ${lineRef(line.n)} must be a number, not ${value}.`, line.n);
      } else if (guesses.has(name)) {
        findings.error(t`The nonlinear variable ${name} has more than one initial guess, on ${lineRef(line.n)}.`, line.n);
      } else {
        guesses.set(name, { n: line.n });
      }
      continue;
    }
    expressions.push(line);
  }

  const explicit = collectExplicit(ctx, explicitLines, t`explicit expression`);
  const known = new Set([...roots.keys(), ...explicit.keys()]);

  for (const [name, def] of explicit) {
    if (roots.has(name)) {
      findings.error(t`The variable ${name} is defined both as an explicit variable on ${lineRef(def.n)} `
        .concat(t`and as a nonlinear variable on ${lineRef(roots.get(name).n)}.`), def.n);
    }
  }
  reportCycle(ctx, explicit);

  for (const line of expressions) {
    if (!calculator) {
      findings.error(t`Invalid syntax on ${lineRef(line.n)}. An expression without a definition is allowed only in a program without equations.`,
        line.n);
      continue;
    }
    const names = checkedNames(ctx, line.text, t`expression on ${lineRef(line.n)}`, line.n);
    if (names) reportUnknown(ctx, names, known, line.n);
  }
  for (const [, def] of roots) reportUnknown(ctx, def.names, known, def.n);
  for (const [, def] of explicit) reportUnknown(ctx, def.names, known, def.n);

  if (roots.size === 0) {
    for (const [, guess] of guesses) {
      findings.error(t`The initial guess on ${lineRef(guess.n)} has no nonlinear equation to solve.`, guess.n);
    }
    for (const which of ['min', 'max']) {
      for (const [, bound] of bounds[which]) {
        findings.error(t`The boundary on ${lineRef(bound.n)} has no nonlinear equation to solve.`, bound.n);
      }
    }
  } else if (roots.size === 1) {
    const [name, root] = [...roots][0];
    for (const [guessed, guess] of guesses) {
      findings.error(guessed === name
        ? t`A single nonlinear equation is solved between ${frag(name + '(min)')} and ${frag(name + '(max)')}; remove the initial guess on ${lineRef(guess.n)}.`
        : t`The initial guess on ${lineRef(guess.n)} is for ${guessed}, which has no root definition.`, guess.n);
    }
    for (const which of ['min', 'max']) {
      for (const [bounded, bound] of bounds[which]) {
        if (bounded !== name) {
          findings.error(t`The boundary on ${lineRef(bound.n)} is for ${bounded}, which has no root definition.`, bound.n);
        }
      }
    }
    const low = bounds.min.get(name);
    const high = bounds.max.get(name);
    if (!low) {
      findings.error(t`The nonlinear variable ${name} is missing its minimum boundary, for example ${frag(name + '(min) = 0')}.`,
        root.n, { missing: true });
    }
    if (!high) {
      findings.error(t`The nonlinear variable ${name} is missing its maximum boundary, for example ${frag(name + '(max) = 10')}.`,
        root.n, { missing: true });
    }
    if (low && high && !(high.value > low.value)) {
      findings.error(t`The boundaries of ${name} on ${lineRef(low.n)} and ${lineRef(high.n)} do not fit: `
        .concat(t`the maximum boundary must be greater than the minimum boundary.`), high.n);
    }
  } else {
    for (const which of ['min', 'max']) {
      for (const [, bound] of bounds[which]) {
        findings.error(t`A system of nonlinear equations takes initial guesses, not boundaries; replace the line on ${lineRef(bound.n)} `
          .concat(t`with an initial guess.`), bound.n);
      }
    }
    for (const [guessed, guess] of guesses) {
      if (!roots.has(guessed)) {
        findings.error(t`The initial guess on ${lineRef(guess.n)} is for ${guessed}, which has no root definition.`, guess.n);
      }
    }
    for (const [name, root] of roots) {
      if (!guesses.has(name)) {
        findings.error(t`No initial guess was provided for the nonlinear variable ${name}. Add a line such as ${frag(name + '(0) = 1')}.`,
          root.n);
      }
    }
  }

  findings.info('Nonlinear variables (' + roots.size + '): ' + nameList([...roots.keys()]));
  findings.info('Explicit variables (' + explicit.size + '): ' + nameList([...explicit.keys()]));
  findings.info('All known variables (' + known.size + '): ' + nameList([...known]));
}
