// The differential report's data table at any number of evenly spaced rows:
// monotone piecewise cubic Hermite interpolation, so that no row shows a
// value the solution never passed through.

export const MIN_RECORDS = 10;
export const MIN_ROWS = 10;
export const MAX_ROWS = 2000;

function strictlyMonotonic(xs) {
  if (xs.length < 2) return true;
  const up = xs[1] > xs[0];
  for (let i = 1; i < xs.length; i++) {
    if (!(up ? xs[i] > xs[i - 1] : xs[i] < xs[i - 1])) return false;
  }
  return true;
}

// Why interpolation is refused, or null when it can go ahead.
export function refusal(xs) {
  if (!Array.isArray(xs) || xs.length === 0) return 'there are no records';
  if (xs.length < MIN_RECORDS) return 'there are fewer than ' + MIN_RECORDS + ' records';
  if (!xs.every(Number.isFinite) || !strictlyMonotonic(xs)) return 'the x values are not strictly monotonic';
  return null;
}

const sign = (v) => (v > 0 ? 1 : v < 0 ? -1 : 0);

// Slopes of a monotone cubic through (d, y): inside, the weighted harmonic
// mean of the neighbouring secants, 0 at a local extremum; at the ends the
// three-point estimate, kept to the secant's sign and to three times it when
// the data turns there.
export function pchipSlopes(d, y) {
  const n = d.length;
  const h = [];
  const delta = [];
  for (let k = 0; k < n - 1; k++) {
    h.push(d[k + 1] - d[k]);
    delta.push((y[k + 1] - y[k]) / h[k]);
  }
  if (n === 2) return [delta[0], delta[0]];
  const m = new Array(n).fill(0);
  for (let k = 1; k < n - 1; k++) {
    if (delta[k - 1] === 0 || delta[k] === 0 || sign(delta[k - 1]) !== sign(delta[k])) continue;
    const w1 = 2 * h[k] + h[k - 1];
    const w2 = h[k] + 2 * h[k - 1];
    m[k] = (w1 + w2) / (w1 / delta[k - 1] + w2 / delta[k]);
  }
  m[0] = endSlope(h[0], h[1], delta[0], delta[1]);
  m[n - 1] = endSlope(h[n - 2], h[n - 3], delta[n - 2], delta[n - 3]);
  return m;
}

function endSlope(h0, h1, d0, d1) {
  const slope = ((2 * h0 + h1) * d0 - h0 * d1) / (h0 + h1);
  if (sign(slope) !== sign(d0)) return 0;
  if (sign(d0) !== sign(d1) && Math.abs(slope) > Math.abs(3 * d0)) return 3 * d0;
  return slope;
}

// Values at the sorted targets t (within [d0, dn]).
export function pchipEvaluate(d, y, m, targets) {
  const out = new Array(targets.length);
  let k = 0;
  for (let i = 0; i < targets.length; i++) {
    const t = targets[i];
    while (k < d.length - 2 && t > d[k + 1]) k++;
    const h = d[k + 1] - d[k];
    const s = (t - d[k]) / h;
    const s2 = s * s;
    const s3 = s2 * s;
    out[i] = (2 * s3 - 3 * s2 + 1) * y[k] + (s3 - 2 * s2 + s) * h * m[k]
      + (-2 * s3 + 3 * s2) * y[k + 1] + (s3 - s2) * h * m[k + 1];
  }
  return out;
}

function nearestRecords(d, y, targets) {
  const out = new Array(targets.length);
  let k = 0;
  for (let i = 0; i < targets.length; i++) {
    while (k < d.length - 1 && Math.abs(d[k + 1] - targets[i]) <= Math.abs(d[k] - targets[i])) k++;
    out[i] = y[k];
  }
  return out;
}

// xs: the raw x values; series: [[name, values]]; rows: the rows wanted.
// → { ok, reason, x, columns: [[name, values]], skipped: [names] }
export function interpolateTable(xs, series, rows) {
  const skipped = series.filter(([, values]) => !Array.isArray(values) || values.length !== xs.length)
    .map(([name]) => name);
  const kept = series.filter(([name]) => !skipped.includes(name));
  const reason = refusal(xs);
  if (reason !== null) return { ok: false, reason, x: xs, columns: kept, skipped };

  const count = Math.min(MAX_ROWS, Math.max(MIN_ROWS, Math.trunc(rows)));
  const first = xs[0];
  const last = xs[xs.length - 1];
  const x = Array.from({ length: count }, (_, i) => first + ((last - first) * i) / (count - 1));
  x[0] = first;
  x[count - 1] = last;
  // The distance from the first x grows whichever way x runs.
  const d = xs.map((v) => Math.abs(v - first));
  const targets = x.map((v) => Math.abs(v - first));
  const increasing = d.every((v, i) => i === 0 || v > d[i - 1]);
  const columns = kept.map(([name, values]) => {
    let out;
    if (increasing && values.every(Number.isFinite)) {
      out = pchipEvaluate(d, values, pchipSlopes(d, values), targets);
      out[0] = values[0];
      out[count - 1] = values[values.length - 1];
    } else {
      out = nearestRecords(d, values, targets);
    }
    return [name, out];
  });
  return { ok: true, reason: null, x, columns, skipped };
}
