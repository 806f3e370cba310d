// The browser numbers program kinds its own way: integration is 18 where the
// server says 32, and every optimisation method is 37.

export const ClientType = Object.freeze({
  leq: 0,
  nle0: 2,
  nle1: 4,
  nles: 6,
  deq: 8,
  reg_pol: 10,
  reg_lin: 12,
  reg_mlin: 14,
  reg_nlin: 16,
  reg_integ: 18,
  opt_nlp: 37,
});

const TYPES = new Map([
  [0, { member: 'leq', name: 'Linear equations', shortName: 'LEQ', letter: 'L' }],
  [2, { member: 'nle0', name: 'Explicit equations', shortName: 'EXP', letter: 'C' }],
  [4, { member: 'nle1', name: 'Single nonlinear equation', shortName: 'NLE', letter: 'N' }],
  [6, { member: 'nles', name: 'Nonlinear equations', shortName: 'NLES', letter: 'N' }],
  [8, { member: 'deq', name: 'Differential equations', shortName: 'DEQ', letter: 'D' }],
  [10, { member: 'reg_pol', name: 'Polynomial regression', shortName: 'PREG', letter: 'R' }],
  [12, { member: 'reg_lin', name: 'Linear regression', shortName: 'LREG', letter: 'R' }],
  [14, { member: 'reg_mlin', name: 'Multi-linear regression', shortName: 'MREG', letter: 'R' }],
  [16, { member: 'reg_nlin', name: 'Nonlinear regression', shortName: 'NREG', letter: 'R' }],
  [18, { member: 'reg_integ', name: 'Numerical integration', shortName: 'IREG', letter: 'I' }],
  [37, { member: 'opt_nlp', name: 'Nonlinear Programming', shortName: 'NLP', letter: 'O' }],
]);

const UNKNOWN = Object.freeze({ member: '', name: '** Unknown **', shortName: '**', letter: '?' });

export function clientTypeInfo(type) {
  return TYPES.get(type) ?? UNKNOWN;
}

export function isKnownClientType(type) {
  return TYPES.has(type);
}

const SERVER_INTEGRATION_SUBTYPE = 32;

// The kind a report names for itself, in the browser's numbering: a number,
// or in the optimisation reports a member name ("opt_al", "opt_grg",
// "opt_nlp"). The workbench draws by the checker's kind, never by this.
export function clientTypeFromReport(report) {
  if (report === null || typeof report !== 'object') return null;
  if (typeof report.ProgSubType === 'string' && report.ProgSubType.startsWith('opt_')) {
    return ClientType.opt_nlp;
  }
  const id = report.ProgSubTypeID;
  if (typeof id !== 'number' || !Number.isInteger(id)) return null;
  return id === SERVER_INTEGRATION_SUBTYPE ? ClientType.reg_integ : id;
}

// The renderer follows the browser's type, not the report's own, except that
// one optimisation type covers three report layouts.
export function reportRendererName(type, report) {
  switch (type) {
    case ClientType.deq: return 'generateReportDEQ';
    case ClientType.leq: return 'generateReportLEQ';
    case ClientType.nle0: return 'generateReportNLE0';
    case ClientType.nle1: return 'generateReportNLE1';
    case ClientType.nles: return 'generateReportNLES';
    case ClientType.reg_pol:
    case ClientType.reg_lin: return 'generateReportRegPol';
    case ClientType.reg_mlin: return 'generateReportRegML';
    case ClientType.reg_nlin: return 'generateReportRegNL';
    case ClientType.reg_integ: return 'generateReportRegInt';
    case ClientType.opt_nlp:
      return report?.ProgSubType === 'opt_nlp' ? 'generateReportOptNlpBa' : 'generateReportOptGrg';
    default:
      throw new Error('Unknown job type ' + type);
  }
}
