// Ordinary differential equations: derivatives of one independent variable,
// each with its initial value, and the independent variable's range.
import { frag, lineRef, plain, t } from './markup.js';
import { NAME, isNumber } from './programLines.js';
import { checkedNames, collectExplicit, reportCycle } from './common.js';
import { nameList } from './report.js';

const INITIAL = new RegExp(`^(${NAME})\\s*(?:\\(\\s*0\\s*\\)\\s*=|\\|)\\s*([^:]*)$`);
const FINAL = new RegExp(`^(${NAME})\\s*\\(\\s*f\\s*\\)\\s*=\\s*(.*)$`, 'i');
const RANGE = new RegExp(`^(${NAME})\\s*\\|\\s*([^:]*):(.*)$`);

export function checkDifferential(ctx) {
  const { program, findings } = ctx;
  const derivatives = new Map();
  const independents = new Map();
  const explicitLines = [];
  const initial = new Map();
  const final = new Map();
  const used = new Set();

  const setValue = (map, name, value, n, what) => {
    if (!isNumber(value)) {
      findings.error(t`The ${plain(what)} on ${lineRef(n)} must be a number, not ${value.trim() || ' '}.`, n);
    } else if (map.has(name)) {
      findings.error(t`Duplicate ${plain(what)} for ${name} on ${lineRef(n)}.`, n);
    } else {
      map.set(name, { n, value: Number(value) });
    }
  };

  for (const line of program.lines) {
    if (line.kind === 'deq1' || line.kind === 'deq2') {
      if (derivatives.has(line.name)) {
        findings.error(t`The derivative of ${line.name} is defined more than once on ${lineRef(line.n)}.`, line.n);
        continue;
      }
      const names = checkedNames(ctx, line.rhs, t`derivative of ${line.name} on ${lineRef(line.n)}`, line.n);
      derivatives.set(line.name, { n: line.n, names: names ?? [] });
      if (line.kind === 'deq1') {
        if (!independents.has(line.independent)) independents.set(line.independent, line.n);
        used.add(line.independent);
      }
      continue;
    }
    if (line.kind === 'explicit') {
      explicitLines.push(line);
      continue;
    }
    let match = RANGE.exec(line.text);
    if (match) {
      setValue(initial, match[1], match[2], line.n, 'initial value');
      setValue(final, match[1], match[3], line.n, 'final value');
      continue;
    }
    match = FINAL.exec(line.text);
    if (match) {
      setValue(final, match[1], match[2], line.n, 'final value');
      continue;
    }
    match = INITIAL.exec(line.text);
    if (match) {
      setValue(initial, match[1], match[2], line.n, 'initial value');
      continue;
    }
    findings.error(t`Invalid syntax on ${lineRef(line.n)}. `
      .concat(t`Use differential-equation format, explicit assignment format, or initial/final value format.`), line.n);
  }

  const explicit = collectExplicit(ctx, explicitLines, t`explicit expression`);
  reportCycle(ctx, explicit);

  // Derivatives written as y' name no independent variable; the final value
  // does.
  if (independents.size > 1) {
    const [[first], ...others] = [...independents];
    for (const [other, n] of others) {
      findings.error(t`All derivatives must use one independent variable: ${lineRef(n)} uses ${other}, `
        .concat(t`but an earlier line uses ${first}.`), n);
    }
  }
  let independent = independents.size > 0 ? [...independents.keys()][0] : null;
  if (independent === null) {
    const candidates = [...final.keys()].filter((name) => !derivatives.has(name));
    independent = candidates[0] ?? null;
  }

  for (const [name, value] of final) {
    if (name !== independent) {
      findings.error(t`A final value is given for ${name} on ${lineRef(value.n)}, but only the independent variable takes one.`,
        value.n);
    }
  }
  for (const [name, derivative] of derivatives) {
    if (!initial.has(name)) {
      findings.error(t`Differential variable ${name} is missing an initial value. `
        .concat(t`Use ${frag(name + '(0) = 1')} or ${frag(name + '|1')}.`), derivative.n);
    }
  }
  if (independent === null) {
    findings.error(t`The independent variable is missing: give its initial and final values, for example [[t(0) = 0]] and [[t(f) = 1]].`,
      null, { missing: true });
  } else {
    if (derivatives.has(independent) || explicit.has(independent)) {
      findings.error(t`The independent variable ${independent} cannot also be an explicit or a differential variable.`,
        (derivatives.get(independent) ?? explicit.get(independent)).n);
    }
    const start = initial.get(independent);
    const end = final.get(independent);
    if (!start) {
      findings.error(t`The independent variable ${independent} is missing an initial value.`, null, { missing: true });
    }
    if (!end) {
      findings.error(t`The independent variable ${independent} is missing a final value.`, null, { missing: true });
    }
    if (start && end && !(end.value > start.value)) {
      findings.error(t`The final value of ${independent} on ${lineRef(end.n)} must be greater than its initial value.`, end.n);
    }
  }

  for (const [name, def] of explicit) {
    if (derivatives.has(name)) {
      findings.error(t`The variable ${name} on ${lineRef(def.n)} is both an explicit and a differential variable.`, def.n);
    }
  }
  const known = new Set([...derivatives.keys(), ...explicit.keys()]);
  if (independent !== null) known.add(independent);
  const lines = [...derivatives.values(), ...explicit.values()];
  for (const def of lines) {
    for (const name of def.names) {
      used.add(name);
      if (!known.has(name)) findings.error(t`Unknown variable ${name} on ${lineRef(def.n)}.`, def.n);
    }
  }

  if (findings.errorCount === 0) {
    const all = new Set([...used, ...derivatives.keys(), ...explicit.keys(), ...initial.keys(), ...final.keys()]);
    const expected = derivatives.size + explicit.size + 1;
    if (all.size !== expected) {
      findings.error(t`When solving differential equations, Varkolin expects all variables to be properly accounted for. `
        .concat(t`The program names ${plain(all.size)} variables (${[...all].join(', ')}), but ${plain(derivatives.size)} `)
        .concat(t`differential, ${plain(explicit.size)} explicit and one independent variable make ${plain(expected)}. `)
        .concat(t`Every name needs a derivative, an explicit definition, or to be the independent variable.`));
    }
  }

  findings.info('Differential variables (' + derivatives.size + '): ' + nameList([...derivatives.keys()]));
  findings.info('Explicit variables (' + explicit.size + '): ' + nameList([...explicit.keys()]));
  findings.info('Independent variable: ' + (independent ?? 'none'));
  findings.info('All known variables (' + known.size + '): ' + nameList([...known]));
}
