// The display hints a program may set for its report, and the record of which
// ones a renderer read and with what value; the settings table is built from
// that record.

export const DISPLAY_HINTS = Object.freeze({
  report_fix_digits: { type: 'integer', default: 8 },
  Report_show_Source: { type: 'boolean', default: true },
  report_show_header: { type: 'boolean', default: false },
  Report_show_Settings: { type: 'boolean', default: true },
  report_show_charts: { type: 'boolean', default: true },
  chart_size: { type: 'array', default: [428, 300] },
  Report_show_data_points: { type: 'boolean', default: true },
  Report_Show_Intermediate_data_points: { type: 'boolean', default: true },
  chart_interpolate: { type: 'integer', default: 2 },
  chart_curve_width: { type: 'integer', default: 2 },
  chart_all_curves: { type: 'boolean', default: false },
  chart_curves_stiff_grouping_percent: { type: 'integer', default: 6 },
  chart_y_curves: { type: 'list', default: [] },
  chart_log_scales: { type: 'text', default: '000' },
});

const FALSE_WORDS = new Set(['0', 'false', 'no', 'n']);

export function findHint(hints, name) {
  if (hints === null || typeof hints !== 'object') return undefined;
  const wanted = name.toLowerCase();
  for (const [key, value] of Object.entries(hints)) {
    if (key.toLowerCase() === wanted) return { key, text: value === null ? '' : String(value) };
  }
  return undefined;
}

// The value of a hint's text by its type, or undefined when the text gives
// none (the caller then takes the default).
export function parseHintText(text, type) {
  const trimmed = text.trim();
  switch (type) {
    case 'integer': {
      const match = /^[+-]?\d+/.exec(trimmed);
      return match ? Number.parseInt(match[0], 10) : undefined;
    }
    case 'boolean':
      return !FALSE_WORDS.has(trimmed.toLowerCase());
    case 'array': {
      const items = trimmed.split(/[\s;]+/).filter((item) => item !== '');
      if (items.length === 0) return undefined;
      return items.every((item) => /^[+-]?\d+$/.test(item)) ? items.map(Number) : items;
    }
    case 'list': {
      const items = trimmed.split(/[\s,;]+/).filter((item) => item !== '');
      return items.length === 0 ? undefined : items;
    }
    default:
      return trimmed === '' ? undefined : trimmed;
  }
}

// registry: a Map from the lower-case name to what was read, or null.
export function getVKHintValue(hints, name, type, registry, defaultValue) {
  const found = findHint(hints, name);
  const parsed = found === undefined ? undefined : parseHintText(found.text, type);
  const isDefault = parsed === undefined;
  const value = isDefault ? defaultValue : parsed;
  if (registry) {
    registry.set(name.toLowerCase(), { name, type, value, isDefault, text: found?.text });
  }
  return value;
}

export function readDisplayHint(hints, name, registry) {
  const spec = DISPLAY_HINTS[name];
  if (!spec) throw new Error('Unknown display hint ' + name);
  return getVKHintValue(hints, name, spec.type, registry, spec.default);
}

export function hintValueText(value) {
  return Array.isArray(value) ? value.join(' ') : String(value);
}
