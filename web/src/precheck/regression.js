// Regression programs: one data table, one command, explicit columns and,
// for nlinfit, the model's guesses.
import { ClientType } from '../solver/clientTypes.js';
import { frag, lineRef, plain, t } from './markup.js';
import { NAME, isName, isNumber } from './programLines.js';
import { checkTables } from './tableCheck.js';
import { checkedNames, collectExplicit, explicitUseKnownNames, noExplicitCycle, readLines, runChecks } from './common.js';
import { nameList } from './report.js';

const COMMAND = /^(polyfit|mlinfit|nlinfit|integrate)(?=\s|$)/i;
const MODEL_GUESS = new RegExp(`^(?:m\\s*\\(\\s*(${NAME})\\s*\\)\\s*=|(${NAME})\\s*\\|)(.*)$`);
const INTEGRATE = new RegExp(`^integrate\\s+(${NAME})\\s*\\(\\s*(${NAME})\\s*\\)\\s+(\\S+)\\s+(\\S+)(?:\\s+(\\S+))?(?:\\s+(\\S+))?\\s*$`, 'i');
const INTEGRATION_METHODS = ['akm', 'ccs', 'lin'];
const MAX_SECTIONS = 2000;
const MIN_INTEGRATION_ROWS = 5;
const WHOLE_NUMBER = /^[+-]?\d+$/;

const splitArguments = (text) => text.trim().split(/[\s,]+/).filter((piece) => piece !== '');

// Returns the client type the command names.
export function checkRegression(ctx) {
  const table = checkTables(ctx.program, ctx.findings, { required: true });
  const state = {
    table,
    columns: table?.columns ?? [],
    rows: table?.rowCount ?? 0,
    commands: [],
    explicitLines: [],
    guessLines: [],
    type: ClientType.reg_pol,
    modelVariables: [],
  };
  readLines(ctx, state, LINE_READERS);
  runChecks(ctx, state, CHECKS);
  return state.type;
}

// ---- the lines, each read by the first reader that takes it

const LINE_READERS = [
  { match: (line) => COMMAND.test(line.text), read: (ctx, s, line) => s.commands.push(line) },
  { match: (line) => line.kind === 'explicit', read: (ctx, s, line) => s.explicitLines.push(line) },
  { match: (line) => MODEL_GUESS.test(line.text), read: (ctx, s, line) => s.guessLines.push(line) },
  { match: () => true, read: refuseLine },
];

function refuseLine({ findings }, s, line) {
  findings.error(t`Unknown regression command on ${lineRef(line.n)}. `
    .concat(t`Use [[polyfit]], [[mlinfit]], [[nlinfit]], or [[integrate]].`), line.n);
}

// ---- the checks once the lines are read, in the order of their messages

const CHECKS = [
  oneCommand,
  collectExplicitDefinitions,
  noExplicitCycle,
  explicitNotAColumn,
  checkCommand,
  modelGuessesOnlyForNlinfit,
  explicitUseKnownNames,
  describeRegression,
];

function oneCommand({ findings }, s) {
  if (s.commands.length === 0) {
    findings.error(t`Unknown regression command. Use [[polyfit]], [[mlinfit]], [[nlinfit]], or [[integrate]].`);
  }
  for (const extra of s.commands.slice(1)) {
    findings.error(t`More than one regression command was found.`, extra.n);
  }
  s.command = s.commands[0];
  s.word = s.command ? COMMAND.exec(s.command.text)[1].toLowerCase() : null;
}

function collectExplicitDefinitions(ctx, s) {
  s.explicit = collectExplicit(ctx, s.explicitLines, t`explicit expression`);
  s.known = new Set([...s.columns, ...s.explicit.keys()]);
}

function explicitNotAColumn({ findings }, s) {
  for (const [name, def] of s.explicit) {
    if (s.columns.includes(name)) {
      findings.error(t`The explicit variable ${name} on ${lineRef(def.n)} is also a column of the data table.`, def.n);
    }
  }
}

function checkCommand(ctx, s) {
  COMMAND_CHECKS[s.word]?.(ctx, s, s.command);
}

function modelGuessesOnlyForNlinfit({ findings }, s) {
  if (s.word === 'nlinfit') return;
  for (const line of s.guessLines) {
    findings.error(t`The model guess on ${lineRef(line.n)} belongs to an [[nlinfit]] program only.`, line.n);
  }
}

