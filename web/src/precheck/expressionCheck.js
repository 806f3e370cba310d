// The expression check: one pass over the tokens that names every problem a
// reader can fix, joined into one message per expression.
import { tokenize, variableNames } from '../mparser/index.js';
import { t } from './markup.js';

const VALUES = new Set(['number', 'name', 'close', 'invalid']);
const CONNECTORS = new Set(['operator', 'comma', 'if', 'then', 'else', 'open']);
const isSign = (token) => token.kind === 'operator' && (token.text === '+' || token.text === '-');

export function expressionProblems(text, functions) {
  const tokens = tokenize(text, functions);
  const problems = [];
  const add = (problem) => problems.push(problem);
  if (tokens.length === 0) {
    add(t`The expression is empty.`);
    return { problems, tokens, names: [] };
  }

  const frames = [];
  const conditionals = [];
  let conditionalOrder = true;
  let unbalanced = false;
  let prev = null;
  for (const token of tokens) {
    if (prev?.kind === 'function' && token.kind !== 'open') {
      add(t`The function ${prev.text} must be followed by [[(]].`);
    }
    switch (token.kind) {
      case 'invalid':
        add(t`Invalid token ${token.text}.`);
        break;
      case 'operator':
        if (prev === null) {
          if (!isSign(token)) add(t`The expression starts with the operator ${token.text}.`);
        } else if (CONNECTORS.has(prev.kind) && !isSign(token)) {
          if (prev.kind === 'open') add(t`Nothing between [[(]] and the operator ${token.text}.`);
          else if (prev.kind === 'operator') add(t`Two operators in a row: ${prev.text} ${token.text}.`);
          else add(t`Missing value between ${prev.text} and the operator ${token.text}.`);
        }
        if (token.text === '=' && conditionals.at(-1) === 'if') {
          add(t`Use [[==]] inside an [[if]] condition, not [[=]].`);
        }
        break;
      case 'number':
        if (prev?.kind === 'number') add(t`Two numbers in a row: ${prev.text} ${token.text}.`);
        else if (prev?.kind === 'name' || prev?.kind === 'close') {
          add(t`Missing operator between ${prev.text} and ${token.text}.`);
        }
        break;
      case 'name':
        if (prev?.kind === 'close') add(t`Missing operator between [[)]] and ${token.text}.`);
        break;
      case 'function':
        if (prev !== null && VALUES.has(prev.kind) && prev.kind !== 'invalid') {
          add(t`Missing operator between ${prev.text} and the function ${token.text}.`);
        }
        break;
      case 'open':
        if (prev?.kind === 'number') add(t`Missing operator between ${prev.text} and [[(]].`);
        else if (prev?.kind === 'name') add(t`Unknown function ${prev.text}.`);
        else if (prev?.kind === 'close') add(t`Missing operator between [[)]] and [[(]].`);
        frames.push({ fn: prev?.kind === 'function' ? prev.text : null, commas: 0 });
        break;
      case 'close': {
        if (prev?.kind === 'open') add(t`Nothing between [[(]] and [[)]].`);
        else if (prev !== null && CONNECTORS.has(prev.kind)) add(t`Missing value between ${prev.text} and [[)]].`);
        const frame = frames.pop();
        if (!frame) {
          unbalanced = true;
        } else if (frame.fn && functions.argumentCount(frame.fn) === 2 && frame.commas !== 1) {
          add(t`The function ${frame.fn} takes exactly two arguments separated by a comma.`);
        }
        break;
      }
      case 'comma': {
        const frame = frames.at(-1);
        if (!frame?.fn || functions.argumentCount(frame.fn) < 2) {
          add(t`Unexpected comma: only functions of two arguments take a [[,]] between their arguments.`);
        } else {
          frame.commas++;
        }
        if (prev === null || CONNECTORS.has(prev.kind)) add(t`Missing value before [[,]].`);
        break;
      }
      case 'if':
        if (prev !== null && VALUES.has(prev.kind)) add(t`Missing operator before [[if]].`);
        conditionals.push('if');
        break;
      case 'then':
      case 'else':
        if (prev === null || CONNECTORS.has(prev.kind)) add(t`Missing value before ${token.kind}.`);
        if (conditionals.at(-1) !== (token.kind === 'then' ? 'if' : 'then')) conditionalOrder = false;
        else if (token.kind === 'then') conditionals[conditionals.length - 1] = 'then';
        else conditionals.pop();
        break;
      default:
        break;
    }
    prev = token;
  }
  if (['operator', 'function', 'if', 'then', 'else', 'open', 'comma'].includes(prev.kind)) {
    add(t`The expression ends with ${prev.text}.`);
  }
  if (unbalanced || frames.length > 0) add(t`Unbalanced parentheses.`);
  if (!conditionalOrder || conditionals.length > 0) {
    add(t`The words [[if]], [[then]] and [[else]] must come in matching numbers and in that order.`);
  }
  return { problems: dedupe(problems), tokens, names: variableNames(tokens) };
}

function dedupe(problems) {
  const seen = new Set();
  return problems.filter((problem) => {
    const key = JSON.stringify(problem.parts);
    if (seen.has(key)) return false;
    seen.add(key);
    return true;
  });
}

// "Invalid " + role + ". " and then the problems, one per line.
export function invalidExpressionText(role, problems) {
  let text = t`Invalid ${role}. `;
  for (const problem of problems) text = text.concat('\r\n', problem);
  return text;
}
