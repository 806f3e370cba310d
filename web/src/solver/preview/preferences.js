// The Preferences dialog: the math preview's options, the editor's width and
// word wrap. Only a complete, valid form is applied; the choice is stored
// with the workbench state.
import { openDialog } from '../dialog.js';
import { PAGE_WIDTHS } from '../state.js';
import { normalizeOptions } from './typeset.js';

const PAGE_WIDTH_LABELS = Object.freeze({ narrow: 'Narrow', wide: 'Wide', full: 'Full' });

export const FONT_SIZE_RANGE = Object.freeze([8, 48]);
export const PADDING_RANGE = Object.freeze([0, 60]);

// Reads the form's values; returns { ok, options, message }.
export function readPreferences(values, current) {
  const whole = (text, [low, high], label) => {
    const value = Number(String(text).trim());
    if (!Number.isInteger(value) || value < low || value > high) {
      return { error: label + ' must be a whole number from ' + low + ' to ' + high + '.' };
    }
    return { value };
  };
  const fontSize = whole(values.fontSize, FONT_SIZE_RANGE, 'Font size');
  if (fontSize.error) return { ok: false, message: fontSize.error };
  const padding = whole(values.padding, PADDING_RANGE, 'Line padding');
  if (padding.error) return { ok: false, message: padding.error };
  const options = normalizeOptions({
    ...current,
    fontSize: fontSize.value,
    padding: padding.value,
    variableDisplay: values.variableDisplay,
    multiplyDisplay: values.multiplyDisplay,
    color: values.color,
    colorizeEqs: values.colorizeEqs === true,
  });
  return {
    ok: true,
    options,
    pageWidth: PAGE_WIDTHS.includes(values.pageWidth) ? values.pageWidth : null,
    wordWrap: values.wordWrap === true,
  };
}

function field(labelText, control) {
  const label = document.createElement('label');
  label.className = 'vk-pref-field';
  const caption = document.createElement('span');
  caption.textContent = labelText;
  label.append(caption, control);
  return label;
}

function select(name, choices, value) {
  const element = document.createElement('select');
  element.name = name;
  for (const [optionValue, text] of choices) {
    const option = document.createElement('option');
    option.value = optionValue;
    option.textContent = text;
    option.selected = optionValue === value;
    element.appendChild(option);
  }
  return element;
}

function input(name, type, value, extra = {}) {
  const element = document.createElement('input');
  element.name = name;
  element.type = type;
  if (type === 'checkbox') element.checked = value === true;
  else element.value = String(value);
  for (const [key, v] of Object.entries(extra)) element.setAttribute(key, String(v));
  return element;
}

export async function showPreferences(workbench) {
  const current = normalizeOptions(workbench.svgRenderOptions);
  const form = document.createElement('form');
  form.className = 'vk-preferences';
  form.noValidate = true;
  const controls = {
    fontSize: input('fontSize', 'number', current.fontSize,
      { min: FONT_SIZE_RANGE[0], max: FONT_SIZE_RANGE[1], step: 1 }),
    padding: input('padding', 'number', current.padding, { min: PADDING_RANGE[0], max: PADDING_RANGE[1], step: 1 }),
    variableDisplay: select('variableDisplay', [['asis', 'As written'], ['subscript', 'Subscript (x_1 as x\u2081)']],
      current.variableDisplay),
    multiplyDisplay: select('multiplyDisplay', [['dot', 'Dot (a \u00B7 b)'], ['none', 'None (a b)']],
      current.multiplyDisplay),
    color: input('color', 'color', current.color),
    colorizeEqs: input('colorizeEqs', 'checkbox', current.colorizeEqs),
    pageWidth: select('pageWidth', PAGE_WIDTHS.map((w) => [w, PAGE_WIDTH_LABELS[w] ?? w]), workbench.pageWidth),
    wordWrap: input('wordWrap', 'checkbox', workbench.wordWrapEnabled),
  };
  const preview = document.createElement('fieldset');
  const previewLegend = document.createElement('legend');
  previewLegend.textContent = 'Pretty Preview';
  preview.append(previewLegend,
    field('Font size', controls.fontSize),
    field('Line padding', controls.padding),
    field('Variable display', controls.variableDisplay),
    field('Multiplication sign', controls.multiplyDisplay),
    field('Colour', controls.color),
    field('Colourise equations', controls.colorizeEqs));
  const editor = document.createElement('fieldset');
  const editorLegend = document.createElement('legend');
  editorLegend.textContent = 'Editor';
  editor.append(editorLegend, field('Page width', controls.pageWidth), field('Word wrap', controls.wordWrap));
  const error = document.createElement('p');
  error.className = 'vk-pref-error';
  error.setAttribute('role', 'alert');
  form.append(preview, editor, error);

  const apply = () => {
    const read = readPreferences({
      fontSize: controls.fontSize.value,
      padding: controls.padding.value,
      variableDisplay: controls.variableDisplay.value,
      multiplyDisplay: controls.multiplyDisplay.value,
      color: controls.color.value,
      colorizeEqs: controls.colorizeEqs.checked,
      pageWidth: controls.pageWidth.value,
      wordWrap: controls.wordWrap.checked,
    }, workbench.svgRenderOptions);
    if (!read.ok) {
      error.textContent = read.message;
      return undefined;
    }
    workbench.svgRenderOptions = read.options;
    if (read.pageWidth && read.pageWidth !== workbench.pageWidth) workbench.setPageWidth(read.pageWidth);
    if (read.wordWrap !== workbench.wordWrapEnabled) workbench.toggleWordWrap();
    workbench.save();
    return true;
  };
  form.addEventListener('submit', (event) => event.preventDefault());

  const dialog = openDialog({
    title: 'Preferences',
    content: form,
    className: 'vk-preferences-dialog',
    buttons: [
      { label: 'OK', value: apply, primary: true },
      { label: 'Cancel', value: false },
    ],
    cancelValue: false,
  });
  return dialog.result;
}
