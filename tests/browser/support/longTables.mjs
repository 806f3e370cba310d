// Programs over long data tables, built from closed forms with a small fixed
// wobble, so that every fit has a known answer near which it must land.

// The wobble: deterministic, mean near 0, at most `size` either way.
const wobble = (i, size) => size * Math.sin(7.3 * i + 0.5 * Math.sin(i));

function table(header, rows) {
  return ['[', header, ...rows, ']'].join('\n');
}

function each(n, row) {
  const rows = new Array(n);
  for (let i = 0; i < n; i++) rows[i] = row(i);
  return rows;
}

// y = 1 + 2x + 0.5x² on x in [0, 10].
export function polyfitProgram(n) {
  return table('x y', each(n, (i) => {
    const x = (10 * i) / (n - 1);
    return `${x.toPrecision(9)} ${(1 + 2 * x + 0.5 * x * x + wobble(i, 0.01)).toPrecision(9)}`;
  })) + '\npolyfit x, y, 2';
}

// y = a x / (b + x) with a = 2, b = 0.5, on x in (0, 5].
export function nlinfitProgram(n) {
  return table('x y', each(n, (i) => {
    const x = (5 * (i + 1)) / n;
    return `${x.toPrecision(9)} ${((2 * x) / (0.5 + x) + wobble(i, 0.001)).toPrecision(9)}`;
  })) + '\nnlinfit y = a * x / (b + x)\nm(a) = 1\nm(b) = 1';
}

// y = 1 + 2 x1 + 3 x2.
export function mlinfitProgram(n) {
  return table('x1 x2 y', each(n, (i) => {
    const x1 = (i % 1000) / 100;
    const x2 = Math.floor(i / 1000) / 100;
    return `${x1} ${x2} ${(1 + 2 * x1 + 3 * x2 + wobble(i, 0.01)).toPrecision(9)}`;
  })) + '\nmlinfit x1, x2, y';
}

// y = 2 + 0.4x as a bounded least-squares optimisation, solved by the GRG
// engine, which needs a few dozen evaluations of the table here.
export function fitProgram(n) {
  return '#@ NlpSolver = GR\n' + table('x y', each(n, (i) => {
    const x = (6 * i) / (n - 1);
    return `${x.toPrecision(9)} ${(2 + 0.4 * x + wobble(i, 0.001)).toPrecision(9)}`;
  })) + '\nfit: y = a + b*x\na | 1    -10  10\nb | 0.1  -2   2';
}

// sin(x) on [0, pi], whose integral is 2.
export function integrateProgram(n) {
  return table('x y', each(n, (i) => {
    const x = (Math.PI * i) / (n - 1);
    return `${x.toPrecision(12)} ${Math.sin(x).toPrecision(12)}`;
  })) + '\nintegrate y(x) 0 3.14159265359 200 ccs';
}

// y = 3 + 2x on x in [0, 10] plus normal noise of sigma 0.01, seeded
// (Box-Muller over a Park-Miller generator): the cloud of residuals a fit
// leaves. Seven figures a value keep 1.5 million rows within the largest
// body the server takes.
export function noisyLineTable(n) {
  let seed = 20240611;
  const uniform = () => (seed = (seed * 16807) % 2147483647) / 2147483647;
  return table('x y', each(n, (i) => {
    const x = (10 * i) / n;
    const noise = 0.01 * Math.sqrt(-2 * Math.log(uniform())) * Math.cos(2 * Math.PI * uniform());
    return `${x.toPrecision(7)} ${(3 + 2 * x + noise).toPrecision(7)}`;
  }));
}
