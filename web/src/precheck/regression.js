// Regression programs: one data table, one command, explicit columns and,
// for nlinfit, the model's guesses.
import { ClientType } from '../solver/clientTypes.js';
import { frag, lineRef, plain, t } from './markup.js';
import { NAME, isName, isNumber } from './programLines.js';
import { checkTables } from './tableCheck.js';
import { checkedNames, collectExplicit, reportCycle, reportUnknown } from './common.js';
import { nameList } from './report.js';

const COMMAND = /^(polyfit|mlinfit|nlinfit|integrate)(?=\s|$)/i;
const MODEL_GUESS = new RegExp(`^(?:m\\s*\\(\\s*(${NAME})\\s*\\)\\s*=|(${NAME})\\s*\\|)(.*)$`);
const INTEGRATE = new RegExp(`^integrate\\s+(${NAME})\\s*\\(\\s*(${NAME})\\s*\\)\\s+(\\S+)\\s+(\\S+)(?:\\s+(\\S+))?(?:\\s+(\\S+))?\\s*$`, 'i');
const INTEGRATION_METHODS = ['akm', 'ccs', 'lin'];
const MAX_SECTIONS = 2000;
const MIN_INTEGRATION_ROWS = 5;

const splitArguments = (text) => text.trim().split(/[\s,]+/).filter((piece) => piece !== '');

export function checkRegression(ctx) {
  const { program, findings } = ctx;
  const table = checkTables(program, findings, { required: true });
  const columns = table?.columns ?? [];
  const rows = table?.rowCount ?? 0;

  const commands = [];
  const explicitLines = [];
  const guessLines = [];
  for (const line of program.lines) {
    if (COMMAND.test(line.text)) commands.push(line);
    else if (line.kind === 'explicit') explicitLines.push(line);
    else if (MODEL_GUESS.test(line.text)) guessLines.push(line);
    else {
      findings.error(t`Unknown regression command on ${lineRef(line.n)}. `
        .concat(t`Use [[polyfit]], [[mlinfit]], [[nlinfit]], or [[integrate]].`), line.n);
    }
  }
  if (commands.length === 0) {
    findings.error(t`Unknown regression command. Use [[polyfit]], [[mlinfit]], [[nlinfit]], or [[integrate]].`);
  }
  for (const extra of commands.slice(1)) {
    findings.error(t`More than one regression command was found.`, extra.n);
  }

  const explicit = collectExplicit(ctx, explicitLines, t`explicit expression`);
  reportCycle(ctx, explicit);
  const known = new Set([...columns, ...explicit.keys()]);
  for (const [name, def] of explicit) {
    if (columns.includes(name)) {
      findings.error(t`The explicit variable ${name} on ${lineRef(def.n)} is also a column of the data table.`, def.n);
    }
  }

  const command = commands[0];
  let type = ClientType.reg_pol;
  let modelVariables = [];
  const requireKnown = (name, n) => {
    if (!isName(name)) findings.error(t`Invalid variable name ${name} on ${lineRef(n)}.`, n);
    else if (!known.has(name)) findings.error(t`Unknown variable ${name} on ${lineRef(n)}.`, n);
  };
  const word = command ? COMMAND.exec(command.text)[1].toLowerCase() : null;

  if (word === 'polyfit') {
    const parts = splitArguments(command.text).slice(1);
    if (parts.length < 3 || parts.length > 4 || (parts.length === 4 && parts[3] !== 'origin')) {
      findings.error(t`Invalid polyfit syntax on ${lineRef(command.n)}. Use [[polyfit x, y, order]] or [[polyfit x, y, order, origin]].`,
        command.n);
    } else {
      requireKnown(parts[0], command.n);
      requireKnown(parts[1], command.n);
      const order = parts[2];
      if (!/^[+-]?\d+$/.test(order) || Number(order) < 1) {
        findings.error(t`The polynomial order ${order} on ${lineRef(command.n)} must be a whole number of at least 1.`, command.n);
      } else if (table && Number(order) > rows - 1) {
        findings.error(t`The polynomial order on ${lineRef(command.n)} is too large for the available data. Use a smaller order.`,
          command.n);
      }
      if (Number(order) === 1) type = ClientType.reg_lin;
    }
  } else if (word === 'mlinfit') {
    type = ClientType.reg_mlin;
    const parts = splitArguments(command.text).slice(1);
    const origin = parts.at(-1) === 'origin';
    const names = origin ? parts.slice(0, -1) : parts;
    if (names.length < 2) {
      findings.error(t`Invalid mlinfit syntax on ${lineRef(command.n)}. Use [[mlinfit x1, x2, y]] or [[mlinfit x1, x2, y, origin]].`,
        command.n);
    } else {
      for (const name of names) requireKnown(name, command.n);
      const independent = names.length - 1;
      const needed = independent + (origin ? 0 : 1) + 1;
      if (table && rows < needed) {
        findings.error(t`The multilinear fit on ${lineRef(command.n)} has ${plain(independent)} independent variables `
          .concat(t`and needs at least ${plain(needed)} data rows; the table has ${plain(rows)}.`), command.n);
      }
    }
  } else if (word === 'integrate') {
    type = ClientType.reg_integ;
    const match = INTEGRATE.exec(command.text);
    if (!match) {
      findings.error(t`Invalid integrate syntax on ${lineRef(command.n)}. Use ${frag('integrate y(x) x1 x2 [sections] [method]')}.`,
        command.n);
    } else {
      const [, y, x, from, to, third, fourth] = match;
      requireKnown(x, command.n);
      requireKnown(y, command.n);
      for (const limit of [from, to]) {
        if (!isNumber(limit)) {
          findings.error(t`The integration limit ${limit} on ${lineRef(command.n)} must be a number.`, command.n);
        }
      }
      let method = '';
      if (third !== undefined && /^[+-]?\d+$/.test(third)) {
        const sections = Number(third);
        if (sections < 1 || sections > MAX_SECTIONS) {
          findings.error(t`The number of sections on ${lineRef(command.n)} must be from 1 to ${plain(MAX_SECTIONS)}.`, command.n);
        }
        method = fourth ?? '';
      } else if (third !== undefined) {
        method = third;
      }
      if (method !== '' && !INTEGRATION_METHODS.includes(method)) {
        findings.error(t`The integration method ${method} on ${lineRef(command.n)} is not supported. Use [[akm]], [[ccs]], or [[lin]].`,
          command.n);
      }
      if (table && rows < MIN_INTEGRATION_ROWS) {
        findings.error(t`Numerical integration needs at least ${plain(MIN_INTEGRATION_ROWS)} data rows; the table has ${plain(rows)}.`,
          table.table.start);
      }
    }
  } else if (word === 'nlinfit') {
    type = ClientType.reg_nlin;
    modelVariables = checkNonlinearFit(ctx, command, guessLines, known, explicit);
  }
  if (word !== 'nlinfit') {
    for (const line of guessLines) {
      findings.error(t`The model guess on ${lineRef(line.n)} belongs to an [[nlinfit]] program only.`, line.n);
    }
  }
  for (const [, def] of explicit) reportUnknown(ctx, def.names, known, def.n);

  findings.info('Table columns (' + columns.length + '): ' + nameList(columns));
  findings.info('Explicit variables (' + explicit.size + '): ' + nameList([...explicit.keys()]));
  if (word === 'nlinfit') findings.info('Model variables (' + modelVariables.length + '): ' + nameList(modelVariables));
  const all = [...known, ...modelVariables];
  findings.info('All variables (' + all.length + '): ' + nameList(all));
  return type;
}

