// Which curves share a chart. A curve is readable on a chart when its own
// rise and fall take up a fair share of the chart's height; curves of very
// different size are spread over up to three charts so that each stays
// readable, and a chart of one size band reads well on a log axis.

const READABLE_BONUS = 1_000_000;
const SHORTFALL_COST = 100_000;
const GROUP_COST = 1000;
const VISIBILITY_CAP = 0.8;
export const MAX_CHARTS = 3;

// candidates: [{ name, min, max }] in report order.
function describe(group) {
  if (group.length === 0) return null;
  let lo = Infinity;
  let hi = -Infinity;
  for (const c of group) {
    lo = Math.min(lo, c.min);
    hi = Math.max(hi, c.max);
  }
  const span = hi - lo === 0 ? 1 : hi - lo;
  const visibilities = group.map((c) => (c.max - c.min) / span);
  return { curves: group, lo, hi, visibilities };
}

function scoreGroup(info, threshold) {
  const smallest = Math.min(...info.visibilities);
  const average = info.visibilities.reduce((a, b) => a + b, 0) / info.visibilities.length;
  const shortfall = info.visibilities.reduce((sum, v) => sum + Math.max(0, threshold - v), 0);
  return {
    ...info,
    size: info.curves.length,
    smallest,
    average,
    shortfall,
    readable: smallest >= threshold,
    band: magnitudeBand(info.lo, info.hi),
  };
}

// The order of magnitude a group's values share, or null when they share
// none: "zero", "cross-zero", or a sign with a power of ten.
export function magnitudeBand(lo, hi) {
  if (lo === 0 && hi === 0) return 'zero';
  const largest = Math.max(Math.abs(lo), Math.abs(hi));
  if (lo < 0 && hi > 0) return largest <= 10 ? 'cross-zero' : null;
  const sign = hi <= 0 ? '-' : '+';
  if (largest <= 10) return sign + '0';
  const power = Math.ceil(Math.log10(largest)) - 1;
  const smallest = Math.min(Math.abs(lo), Math.abs(hi));
  return smallest >= 10 ** power ? sign + power : null;
}

function splits(n) {
  const out = [[n]];
  for (let i = 1; i < n; i++) {
    out.push([i, n - i]);
    for (let j = i + 1; j < n; j++) out.push([i, j - i, n - j]);
  }
  return out;
}

function evaluate(sorted, sizes, threshold) {
  const groups = [];
  let at = 0;
  for (const size of sizes) {
    groups.push(scoreGroup(describe(sorted.slice(at, at + size)), threshold));
    at += size;
  }
  const visibilities = groups.flatMap((g) => g.visibilities);
  const shortfall = groups.reduce((sum, g) => sum + g.shortfall, 0);
  const readable = groups.every((g) => g.readable);
  const score = (readable ? READABLE_BONUS : 0) - SHORTFALL_COST * shortfall - GROUP_COST * groups.length
    + groups.reduce((sum, g) => sum + Math.min(g.average, VISIBILITY_CAP) / VISIBILITY_CAP, 0);
  const banded = groups.filter((g) => g.size > 1 && g.band !== null);
  return {
    groups,
    readable,
    score,
    shortfall,
    bandedCurves: banded.reduce((sum, g) => sum + g.size, 0),
    bandedGroups: banded.length,
    readableCurves: groups.filter((g) => g.readable).reduce((sum, g) => sum + g.size, 0),
    readableGroups: groups.filter((g) => g.readable).length,
    average: visibilities.reduce((a, b) => a + b, 0) / visibilities.length,
    smallest: Math.min(...visibilities),
  };
}

// Larger first for "more is better" keys; b - a on each, first difference wins.
function compareBy(keys) {
  return (a, b) => {
    for (const [key, direction] of keys) {
      const d = direction * (b[key] - a[key]);
      if (d !== 0) return d;
    }
    return 0;
  };
}

const preferReadable = compareBy([['groupCount', -1], ['score', 1]]);
const preferUnreadable = compareBy([
  ['bandedCurves', 1], ['bandedGroups', 1], ['readableCurves', 1], ['readableGroups', 1],
  ['groupCount', 1], ['shortfall', -1], ['average', 1], ['smallest', 1],
]);

