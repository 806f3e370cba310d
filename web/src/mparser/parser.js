// Builds a syntax tree from tokens that the checker has passed, for the
// pretty preview. Precedence, lowest first: if/then/else, or, and,
// comparisons, + -, * / (and implicit products), unary signs, ^ (right
// associative, binding tighter than a sign, so -2^2 is -(2^2)).
//
// Nodes: { type: 'number', text } | { type: 'name', text }
//   | { type: 'call', name, args } | { type: 'unary', op, operand }
//   | { type: 'binary', op, left, right } | { type: 'if', condition, then, else }
//   | { type: 'group', inner }

const COMPARISONS = new Set(['>', '<', '=', '>=', '<=', '==', '=>', '=<']);

export function parseTokens(tokens) {
  let position = 0;
  const peek = () => tokens[position];
  const take = () => tokens[position++];
  const fail = (what) => {
    const token = peek();
    throw new SyntaxError(what + (token ? ' at "' + token.text + '"' : ' at the end'));
  };
  const isOperator = (...texts) => peek()?.kind === 'operator' && texts.includes(peek().text);

  function conditional() {
    if (peek()?.kind !== 'if') return logical('or');
    take();
    const condition = conditional();
    if (peek()?.kind !== 'then') fail('expected then');
    take();
    const then = conditional();
    if (peek()?.kind !== 'else') fail('expected else');
    take();
    return { type: 'if', condition, then, else: conditional() };
  }

  function logical(word) {
    const next = word === 'or' ? () => logical('and') : comparison;
    let left = next();
    while (isOperator(word)) left = { type: 'binary', op: take().text, left, right: next() };
    return left;
  }

  function comparison() {
    let left = additive();
    while (peek()?.kind === 'operator' && COMPARISONS.has(peek().text)) {
      left = { type: 'binary', op: take().text, left, right: additive() };
    }
    return left;
  }

  function additive() {
    let left = multiplicative();
    while (isOperator('+', '-')) left = { type: 'binary', op: take().text, left, right: multiplicative() };
    return left;
  }

  function multiplicative() {
    let left = unary();
    for (;;) {
      if (isOperator('*', '/')) {
        left = { type: 'binary', op: take().text, left, right: unary() };
      } else if (peek()?.kind === 'name') {
        // 2x and x y are products written without a sign.
        left = { type: 'binary', op: '*', implicit: true, left, right: power() };
      } else {
        return left;
      }
    }
  }

  function unary() {
    if (isOperator('+', '-')) return { type: 'unary', op: take().text, operand: unary() };
    return power();
  }

  function power() {
    const base = primary();
    if (isOperator('^')) {
      take();
      return { type: 'binary', op: '^', left: base, right: unary() };
    }
    return base;
  }

  function primary() {
    const token = take();
    if (!token) fail('expected a value');
    switch (token.kind) {
      case 'number': return { type: 'number', text: token.text };
      case 'name': return { type: 'name', text: token.text };
      case 'open': {
        const inner = conditional();
        if (peek()?.kind !== 'close') fail('expected )');
        take();
        return { type: 'group', inner };
      }
      case 'function': {
        if (peek()?.kind !== 'open') fail('expected (');
        take();
        const args = [conditional()];
        while (peek()?.kind === 'comma') {
          take();
          args.push(conditional());
        }
        if (peek()?.kind !== 'close') fail('expected )');
        take();
        return { type: 'call', name: token.text, args };
      }
      default:
        position--;
        return fail('unexpected token');
    }
  }

  const tree = conditional();
  if (position < tokens.length) fail('unexpected token');
  return tree;
}
