// Pieces the program checks share.
import { expressionProblems, invalidExpressionText } from './expressionCheck.js';
import { lineRef, t } from './markup.js';

// Runs the expression check on one right-hand side; reports its problems as
// one message on the line. Returns the names it uses, or null when invalid.
export function checkedNames(ctx, text, role, line) {
  const { problems, names } = expressionProblems(text, ctx.functions);
  if (problems.length > 0) {
    ctx.findings.error(invalidExpressionText(role, problems), line);
    return null;
  }
  return names;
}

// Explicit definitions: each name once. Returns name -> { n, names }.
export function collectExplicit(ctx, lines, roleNoun = 'expression') {
  const defs = new Map();
  for (const line of lines) {
    if (defs.has(line.name)) {
      ctx.findings.error(t`The explicit variable ${line.name} is defined more than once on ${lineRef(line.n)} `
        .concat(t`(first on ${lineRef(defs.get(line.name).n)}).`), line.n);
      continue;
    }
    const names = checkedNames(ctx, line.rhs, t`${roleNoun} for ${line.name} on ${lineRef(line.n)}`, line.n);
    defs.set(line.name, { n: line.n, names: names ?? [] });
  }
  return defs;
}

// A cycle among explicit definitions, as the list of its names, or null.
export function explicitCycle(defs) {
  const state = new Map();
  const path = [];
  const visit = (name) => {
    state.set(name, 'open');
    path.push(name);
    for (const used of defs.get(name).names) {
      if (!defs.has(used)) continue;
      if (state.get(used) === 'open') return path.slice(path.indexOf(used));
      if (!state.has(used)) {
        const found = visit(used);
        if (found) return found;
      }
    }
    path.pop();
    state.set(name, 'done');
    return null;
  };
  for (const name of defs.keys()) {
    if (!state.has(name)) {
      const found = visit(name);
      if (found) return found;
    }
  }
  return null;
}

export function reportCycle(ctx, defs) {
  const cycle = explicitCycle(defs);
  if (!cycle) return;
  let text = t`The explicit definitions depend on each other in a cycle:`;
  cycle.forEach((name, index) => {
    text = text.concat(index === 0 ? ' ' : ', ', t`${name} on ${lineRef(defs.get(name).n)}`);
  });
  ctx.findings.error(text.concat('.'), defs.get(cycle[0]).n);
}

export function reportUnknown(ctx, names, known, line) {
  for (const name of names) {
    if (!known.has(name)) ctx.findings.error(t`Unknown variable ${name} on ${lineRef(line)}.`, line);
  }
}

// Hands each line to the first reader whose match takes it (answers anything
// but null or false), together with that answer.
export function readLines(ctx, state, readers) {
  for (const line of ctx.program.lines) {
    for (const reader of readers) {
      const found = reader.match(line);
      if (found) {
        reader.read(ctx, state, line, found);
        break;
      }
    }
  }
}

// A kind's checks in the order their messages are to appear.
export function runChecks(ctx, state, checks) {
  for (const check of checks) check(ctx, state);
}

// Checks over a kind's state of `explicit` definitions and `known` names.
export function noExplicitCycle(ctx, state) {
  reportCycle(ctx, state.explicit);
}

export function explicitUseKnownNames(ctx, state) {
  for (const [, def] of state.explicit) reportUnknown(ctx, def.names, state.known, def.n);
}