function checkNonlinearFit(ctx, command, guessLines, known, explicit) {
  const { findings } = ctx;
  const rest = command.text.replace(COMMAND, '');
  const equals = rest.indexOf('=');
  if (equals < 0) {
    findings.error(t`Invalid nlinfit syntax on ${lineRef(command.n)}. Use [[nlinfit y = model]].`, command.n);
    return [];
  }
  const dependent = rest.slice(0, equals).trim();
  if (!isName(dependent)) {
    findings.error(t`Invalid nlinfit syntax on ${lineRef(command.n)}: ${dependent || ' '} is no variable name. `
      .concat(t`Use [[nlinfit y = model]].`), command.n);
  } else if (!known.has(dependent)) {
    findings.error(t`The dependent variable ${dependent} on ${lineRef(command.n)} must be a table column or an explicit variable.`,
      command.n);
  }
  const names = checkedNames(ctx, rest.slice(equals + 1), t`nonlinear regression model on ${lineRef(command.n)}`, command.n);
  const modelVariables = (names ?? []).filter((name) => !known.has(name));

  const guessed = new Map();
  for (const line of guessLines) {
    const match = MODEL_GUESS.exec(line.text);
    const name = match[1] ?? match[2];
    const values = splitArguments(match[3]);
    if (values.length === 0 || values.length > 3 || !values.every(isNumber)) {
      findings.error(t`The guess for ${name} on ${lineRef(line.n)} must be a number, optionally followed by a minimum and a maximum: `
        .concat(t`${frag('m(' + name + ') = 1')}.`), line.n);
    } else if (guessed.has(name)) {
      findings.error(t`The model variable ${name} has more than one initial guess, on ${lineRef(line.n)}.`, line.n);
      continue;
    }
    guessed.set(name, line.n);
  }
  if (names) {
    for (const [name, n] of guessed) {
      if (!modelVariables.includes(name)) {
        findings.error(t`The guess on ${lineRef(n)} is for ${name}, which is not a model variable of the nlinfit model.`, n);
      }
    }
    for (const name of modelVariables) {
      if (!guessed.has(name)) {
        findings.error(t`The model variable ${name} has no initial guess. Add a line such as ${frag('m(' + name + ') = 1')}.`,
          command.n);
      }
    }
    if (modelVariables.length === 0) {
      findings.error(t`The nonlinear regression model on ${lineRef(command.n)} has no model variable to fit. `
        .concat(t`Add one with an initial guess, for example [[m(w) = 1]].`), command.n);
    }
  }
  for (const [name, def] of explicit) {
    const fitted = def.names.filter((used) => guessed.has(used));
    if (fitted.length > 0) {
      findings.error(t`The explicit variable ${name} on ${lineRef(def.n)} depends on the model variable ${fitted[0]}; `
        .concat(t`explicit variables may use table columns and other explicit variables only.`), def.n);
    }
  }
  return modelVariables;
}
