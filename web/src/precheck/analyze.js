// AnalyzeProgram: names the kind of a program from the kinds of its lines,
// runs that kind's checks and sums up. The server checks again on its own;
// what matters here is that a program found wrong is never sent.
import { ClientType, clientTypeInfo, isKnownClientType } from '../solver/clientTypes.js';
import { checkDifferential } from './differential.js';
import { isLinearLine, checkLinear } from './linear.js';
import { plain, t } from './markup.js';
import { checkNonlinear } from './nonlinear.js';
import { checkOptimisation } from './optimisation.js';
import { readProgram } from './programLines.js';
import { checkRegression } from './regression.js';
import { Findings, plural } from './report.js';

const REGRESSION_COMMAND = /^(?:polyfit\s+\S+[\s,]+\S+[\s,]+\S+|mlinfit\s|nlinfit\s|integrate\s)/i;

// Five digits of the clock, so two runs of one program can be told apart.
const defaultStamp = () => String(Date.now() % 100000).padStart(5, '0');

function countKinds(program) {
  const counts = { nle: 0, deq: 0, explicit: 0, leq: 0, nlp: 0, anonymous: 0 };
  let firstNonlinearExplicit = null;
  let firstLinear = null;
  for (const line of program.lines) {
    const kind = line.kind === 'deq1' || line.kind === 'deq2' ? 'deq' : line.kind;
    counts[kind]++;
    if (line.kind === 'leq' && firstLinear === null) firstLinear = line;
    if (line.kind === 'explicit' && firstNonlinearExplicit === null && !isLinearLine(line.text)) {
      firstNonlinearExplicit = line;
    }
  }
  return { counts, firstNonlinearExplicit, firstLinear, tables: program.tables.length };
}

function detectedText({ counts, tables }) {
  const found = [
    [counts.explicit, 'explicit equation'],
    [counts.leq, 'linear equation'],
    [counts.nle, 'nonlinear equation'],
    [counts.deq, 'differential equation'],
    [tables, 'data table'],
    [counts.anonymous, 'anonymous expression'],
  ].filter(([count]) => count > 0).map(([count, noun]) => plural(count, noun));
  return found.length > 0 ? 'Detected: ' + found.join(', ') + '.' : 'No recognized equation type was detected.';
}

// Rule 8: one error that says what was found and why it does not fit.
function unsupportedText(program, facts) {
  const { counts, tables } = facts;
  const sentences = [];
  if (counts.nle > 0 && counts.deq > 0) {
    sentences.push('This program mixes nonlinear equations with differential equations. Choose one program style only. ');
  }
  if (tables > 1) sentences.push('More than one data table was found. Keep only one table block. ');
  if (tables > 0 && counts.deq > 0) {
    sentences.push('A data table cannot be used with differential equations. Remove the table or the differential equations. ');
  }
  if (tables > 0 && counts.nle > 0) {
    sentences.push('A data table cannot be used with nonlinear root definitions. Remove the table or the root definitions. ');
  }
  if (tables > 0 && counts.leq > 0) {
    sentences.push('A data table cannot be used with linear equations. Remove the table or the linear equations. ');
  }
  const recognisable = counts.explicit + counts.leq + counts.nle + counts.deq + counts.nlp;
  if (sentences.length === 0 && recognisable === 0) {
    sentences.push(program.lines.length === 0 && tables === 0
      ? 'The program contains only comments or blank lines. Add at least one equation. '
      : 'No recognizable equations were found. Check the syntax and use one supported program style. ');
  }
  if (sentences.length === 0) {
    sentences.push('This combination of statements is not supported. Organize the program into one supported style only. ');
  }
  return t`${plain(sentences.join(''))}${plain(detectedText(facts))}`;
}

function classifyAndCheck(ctx, program) {
  const facts = countKinds(program);
  const { counts, tables } = facts;
  const { findings } = ctx;
  const hasRegressionCommand = program.lines.some((line) => REGRESSION_COMMAND.test(line.text));

  if (tables > 0 && hasRegressionCommand) return checkRegression(ctx);
  if (counts.nle > 0 && counts.deq === 0 && tables === 0) {
    const form = counts.nle === 1 ? 'nle1' : 'nles';
    checkNonlinear(ctx, form);
    return ClientType[form];
  }
  if (counts.deq > 0 && counts.nle === 0 && tables === 0) {
    checkDifferential(ctx);
    return ClientType.deq;
  }
  if (counts.nlp > 0 && counts.deq === 0 && counts.nle === 0) {
    checkOptimisation(ctx);
    return ClientType.opt_nlp;
  }
  if (counts.explicit + counts.anonymous > 0 && counts.leq === 0 && counts.nle === 0 && counts.deq === 0
    && tables === 0) {
    checkNonlinear(ctx, 'nle0');
    return ClientType.nle0;
  }
  if (counts.leq > 0 && counts.nle === 0 && counts.deq === 0 && tables === 0) {
    const nonlinear = facts.firstNonlinearExplicit;
    if (nonlinear === null) {
      checkLinear(ctx);
      return ClientType.leq;
    }
    findings.error(t`This program mixes a linear equation, for example ${facts.firstLinear.text}, `
      .concat(t`with a nonlinear assignment, for example ${nonlinear.text}. Keep only one program style.`), nonlinear.n);
    findings.error(t`The line ${nonlinear.text} is nonlinear, so this program cannot be treated as linear equations. `
      .concat(t`Keep the program in one consistent style.`), nonlinear.n);
    return ClientType.leq;
  }
  findings.error(unsupportedText(program, facts), program.lines[0]?.n ?? null);
  return null;
}

function summaryText(findings, recognised, typeName) {
  const errors = findings.errorCount;
  if (errors === 0) {
    return 'The program was parsed successfully and looks ready to solve. Program type: ' + typeName.toLowerCase() + '.';
  }
  if (!recognised) {
    return 'The program type could not be identified, and ' + plural(errors, 'error') + ' need attention.';
  }
  const missing = findings.missingCount;
  if (missing === errors) return 'Found ' + plural(missing, 'missing detail') + '. Please complete them and try again.';
  if (missing > 0) return 'Found ' + errors + ' issues. Please fix them and try again.';
  return 'Found ' + plural(errors, 'syntax error') + '. Please fix ' + (errors === 1 ? 'it' : 'them') + ' and try again.';
}

// The type number of a program the checker cannot name.
export const UNKNOWN_TYPE = -1;

export function createAnalyzer(functions, { stamp = defaultStamp } = {}) {
  return function AnalyzeProgram(text) {
    const source = typeof text === 'string' ? text : String(text ?? '');
    const findings = new Findings();
    let type;
    let summary = null;
    if (source.trim() === '') {
      findings.error(t`The program appears to be empty. Enter a valid Varkolin program.`, 1);
      type = ClientType.leq;
      summary = 'Blank program entered.';
    } else {
      const program = readProgram(source);
      type = classifyAndCheck({ program, findings, functions }, program) ?? UNKNOWN_TYPE;
    }
    const info = clientTypeInfo(type);
    findings.info('Type: ' + info.name + ' (' + type + '-' + stamp() + ').');
    summary ??= summaryText(findings, isKnownClientType(type), info.name);
    return [findings.toMessages(), type, findings.errorCount === 0, summary];
  };
}
