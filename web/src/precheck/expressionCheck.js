// The expression check: one pass over the tokens that names every problem a
// reader can fix, joined into one message per expression.
import { tokenize, variableNames } from '../mparser/index.js';
import { t } from './markup.js';

const VALUES = new Set(['number', 'name', 'close', 'invalid']);
const CONNECTORS = new Set(['operator', 'comma', 'if', 'then', 'else', 'open']);
const isSign = (token) => token.kind === 'operator' && (token.text === '+' || token.text === '-');

export function expressionProblems(text, functions) {
  const tokens = tokenize(text, functions);
  const scan = {
    functions,
    problems: [],
    frames: [],
    conditionals: [],
    conditionalOrder: true,
    unbalanced: false,
    prev: null,
    add(problem) {
      this.problems.push(problem);
    },
  };
  if (tokens.length === 0) {
    scan.add(t`The expression is empty.`);
    return { problems: scan.problems, tokens, names: [] };
  }
  for (const token of tokens) {
    functionFollowedByOpen(scan, token);
    TOKEN_CHECKS[token.kind]?.(scan, token, scan.prev);
    scan.prev = token;
  }
  for (const check of END_CHECKS) check(scan);
  return { problems: dedupe(scan.problems), tokens, names: variableNames(tokens) };
}

function functionFollowedByOpen(scan, token) {
  if (scan.prev?.kind === 'function' && token.kind !== 'open') {
    scan.add(t`The function ${scan.prev.text} must be followed by [[(]].`);
  }
}

// What each kind of token may follow; prev is the token before, or null.
const TOKEN_CHECKS = {
  invalid(scan, token) {
    scan.add(t`Invalid token ${token.text}.`);
  },
  operator(scan, token, prev) {
    if (prev === null) {
      if (!isSign(token)) scan.add(t`The expression starts with the operator ${token.text}.`);
    } else if (CONNECTORS.has(prev.kind) && !isSign(token)) {
      if (prev.kind === 'open') scan.add(t`Nothing between [[(]] and the operator ${token.text}.`);
      else if (prev.kind === 'operator') scan.add(t`Two operators in a row: ${prev.text} ${token.text}.`);
      else scan.add(t`Missing value between ${prev.text} and the operator ${token.text}.`);
    }
    if (token.text === '=' && scan.conditionals.at(-1) === 'if') {
      scan.add(t`Use [[==]] inside an [[if]] condition, not [[=]].`);
    }
  },
  number(scan, token, prev) {
    if (prev?.kind === 'number') scan.add(t`Two numbers in a row: ${prev.text} ${token.text}.`);
    else if (prev?.kind === 'name' || prev?.kind === 'close') {
      scan.add(t`Missing operator between ${prev.text} and ${token.text}.`);
    }
  },
  name(scan, token, prev) {
    if (prev?.kind === 'close') scan.add(t`Missing operator between [[)]] and ${token.text}.`);
  },
  function(scan, token, prev) {
    if (prev !== null && VALUES.has(prev.kind) && prev.kind !== 'invalid') {
      scan.add(t`Missing operator between ${prev.text} and the function ${token.text}.`);
    }
  },
  open(scan, token, prev) {
    if (prev?.kind === 'number') scan.add(t`Missing operator between ${prev.text} and [[(]].`);
    else if (prev?.kind === 'name') scan.add(t`Unknown function ${prev.text}.`);
    else if (prev?.kind === 'close') scan.add(t`Missing operator between [[)]] and [[(]].`);
    scan.frames.push({ fn: prev?.kind === 'function' ? prev.text : null, commas: 0 });
  },
  close(scan, token, prev) {
    if (prev?.kind === 'open') scan.add(t`Nothing between [[(]] and [[)]].`);
    else if (prev !== null && CONNECTORS.has(prev.kind)) scan.add(t`Missing value between ${prev.text} and [[)]].`);
    const frame = scan.frames.pop();
    if (!frame) {
      scan.unbalanced = true;
    } else if (frame.fn && scan.functions.argumentCount(frame.fn) === 2 && frame.commas !== 1) {
      scan.add(t`The function ${frame.fn} takes exactly two arguments separated by a comma.`);
    }
  },
  comma(scan, token, prev) {
    const frame = scan.frames.at(-1);
    if (!frame?.fn || scan.functions.argumentCount(frame.fn) < 2) {
      scan.add(t`Unexpected comma: only functions of two arguments take a [[,]] between their arguments.`);
    } else {
      frame.commas++;
    }
    if (prev === null || CONNECTORS.has(prev.kind)) scan.add(t`Missing value before [[,]].`);
  },
  if(scan, token, prev) {
    if (prev !== null && VALUES.has(prev.kind)) scan.add(t`Missing operator before [[if]].`);
    scan.conditionals.push('if');
  },
  then: conditionalWord,
  else: conditionalWord,
};

// "then" closes an open "if", "else" the "then" after it.
function conditionalWord(scan, token, prev) {
  const { conditionals } = scan;
  if (prev === null || CONNECTORS.has(prev.kind)) scan.add(t`Missing value before ${token.kind}.`);
  if (conditionals.at(-1) !== (token.kind === 'then' ? 'if' : 'then')) scan.conditionalOrder = false;
  else if (token.kind === 'then') conditionals[conditionals.length - 1] = 'then';
  else conditionals.pop();
}

// Once every token is seen.
const END_CHECKS = [
  function endsWithValue(scan) {
    if (['operator', 'function', 'if', 'then', 'else', 'open', 'comma'].includes(scan.prev.kind)) {
      scan.add(t`The expression ends with ${scan.prev.text}.`);
    }
  },
  function parenthesesBalanced(scan) {
    if (scan.unbalanced || scan.frames.length > 0) scan.add(t`Unbalanced parentheses.`);
  },
  function conditionalsInOrder(scan) {
    if (!scan.conditionalOrder || scan.conditionals.length > 0) {
      scan.add(t`The words [[if]], [[then]] and [[else]] must come in matching numbers and in that order.`);
    }
  },
];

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