function describeRegression({ findings }, s) {
  findings.info('Table columns (' + s.columns.length + '): ' + nameList(s.columns));
  findings.info('Explicit variables (' + s.explicit.size + '): ' + nameList([...s.explicit.keys()]));
  if (s.word === 'nlinfit') findings.info('Model variables (' + s.modelVariables.length + '): ' + nameList(s.modelVariables));
  const all = [...s.known, ...s.modelVariables];
  findings.info('All variables (' + all.length + '): ' + nameList(all));
}

function requireKnown({ findings }, s, name, n) {
  if (!isName(name)) findings.error(t`Invalid variable name ${name} on ${lineRef(n)}.`, n);
  else if (!s.known.has(name)) findings.error(t`Unknown variable ${name} on ${lineRef(n)}.`, n);
}

// ---- each command's checks; each sets the client type it names

const COMMAND_CHECKS = {
  polyfit: checkPolynomialFit,
  mlinfit: checkMultilinearFit,
  integrate: checkIntegration,
  nlinfit: checkNonlinearFit,
};

function checkPolynomialFit(ctx, s, command) {
  const { findings } = ctx;
  const parts = splitArguments(command.text).slice(1);
  if (parts.length < 3 || parts.length > 4 || (parts.length === 4 && parts[3] !== 'origin')) {
    findings.error(t`Invalid polyfit syntax on ${lineRef(command.n)}. Use [[polyfit x, y, order]] or [[polyfit x, y, order, origin]].`,
      command.n);
    return;
  }
  requireKnown(ctx, s, parts[0], command.n);
  requireKnown(ctx, s, parts[1], command.n);
  const order = parts[2];
  if (!WHOLE_NUMBER.test(order) || Number(order) < 1) {
    findings.error(t`The polynomial order ${order} on ${lineRef(command.n)} must be a whole number of at least 1.`, command.n);
  } else if (s.table && Number(order) > s.rows - 1) {
    findings.error(t`The polynomial order on ${lineRef(command.n)} is too large for the available data. Use a smaller order.`,
      command.n);
  }
  if (Number(order) === 1) s.type = ClientType.reg_lin;
}

function checkMultilinearFit(ctx, s, command) {
  const { findings } = ctx;
  s.type = ClientType.reg_mlin;
  const parts = splitArguments(command.text).slice(1);
  const origin = parts.at(-1) === 'origin';
  const names = origin ? parts.slice(0, -1) : parts;
  if (names.length < 2) {
    findings.error(t`Invalid mlinfit syntax on ${lineRef(command.n)}. Use [[mlinfit x1, x2, y]] or [[mlinfit x1, x2, y, origin]].`,
      command.n);
    return;
  }
  for (const name of names) requireKnown(ctx, s, name, command.n);
  const independent = names.length - 1;
  const needed = independent + (origin ? 0 : 1) + 1;
  if (s.table && s.rows < needed) {
    findings.error(t`The multilinear fit on ${lineRef(command.n)} has ${plain(independent)} independent variables `
      .concat(t`and needs at least ${plain(needed)} data rows; the table has ${plain(s.rows)}.`), command.n);
  }
}

// integrate y(x) x1 x2 [sections] [method]
function checkIntegration(ctx, s, command) {
  s.type = ClientType.reg_integ;
  const match = INTEGRATE.exec(command.text);
  if (!match) {
    ctx.findings.error(t`Invalid integrate syntax on ${lineRef(command.n)}. Use ${frag('integrate y(x) x1 x2 [sections] [method]')}.`,
      command.n);
    return;
  }
  const [, y, x, from, to, third, fourth] = match;
  const counted = third !== undefined && WHOLE_NUMBER.test(third);
  s.integral = {
    y, x, from, to,
    sections: counted ? third : undefined,
    method: (counted ? fourth : third) ?? '',
  };
  runChecks(ctx, s, INTEGRATION);
}

const INTEGRATION = [
  function integrandKnown(ctx, s) {
    requireKnown(ctx, s, s.integral.x, s.command.n);
    requireKnown(ctx, s, s.integral.y, s.command.n);
  },
  function limitsAreNumbers({ findings }, s) {
    for (const limit of [s.integral.from, s.integral.to]) {
      if (!isNumber(limit)) {
        findings.error(t`The integration limit ${limit} on ${lineRef(s.command.n)} must be a number.`, s.command.n);
      }
    }
  },
  function sectionsInRange({ findings }, s) {
    const { sections } = s.integral;
    if (sections !== undefined && (Number(sections) < 1 || Number(sections) > MAX_SECTIONS)) {
      findings.error(t`The number of sections on ${lineRef(s.command.n)} must be from 1 to ${plain(MAX_SECTIONS)}.`, s.command.n);
    }
  },
  function methodSupported({ findings }, s) {
    const { method } = s.integral;
    if (method !== '' && !INTEGRATION_METHODS.includes(method)) {
      findings.error(t`The integration method ${method} on ${lineRef(s.command.n)} is not supported. Use [[akm]], [[ccs]], or [[lin]].`,
        s.command.n);
    }
  },
  function enoughRowsToIntegrate({ findings }, s) {
    if (s.table && s.rows < MIN_INTEGRATION_ROWS) {
      findings.error(t`Numerical integration needs at least ${plain(MIN_INTEGRATION_ROWS)} data rows; the table has ${plain(s.rows)}.`,
        s.table.table.start);
    }
  },
];

