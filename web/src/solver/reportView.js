// Picks the renderer of a report by the browser's program type. Each renderer
// is a page function of its own report script; it draws into the report panel.
import { reportRendererName } from './clientTypes.js';

export function generateReportByJobType(clientType, report) {
  const name = reportRendererName(clientType, report);
  const renderer = globalThis[name];
  // A script that failed to load leaves its renderer missing: the workbench
  // shows this as an internal error rather than an empty panel.
  if (typeof renderer !== 'function') throw new Error(name + ' is not available on this page');
  document.getElementById('reportPanel').replaceChildren();
  renderer(report);
}
