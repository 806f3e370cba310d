// The GR and AL optimisation report.
import { renderReport } from './common/frame.js';
import { optimisationKind } from './opt/report.js';

const kind = optimisationKind(false);

export function generateReportOptGrg(report) {
  return renderReport(report, kind);
}

globalThis.generateReportOptGrg = generateReportOptGrg;
