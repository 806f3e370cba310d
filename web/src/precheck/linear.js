// Linear equations: every line a sum of constant multiples of variables.
import { lineRef, plain, t } from './markup.js';
import { nameList } from './report.js';

const TOKEN = /\s*(?:(\d+(?:\.\d*)?(?:[eE][+-]?\d+)?|\.\d+(?:[eE][+-]?\d+)?)|([A-Za-z_][A-Za-z0-9_]*)|([+\-*])|(\S))/gy;

// One side of an equation -> { names, reasons }.
function readSide(side) {
  const names = [];
  const reasons = [];
  let term = { names: [], text: '' };
  let expectFactor = true;
  const endTerm = () => {
    if (term.names.length > 1) reasons.push(t`The term ${term.text.trim()} multiplies variables together.`);
    term = { names: [], text: '' };
  };
  TOKEN.lastIndex = 0;
  let match;
  while ((match = TOKEN.exec(side)) !== null) {
    const [whole, , name, op, other] = match;
    if (other !== undefined) {
      reasons.push(t`The character ${other} has no place in a linear equation.`);
    } else if (op === '+' || op === '-') {
      // A sign where a factor is due belongs to that factor.
      if (!expectFactor) {
        endTerm();
        expectFactor = true;
      } else {
        term.text += whole;
      }
    } else if (op === '*') {
      if (expectFactor) reasons.push(t`A factor is missing before [[*]].`);
      term.text += whole;
      expectFactor = true;
    } else {
      term.text += whole;
      expectFactor = false;
      if (name !== undefined) {
        term.names.push(name);
        if (!names.includes(name)) names.push(name);
      }
    }
  }
  if (expectFactor) reasons.push(t`A term is missing at the end of a side.`);
  endTerm();
  return { names, reasons };
}

// The equation "left = right" -> { names, reasons }.
export function readLinearEquation(text) {
  const sides = text.split('=');
  if (sides.length !== 2) return { names: [], reasons: [t`A linear equation has exactly one [[=]] sign.`] };
  const left = readSide(sides[0]);
  const right = readSide(sides[1]);
  const names = [...left.names];
  for (const name of right.names) if (!names.includes(name)) names.push(name);
  return { names, reasons: [...left.reasons, ...right.reasons] };
}

export function isLinearLine(text) {
  return readLinearEquation(text).reasons.length === 0;
}

export function checkLinear({ program, findings }) {
  const names = [];
  let equations = 0;
  for (const line of program.lines) {
    const { names: lineNames, reasons } = readLinearEquation(line.text);
    if (reasons.length > 0) {
      let text = t`Syntax error on ${lineRef(line.n)} of the linear equations program.`;
      for (const reason of reasons) text = text.concat('\r\n', reason);
      findings.error(text, line.n);
      continue;
    }
    equations++;
    for (const name of lineNames) if (!names.includes(name)) names.push(name);
  }
  if (findings.errorCount === 0 && equations !== names.length) {
    findings.error(t`This linear-equations program has ${plain(equations)} equations but ${plain(names.length)} variables. `
      .concat(t`Please make the number of equations match the number of variables.`));
  }
  findings.info('Number of equations: ' + equations);
  findings.info('All known variables (' + names.length + '): ' + nameList(names));
}
