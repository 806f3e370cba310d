// Picks the renderer of a report by the browser's program type. A renderer is
// a page function of its own script; until that script is on the page the
// report is shown as indented JSON.
import { reportRendererName } from './clientTypes.js';

export function generateReportByJobType(clientType, report) {
  const name = reportRendererName(clientType, report);
  const panel = document.getElementById('reportPanel');
  panel.replaceChildren();
  const renderer = globalThis[name];
  if (typeof renderer === 'function') {
    renderer(report);
    return;
  }
  const pre = document.createElement('pre');
  pre.className = 'vk-report-json';
  pre.textContent = JSON.stringify(report, null, 2);
  panel.appendChild(pre);
}
