// Constrained optimisation: one objective ("min:") or least-squares fit
// ("fit:"), guesses with bounds, explicit definitions and constraints.
import { frag, lineRef, t } from './markup.js';
import { NAME, isName, isNumber } from './programLines.js';
import { checkTables } from './tableCheck.js';
import { checkedNames, collectExplicit, reportCycle, reportUnknown } from './common.js';
import { nameList } from './report.js';

const GUESS = new RegExp(`^(${NAME})\\s*\\|(.*)$`);
const EQUALITY = /^([^=<>]+)=\s*0$/;
const INEQUALITY = /^([^=<>]+)>\s*0$/;

export function checkOptimisation(ctx) {
  const { program, findings } = ctx;
  const statements = program.lines.filter((line) => line.kind === 'nlp');
  for (const extra of statements.slice(1)) {
    findings.error(t`More than one [[min:]] or [[fit:]] statement was found on ${lineRef(extra.n)}. Keep only one.`, extra.n);
  }
  const main = statements[0];
  const isFit = main.keyword === 'fit';
  const table = isFit || program.tables.length > 0 ? checkTables(program, findings, { required: isFit }) : null;
  const columns = table?.columns ?? [];

  let mainNames = [];
  let dependent = null;
  if (isFit) {
    const equals = main.rest.indexOf('=');
    dependent = equals < 0 ? '' : main.rest.slice(0, equals).trim();
    if (!isName(dependent)) {
      findings.error(t`The [[fit:]] statement on ${lineRef(main.n)} must have the form [[fit: y = expression]].`, main.n);
    } else {
      mainNames = checkedNames(ctx, main.rest.slice(equals + 1), t`fit model on ${lineRef(main.n)}`, main.n) ?? [];
      if (mainNames.includes(dependent)) {
        findings.error(t`The dependent variable ${dependent} must not appear on the right side of the [[fit:]] statement on ${lineRef(main.n)}.`,
          main.n);
      }
      mainNames = [dependent, ...mainNames.filter((name) => name !== dependent)];
    }
  } else {
    // "min: f = expression" names the objective.
    const named = new RegExp(`^\\s*(${NAME})\\s*=(?!=)(.*)$`).exec(main.rest);
    mainNames = checkedNames(ctx, named ? named[2] : main.rest, t`objective on ${lineRef(main.n)}`, main.n) ?? [];
  }

  const guesses = new Map();
  const explicitLines = [];
  const constraints = [];
  for (const line of program.lines) {
    if (line === main || line.kind === 'nlp') continue;
    const guess = GUESS.exec(line.text);
    if (guess) {
      readGuess(ctx, guess[1], guess[2], line.n, guesses);
    } else if (line.kind === 'explicit') {
      explicitLines.push(line);
    } else if (/[=<>]/.test(line.text)) {
      const match = EQUALITY.exec(line.text) ?? INEQUALITY.exec(line.text);
      if (!match) {
        findings.error(t`Unsupported constraint format on ${lineRef(line.n)}. `
          .concat(t`Use [[= 0]] for equality or [[> 0]] for inequality. Do not use [[>=]] or [[<=]].`), line.n);
        continue;
      }
      const names = checkedNames(ctx, match[1], t`constraint on ${lineRef(line.n)}`, line.n);
      if (names) constraints.push({ n: line.n, names });
    } else {
      findings.error(t`Invalid syntax on ${lineRef(line.n)}. Remove the line, or add [[#]] at the start to comment it out.`, line.n);
    }
  }

  const explicit = collectExplicit(ctx, explicitLines, t`explicit expression`);
  reportCycle(ctx, explicit);
  const known = new Set([...columns, ...explicit.keys(), ...guesses.keys()]);
  for (const name of mainNames) {
    if (!known.has(name)) {
      findings.error(t`The variable ${name} of the ${frag(main.keyword + ':')} statement on ${lineRef(main.n)} is not defined. `
        .concat(t`Give it a guess line such as ${frag(name + '|1')}, an explicit definition or a table column.`), main.n);
    }
  }
  for (const constraint of constraints) reportUnknown(ctx, constraint.names, known, constraint.n);
  for (const [, def] of explicit) reportUnknown(ctx, def.names, known, def.n);
  for (const [name, def] of explicit) {
    if (guesses.has(name)) {
      findings.error(t`The variable ${name} is both explicit on ${lineRef(def.n)} and guessed on ${lineRef(guesses.get(name).n)}.`,
        def.n);
    }
  }
  const usedNames = new Set([...mainNames, ...constraints.flatMap((c) => c.names),
    ...[...explicit.values()].flatMap((def) => def.names)]);
  for (const [name, guess] of guesses) {
    if (!usedNames.has(name) && !explicit.has(name)) {
      findings.error(t`The guessed variable ${name} on ${lineRef(guess.n)} is not used by the ${frag(main.keyword + ':')} statement, `
        .concat(t`the constraints or the explicit definitions.`), guess.n);
    }
  }

  findings.info('Main statement variables (' + mainNames.length + '): ' + nameList(mainNames));
  findings.info('Explicit variables (' + explicit.size + '): ' + nameList([...explicit.keys()]));
  findings.info('Table variables (' + columns.length + '): ' + nameList(columns));
  findings.info('Guessed variables (' + guesses.size + '): ' + nameList([...guesses.keys()]));
  findings.info('All variables (' + known.size + '): ' + nameList([...known]));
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
