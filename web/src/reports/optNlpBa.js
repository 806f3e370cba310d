// The multiplier-method optimisation report.
import { renderReport } from './common/frame.js';
import { optimisationKind } from './opt/report.js';

const kind = optimisationKind(true);

export function generateReportOptNlpBa(report) {
  return renderReport(report, kind);
}

globalThis.generateReportOptNlpBa = generateReportOptNlpBa;