function orderGroups(split) {
  const groups = split.groups.slice();
  if (split.readable) {
    return groups.sort(compareBy([['size', 1], ['average', 1], ['smallest', 1]]));
  }
  const keyed = groups.map((g) => ({
    g,
    last: !g.readable && g.band === null ? 1 : 0,
    size: g.size,
    readable: g.readable ? 1 : 0,
    banded: g.band !== null ? 1 : 0,
    average: g.average,
    shortfall: g.shortfall,
  }));
  keyed.sort(compareBy([['last', -1], ['size', 1], ['readable', 1], ['banded', 1], ['average', 1], ['shortfall', -1]]));
  return keyed.map((k) => k.g);
}

// candidates: [{ name, min, max }] in report order; threshold: the smallest
// share of a chart's height a curve may take (chart_curves_stiff_grouping_percent / 100).
// Returns up to three lists of names, each in report order.
export function groupCurves(candidates, threshold) {
  const indexed = candidates.map((c, index) => ({ ...c, index }));
  const varying = indexed.filter((c) => c.max - c.min !== 0);
  const constant = indexed.filter((c) => !(c.max - c.min !== 0));
  if (varying.length === 0) return indexed.length === 0 ? [] : [indexed.map((c) => c.name)];

  const sorted = varying.slice().sort((a, b) => (a.min + a.max) / 2 - (b.min + b.max) / 2 || a.index - b.index);
  const evaluated = splits(sorted.length).map((sizes) => {
    const split = evaluate(sorted, sizes, threshold);
    split.groupCount = split.groups.length;
    return split;
  });
  const readable = evaluated.filter((s) => s.readable);
  const chosen = readable.length > 0
    ? readable.slice().sort(preferReadable)[0]
    : evaluated.slice().sort(preferUnreadable)[0];

  const charts = orderGroups(chosen).map((g) => ({ lo: g.lo, hi: g.hi, members: g.curves.slice() }));
  for (const c of constant) {
    let best = 0;
    let bestDistance = Infinity;
    charts.forEach((chart, i) => {
      const distance = c.min >= chart.lo && c.min <= chart.hi ? 0 : Math.min(Math.abs(c.min - chart.lo), Math.abs(c.min - chart.hi));
      if (distance < bestDistance) {
        bestDistance = distance;
        best = i;
      }
    });
    charts[best].members.push(c);
  }
  return charts.map((chart) => chart.members.sort((a, b) => a.index - b.index).map((c) => c.name));
}

// chart_y_curves: its names split at "|" give the curves of charts 1 to 3
// (further groups join chart 3); only plotted names count, each once. Null
// when it names no plotted variable.
export function curvesFromHint(items, plotted) {
  if (!Array.isArray(items) || items.length === 0) return null;
  const known = new Map(plotted.map((name) => [name.toLowerCase(), name]));
  const groups = items.join(' ').split('|').map((part) => part.split(/[\s,;]+/).filter((n) => n !== ''));
  const seen = new Set();
  const charts = [[], [], []];
  groups.forEach((names, index) => {
    const target = charts[Math.min(index, MAX_CHARTS - 1)];
    for (const raw of names) {
      const name = known.get(raw.toLowerCase());
      if (name === undefined || seen.has(name)) continue;
      seen.add(name);
      target.push(name);
    }
  });
  return seen.size === 0 ? null : charts;
}

// chart_log_scales: "auto" decides per chart; three characters "0"/"1" set
// charts 1 to 3; anything else keeps all linear. A log axis cannot show 0,
// so "auto" asks for values above 0, not merely not negative.
export function logScales(setting, charts) {
  const text = String(setting ?? '').trim();
  if (text.toLowerCase() === 'auto') return charts.map(autoLog);
  if (text.length === 3) return [0, 1, 2].map((i) => text[i] === '1');
  return [false, false, false];
}

// curves: [{ min, max }] of one chart.
function autoLog(curves) {
  if (!curves || curves.length < 2) return false;
  const lo = Math.min(...curves.map((c) => c.min));
  const hi = Math.max(...curves.map((c) => c.max));
  if (!(lo > 0)) return false;
  const span = hi - lo;
  return curves.some((c) => span >= 30 * (c.max - c.min));
}
