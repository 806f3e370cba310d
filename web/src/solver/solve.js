// One solve: check in the browser, answer from the cache when the program is
// unchanged, else ask the server and show what comes back.
import { answerKind } from './answers.js';
import { runChecker } from './checkerGate.js';
import { clientTypeFromReport, clientTypeInfo } from './clientTypes.js';
import * as messages from './messages.js';
import { postProgram } from './transport.js';

function leadingLineBreaks(raw) {
  const leading = raw.slice(0, raw.length - raw.trimStart().length);
  return (leading.match(/\r\n|\r|\n/g) ?? []).length;
}

function parseReport(answer) {
  if (answerKind(answer) !== 'report') return null;
  try {
    const value = JSON.parse(answer);
    return value !== null && typeof value === 'object' && 'VKVer' in value ? value : null;
  } catch {
    return null;
  }
}

// Shows a server answer in `tab`. clientType is the checker's; without one
// the report's own kind stands in. `parsed` spares a second parse of a large
// report that the caller has read already.
export function displayServerResponse(workbench, answer, { tab = workbench.activeTab, clientType = null, parsed = null } = {}) {
  switch (answerKind(answer)) {
    case 'blank':
      workbench.showMessage(tab, messages.internalError('Got a blank response.'));
      return;
    case 'report': {
      let report = parsed;
      if (report === null) {
        try {
          report = JSON.parse(answer);
        } catch (error) {
          workbench.showMessage(tab, messages.internalError('Error parsing JSON response: ' + error.message));
          return;
        }
      }
      workbench.showReport(tab, clientType ?? clientTypeFromReport(report), report);
      return;
    }
    case 'markup':
      workbench.showMessage(tab, messages.serverMarkup(answer));
      return;
    default:
      workbench.showMessage(tab, messages.serverText(answer));
  }
}

export async function solveActiveProgram(workbench) {
  const tab = workbench.activeTab;
  const raw = workbench.sourceOf(tab);
  const text = raw.trim();
  if (text === '') {
    workbench.showMessage(tab, messages.errorText('Error: Missing input'));
    return;
  }

  const check = runChecker(text, tab.doc, leadingLineBreaks(raw));
  if (check && !check.ok) {
    workbench.showMessage(tab, messages.checkerFailure(clientTypeInfo(check.clientType).name, check.summary));
    return;
  }
  const checkedType = check ? check.clientType : null;
  workbench.lastCheckedType = checkedType;

  const hit = workbench.cache.lookup(text, checkedType);
  if (hit) {
    workbench.showReport(tab, hit.clientType, hit.report);
    return;
  }

  workbench.showMessage(tab, messages.processing());
  let answer;
  try {
    answer = await postProgram(text);
  } catch (error) {
    workbench.showMessage(tab, messages.fetchError(error));
    return;
  }

  const report = parseReport(answer);
  const clientType = checkedType ?? clientTypeFromReport(report);
  if (report !== null && clientType !== null) {
    workbench.cache.store(text, clientType, report);
  } else if (report === null && checkedType !== null) {
    workbench.cache.forget(checkedType);
  }
  displayServerResponse(workbench, answer, { tab, clientType, parsed: report });
}
