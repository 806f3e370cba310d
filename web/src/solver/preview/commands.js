// The commands of Pretty Preview, Preferences and Download Report.
// Returns the page's commands by name; the menus and shortcuts call them.
import { openDialog } from '../dialog.js';
import { downloadText } from '../../bridge/bridge.js';
import { buildReportFile, parseSvg, reportFileName, reportStyles, symbolFontCss, withFontCss } from './download.js';
import { showPreferences } from './preferences.js';
import { previewLines } from './programLines.js';
import { approximateMeasure, renderPreviewSvg } from './typeset.js';

let measureContext;

// Text widths from the browser's own fonts, so the preview is set in the
// face it is shown in.
function canvasMeasure(text, size, italic, family) {
  measureContext ??= document.createElement('canvas').getContext('2d');
  if (!measureContext) return approximateMeasure(text, size);
  measureContext.font = (italic ? 'italic ' : '') + size + 'px ' + family;
  return measureContext.measureText(text).width;
}

// The program's equations as SVG text, or null when it has none (or the
// page lacks the expression parser).
export function previewSvgOf(source, options) {
  const parser = globalThis.MParser;
  if (!parser || typeof parser.parse !== 'function') return null;
  return renderPreviewSvg(previewLines(source, parser), options, canvasMeasure);
}

function prettyPreview(workbench) {
  const source = workbench.sourceOf(workbench.activeTab);
  const svgText = previewSvgOf(source, workbench.svgRenderOptions);
  const area = document.createElement('div');
  area.className = 'vk-preview-area';
  const svg = parseSvg(document, svgText);
  if (svg) {
    area.appendChild(svg);
  } else {
    const none = document.createElement('p');
    none.className = 'vk-preview-empty';
    none.textContent = 'There are no equations to show.';
    area.appendChild(none);
  }
  return openDialog({
    title: 'Pretty Preview',
    content: area,
    className: 'vk-preview-dialog',
    buttons: [{ label: 'Close', value: true, primary: true }],
    cancelValue: false,
  }).result;
}

async function downloadReport(workbench) {
  const tab = workbench.activeTab;
  const panel = workbench.el.reportPanel;
  if (!tab.report || panel.hidden || !panel.firstElementChild) {
    return openDialog({
      title: 'Download Report',
      message: 'No Report Available',
      buttons: [{ label: 'OK', value: true, primary: true }],
      cancelValue: true,
    }).result;
  }
  const reported = tab.report.report?.Source;
  const source = typeof reported === 'string' ? reported : workbench.sourceOf(tab);
  const now = new Date();
  const built = buildReportFile({
    panel,
    source,
    programName: tab.programName,
    previewSvg: previewSvgOf(source, workbench.svgRenderOptions),
    css: reportStyles(document),
    chartToSvg: typeof globalThis.generateSVGFromChart === 'function' ? globalThis.generateSVGFromChart : null,
    now,
  });
  // The file is made before the wait, so it is the report shown when asked.
  const text = withFontCss(built, await symbolFontCss(document, built));
  downloadText(document, text, reportFileName(tab.programName, now), 'text/html;charset=utf-8');
  return true;
}

export function previewCommands(workbench) {
  return {
    prettyPreview: () => prettyPreview(workbench),
    preferences: () => showPreferences(workbench),
    downloadReport: () => downloadReport(workbench),
  };
}
