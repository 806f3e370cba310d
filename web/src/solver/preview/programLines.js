// Picks the lines of a program that the preview shows and turns each into a
// tree for the typesetter. Comments, hint lines and the data table are left
// out; a line the expression parser cannot read is shown as written, so the
// preview never hides a statement.

const COMMANDS = /^(polyfit|mlinfit|nlinfit|integrate)\b\s*(.*)$/i;
const OBJECTIVE = /^(min|max|fit)\s*:\s*(.*)$/i;
const PRIME = /^([A-Za-z][A-Za-z0-9_]*)\s*'/;
const DERIVATIVE = /^d\s*\(\s*([A-Za-z][A-Za-z0-9_]*)\s*\)\s*\/\s*d\s*\(\s*([A-Za-z][A-Za-z0-9_]*)\s*\)$/i;
const APPLIED = /^([A-Za-z][A-Za-z0-9_]*)\s*\((.+)\)$/;

// The first "=" that is an equation's sign, not part of <=, >=, ==, => or =<.
function equalsAt(text) {
  for (let i = 0; i < text.length; i++) {
    if (text[i] !== '=') continue;
    const before = text[i - 1];
    const after = text[i + 1];
    if (before === '<' || before === '>' || before === '=' || after === '=' || after === '<' || after === '>') {
      if (after === '=' || after === '<' || after === '>') i++;
      continue;
    }
    return i;
  }
  return -1;
}

function tryParse(parser, text) {
  try {
    return parser.parse(text);
  } catch {
    return null;
  }
}

function leftSide(parser, text) {
  const prime = PRIME.exec(text);
  if (prime) return { type: 'prime', name: prime[1] };
  const derivative = DERIVATIVE.exec(text);
  if (derivative) return { type: 'derivative', y: derivative[1], x: derivative[2] };
  const plain = tryParse(parser, text);
  if (plain) return plain;
  const applied = APPLIED.exec(text);
  if (applied) {
    const arg = tryParse(parser, applied[2]);
    if (arg) return { type: 'apply', name: applied[1], arg };
  }
  return null;
}

function statement(parser, text) {
  const whole = tryParse(parser, text);
  if (whole) return whole;
  const at = equalsAt(text);
  if (at > 0) {
    const left = leftSide(parser, text.slice(0, at).trim());
    const right = tryParse(parser, text.slice(at + 1).trim());
    if (left && right) return { type: 'binary', op: '=', left, right };
  }
  return null;
}

function lineNode(parser, text) {
  const command = COMMANDS.exec(text);
  if (command) {
    const rest = command[2].trim();
    const model = rest === '' ? null : statement(parser, rest);
    if (model) return { type: 'row', items: [{ type: 'word', text: command[1].toLowerCase() + ' ' }, model] };
    return { type: 'raw', text };
  }
  const objective = OBJECTIVE.exec(text);
  if (objective) {
    const goal = statement(parser, objective[2].trim());
    if (goal) return { type: 'row', items: [{ type: 'word', text: objective[1].toLowerCase() + ': ' }, goal] };
    return { type: 'raw', text };
  }
  return statement(parser, text) ?? { type: 'raw', text };
}

// parser: { parse(text) → tree, throwing on a syntax error } (MParser).
// Returns [{ line (1-based), node }].
export function previewLines(source, parser) {
  const result = [];
  let inTable = false;
  String(source ?? '').split(/\r\n|\r|\n/).forEach((raw, index) => {
    const trimmed = raw.trim();
    if (inTable) {
      if (trimmed.startsWith(']')) inTable = false;
      return;
    }
    if (trimmed.startsWith('[')) {
      inTable = !trimmed.includes(']');
      return;
    }
    const hash = trimmed.indexOf('#');
    const text = (hash >= 0 ? trimmed.slice(0, hash) : trimmed).trim();
    if (text === '') return;
    const node = lineNode(parser, text);
    // The written text goes with the tree, for a line too deep to lay out.
    node.source = text;
    result.push({ line: index + 1, node });
  });
  return result;
}
