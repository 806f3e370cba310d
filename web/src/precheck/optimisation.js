// Constrained optimisation: one objective ("min:") or least-squares fit
// ("fit:"), guesses with bounds, explicit definitions and constraints.
import { frag, lineRef, t } from './markup.js';
import { NAME, isName, isNumber } from './programLines.js';
import { checkTables } from './tableCheck.js';
import {
  checkedNames, collectExplicit, explicitUseKnownNames, noExplicitCycle, readLines, reportUnknown, runChecks,
} from './common.js';
import { nameList } from './report.js';

const GUESS = new RegExp(`^(${NAME})\\s*\\|(.*)$`);
const EQUALITY = /^([^=<>]+)=\s*0$/;
const INEQUALITY = /^([^=<>]+)>\s*0$/;
// "min: f = expression" names the objective.
const NAMED_OBJECTIVE = new RegExp(`^\\s*(${NAME})\\s*=(?!=)(.*)$`);

export function checkOptimisation(ctx) {
  const statements = ctx.program.lines.filter((line) => line.kind === 'nlp');
  const state = {
    statements,
    main: statements[0],
    isFit: statements[0].keyword === 'fit',
    mainNames: [],
    guesses: new Map(),
    explicitLines: [],
    constraints: [],
  };
  runChecks(ctx, state, STATEMENT_CHECKS);
  readLines(ctx, state, LINE_READERS);
  runChecks(ctx, state, CHECKS);
}

// ---- the main statement and its table, before the other lines

const STATEMENT_CHECKS = [
  function oneMainStatement({ findings }, s) {
    for (const extra of s.statements.slice(1)) {
      findings.error(t`More than one [[min:]] or [[fit:]] statement was found on ${lineRef(extra.n)}. Keep only one.`, extra.n);
    }
  },
  function tableForFit({ program, findings }, s) {
    const table = s.isFit || program.tables.length > 0 ? checkTables(program, findings, { required: s.isFit }) : null;
    s.columns = table?.columns ?? [];
  },
  function mainStatementNames(ctx, s) {
    if (s.isFit) readFitStatement(ctx, s);
    else readObjective(ctx, s);
  },
];

// fit: y = expression, with y not on the right.
function readFitStatement(ctx, s) {
  const { findings } = ctx;
  const { main } = s;
  const equals = main.rest.indexOf('=');
  const dependent = equals < 0 ? '' : main.rest.slice(0, equals).trim();
  if (!isName(dependent)) {
    findings.error(t`The [[fit:]] statement on ${lineRef(main.n)} must have the form [[fit: y = expression]].`, main.n);
    return;
  }
  const names = checkedNames(ctx, main.rest.slice(equals + 1), t`fit model on ${lineRef(main.n)}`, main.n) ?? [];
  if (names.includes(dependent)) {
    findings.error(t`The dependent variable ${dependent} must not appear on the right side of the [[fit:]] statement on ${lineRef(main.n)}.`,
      main.n);
  }
  s.mainNames = [dependent, ...names.filter((name) => name !== dependent)];
}

function readObjective(ctx, s) {
  const { main } = s;
  const named = NAMED_OBJECTIVE.exec(main.rest);
  s.mainNames = checkedNames(ctx, named ? named[2] : main.rest, t`objective on ${lineRef(main.n)}`, main.n) ?? [];
}

// ---- the other lines, each read by the first reader that takes it

const LINE_READERS = [
  // The statements are read already.
  { match: (line) => line.kind === 'nlp', read: () => {} },
  { match: (line) => GUESS.exec(line.text), read: (ctx, s, line, [, name, rest]) => readGuess(ctx, name, rest, line.n, s.guesses) },
  { match: (line) => line.kind === 'explicit', read: (ctx, s, line) => s.explicitLines.push(line) },
  { match: (line) => /[=<>]/.test(line.text), read: readConstraint },
  { match: () => true, read: refuseLine },
];

function refuseLine({ findings }, s, line) {
  findings.error(t`Invalid syntax on ${lineRef(line.n)}. Remove the line, or add [[#]] at the start to comment it out.`, line.n);
}

