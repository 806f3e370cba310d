// One solve: check in the browser, answer from the cache when the program is
// unchanged, else ask the server and show what comes back.
import { answerKind, plainAnswerText } from './answers.js';
import { runChecker } from './checkerGate.js';
import { clientTypeInfo } from './clientTypes.js';
import * as messages from './messages.js';
import { solveCacheKey } from './solveCache.js';
import { postProgram } from './transport.js';

function parseReport(answer) {
  if (answerKind(answer) !== 'report') return null;
  try {
    const value = JSON.parse(answer);
    return value !== null && typeof value === 'object' && 'VKVer' in value ? value : null;
  } catch {
    return null;
  }
}

// Shows a server answer in `tab`, drawn as the checker's clientType.
// `parsed` spares a second parse of a large report that the caller has read
// already.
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
      workbench.showReport(tab, clientType, report);
      return;
    }
    case 'markup':
      workbench.showMessage(tab, messages.serverMarkup(answer));
      return;
    default:
      workbench.showMessage(tab, messages.serverText(plainAnswerText(answer)));
  }
}

const CHECKER_MISSING = 'Error: The program checker did not load, so nothing was sent. Reload the page.';

// Runs the checker on the tab's text and keeps the kind it names. The
// checker skips blank lines, so it is given the text as it stands: its line
// numbers are then the editor's own, though the text sent is trimmed.
function check(workbench, tab) {
  const raw = workbench.sourceOf(tab);
  const result = runChecker(raw, tab.doc);
  if (result) workbench.setProgramType(tab, raw.trim() === '' ? null : result.clientType);
  return { result, goToLine: (line) => workbench.goToLine(tab, line - 1) };
}

// Program > Check Syntax.
export function checkActiveProgram(workbench) {
  const tab = workbench.activeTab;
  const { result } = check(workbench, tab);
  if (!result) {
    workbench.showMessage(tab, messages.errorText(CHECKER_MISSING));
    return;
  }
  const type = result.clientType;
  workbench.showMessage(tab, messages.checkSyntaxReport(clientTypeInfo(type).name, type, result));
}

// The kind the checker gives the active tab's text, for answers handed to
// the page function without a solve before them.
export function checkedTypeOfActiveProgram(workbench) {
  const analyze = globalThis.AnalyzeProgram;
  if (typeof analyze !== 'function') return null;
  return analyze(workbench.sourceOf(workbench.activeTab).trim())[1];
}

export async function solveActiveProgram(workbench) {
  const tab = workbench.activeTab;
  const text = workbench.sourceOf(tab).trim();
  if (text === '') {
    workbench.showMessage(tab, messages.errorText('Error: Missing input'));
    return;
  }

  const { result, goToLine } = check(workbench, tab);
  if (!result) {
    workbench.showMessage(tab, messages.errorText(CHECKER_MISSING));
    return;
  }
  const clientType = result.clientType;
  if (!result.ok) {
    workbench.showMessage(tab, messages.checkerFailure(clientTypeInfo(clientType).name, result, goToLine));
    return;
  }
  workbench.lastCheckedType = clientType;

  const hit = workbench.cache.lookup(text, clientType);
  if (hit) {
    workbench.showReport(tab, hit.clientType, hit.report);
    return;
  }

  workbench.showMessage(tab, messages.processing());
  const key = solveCacheKey(text, clientType);
  const running = workbench.solvesRunning.get(key);
  if (running) {
    // F9 pressed again, or the same program solved from another tab: the
    // answer on its way serves them all, and the server computes it once.
    if (!running.tabs.has(tab)) {
      running.tabs.add(tab);
      showAnswer(workbench, tab, clientType, await running.answer);
    }
    return;
  }
  const solve = { tabs: new Set([tab]), answer: receive(workbench, text, clientType) };
  workbench.solvesRunning.set(key, solve);
  let answer;
  try {
    answer = await solve.answer;
  } finally {
    workbench.solvesRunning.delete(key);
  }
  showAnswer(workbench, tab, clientType, answer);
}

// The server's answer, kept in the cache when it is a report; a failure to
// reach the server comes back as { error }.
async function receive(workbench, program, clientType) {
  let text;
  try {
    text = await postProgram(program);
  } catch (error) {
    return { error };
  }
  const report = parseReport(text);
  if (report !== null) workbench.cache.store(program, clientType, report);
  else workbench.cache.forget(clientType);
  return { text, report };
}

function showAnswer(workbench, tab, clientType, answer) {
  if (answer.error) workbench.showMessage(tab, messages.fetchError(answer.error));
  else displayServerResponse(workbench, answer.text, { tab, clientType, parsed: answer.report });
}