// nlinfit y = model
function checkNonlinearFit(ctx, s, command) {
  s.type = ClientType.reg_nlin;
  const rest = command.text.replace(COMMAND, '');
  const equals = rest.indexOf('=');
  if (equals < 0) {
    ctx.findings.error(t`Invalid nlinfit syntax on ${lineRef(command.n)}. Use [[nlinfit y = model]].`, command.n);
    return;
  }
  s.fit = { dependent: rest.slice(0, equals).trim(), model: rest.slice(equals + 1), guessed: new Map() };
  runChecks(ctx, s, NONLINEAR_FIT);
}

const NONLINEAR_FIT = [
  dependentIsKnown,
  readModel,
  readModelGuesses,
  function guessesOnlyForModelVariables({ findings }, s) {
    if (!s.fit.names) return;
    for (const [name, n] of s.fit.guessed) {
      if (!s.modelVariables.includes(name)) {
        findings.error(t`The guess on ${lineRef(n)} is for ${name}, which is not a model variable of the nlinfit model.`, n);
      }
    }
  },
  function everyModelVariableGuessed({ findings }, s) {
    if (!s.fit.names) return;
    for (const name of s.modelVariables) {
      if (!s.fit.guessed.has(name)) {
        findings.error(t`The model variable ${name} has no initial guess. Add a line such as ${frag('m(' + name + ') = 1')}.`,
          s.command.n);
      }
    }
  },
  function someModelVariable({ findings }, s) {
    if (s.fit.names && s.modelVariables.length === 0) {
      findings.error(t`The nonlinear regression model on ${lineRef(s.command.n)} has no model variable to fit. `
        .concat(t`Add one with an initial guess, for example [[m(w) = 1]].`), s.command.n);
    }
  },
  explicitNotOnModelVariables,
];

function dependentIsKnown({ findings }, s) {
  const { dependent } = s.fit;
  const { n } = s.command;
  if (!isName(dependent)) {
    findings.error(t`Invalid nlinfit syntax on ${lineRef(n)}: ${dependent || ' '} is no variable name. `
      .concat(t`Use [[nlinfit y = model]].`), n);
  } else if (!s.known.has(dependent)) {
    findings.error(t`The dependent variable ${dependent} on ${lineRef(n)} must be a table column or an explicit variable.`, n);
  }
}

// The model's names that are neither columns nor explicit are fitted.
function readModel(ctx, s) {
  const { n } = s.command;
  s.fit.names = checkedNames(ctx, s.fit.model, t`nonlinear regression model on ${lineRef(n)}`, n);
  s.modelVariables = (s.fit.names ?? []).filter((name) => !s.known.has(name));
}

// A guess with bad numbers still counts as the variable's guess, so that it
// is not reported as missing too.
function readModelGuesses({ findings }, s) {
  for (const line of s.guessLines) {
    const match = MODEL_GUESS.exec(line.text);
    const name = match[1] ?? match[2];
    const values = splitArguments(match[3]);
    if (values.length === 0 || values.length > 3 || !values.every(isNumber)) {
      findings.error(t`The guess for ${name} on ${lineRef(line.n)} must be a number, optionally followed by a minimum and a maximum: `
        .concat(t`${frag('m(' + name + ') = 1')}.`), line.n);
    } else if (s.fit.guessed.has(name)) {
      findings.error(t`The model variable ${name} has more than one initial guess, on ${lineRef(line.n)}.`, line.n);
      continue;
    }
    s.fit.guessed.set(name, line.n);
  }
}

function explicitNotOnModelVariables({ findings }, s) {
  for (const [name, def] of s.explicit) {
    const fitted = def.names.filter((used) => s.fit.guessed.has(used));
    if (fitted.length > 0) {
      findings.error(t`The explicit variable ${name} on ${lineRef(def.n)} depends on the model variable ${fitted[0]}; `
        .concat(t`explicit variables may use table columns and other explicit variables only.`), def.n);
    }
  }
}