function readConstraint(ctx, s, line) {
  const match = EQUALITY.exec(line.text) ?? INEQUALITY.exec(line.text);
  if (!match) {
    ctx.findings.error(t`Unsupported constraint format on ${lineRef(line.n)}. `
      .concat(t`Use [[= 0]] for equality or [[> 0]] for inequality. Do not use [[>=]] or [[<=]].`), line.n);
    return;
  }
  const names = checkedNames(ctx, match[1], t`constraint on ${lineRef(line.n)}`, line.n);
  if (names) s.constraints.push({ n: line.n, names });
}

// name|guess [lower [upper]]
function readGuess(ctx, name, rest, n, guesses) {
  const { findings } = ctx;
  const values = rest.trim().split(/[\s,]+/).filter((piece) => piece !== '');
  if (values.length === 0 || values.length > 3) {
    findings.error(t`The guess line on ${lineRef(n)} must read [[name|guess]], [[name|guess lower]] or [[name|guess lower upper]].`, n);
    return;
  }
  const bad = values.find((value) => !isNumber(value));
  if (bad !== undefined) {
    findings.error(t`The guess line on ${lineRef(n)} has an invalid number ${bad}.`, n);
    return;
  }
  if (guesses.has(name)) {
    findings.error(t`The variable ${name} is guessed more than once, on ${lineRef(n)}.`, n);
    return;
  }
  const [guess, lower, upper] = values.map(Number);
  if (lower !== undefined && upper !== undefined && lower > upper) {
    findings.error(t`The lower bound of ${name} on ${lineRef(n)} is above its upper bound.`, n);
  } else if ((lower !== undefined && !(guess > lower)) || (upper !== undefined && !(guess < upper))) {
    findings.error(t`The initial guess of ${name} on ${lineRef(n)} must lie strictly between its bounds.`, n);
  }
  guesses.set(name, { n });
}

// ---- the checks once the lines are read, in the order of their messages

const CHECKS = [
  collectExplicitDefinitions,
  noExplicitCycle,
  mainStatementNamesDefined,
  function constraintsUseKnownNames(ctx, s) {
    for (const constraint of s.constraints) reportUnknown(ctx, constraint.names, s.known, constraint.n);
  },
  explicitUseKnownNames,
  notBothExplicitAndGuessed,
  everyGuessUsed,
  describeOptimisation,
];

function collectExplicitDefinitions(ctx, s) {
  s.explicit = collectExplicit(ctx, s.explicitLines, t`explicit expression`);
  s.known = new Set([...s.columns, ...s.explicit.keys(), ...s.guesses.keys()]);
}

function mainStatementNamesDefined({ findings }, s) {
  const { main } = s;
  for (const name of s.mainNames) {
    if (!s.known.has(name)) {
      findings.error(t`The variable ${name} of the ${frag(main.keyword + ':')} statement on ${lineRef(main.n)} is not defined. `
        .concat(t`Give it a guess line such as ${frag(name + '|1')}, an explicit definition or a table column.`), main.n);
    }
  }
}

function notBothExplicitAndGuessed({ findings }, s) {
  for (const [name, def] of s.explicit) {
    if (s.guesses.has(name)) {
      findings.error(t`The variable ${name} is both explicit on ${lineRef(def.n)} and guessed on ${lineRef(s.guesses.get(name).n)}.`,
        def.n);
    }
  }
}

function everyGuessUsed({ findings }, s) {
  const usedNames = new Set([...s.mainNames, ...s.constraints.flatMap((c) => c.names),
    ...[...s.explicit.values()].flatMap((def) => def.names)]);
  for (const [name, guess] of s.guesses) {
    if (!usedNames.has(name) && !s.explicit.has(name)) {
      findings.error(t`The guessed variable ${name} on ${lineRef(guess.n)} is not used by the ${frag(s.main.keyword + ':')} statement, `
        .concat(t`the constraints or the explicit definitions.`), guess.n);
    }
  }
}

function describeOptimisation({ findings }, s) {
  findings.info('Main statement variables (' + s.mainNames.length + '): ' + nameList(s.mainNames));
  findings.info('Explicit variables (' + s.explicit.size + '): ' + nameList([...s.explicit.keys()]));
  findings.info('Table variables (' + s.columns.length + '): ' + nameList(s.columns));
  findings.info('Guessed variables (' + s.guesses.size + '): ' + nameList([...s.guesses.keys()]));
  findings.info('All variables (' + s.known.size + '): ' + nameList([...s.known]));
}
