// The "Logs & Metrics" tab: the log viewer (metric table, pretty JSON or
// coloured lines) and the table of log files.
import { openDialog } from '../solver/dialog.js';
import { fetchLogs } from './api.js';
import { byId, copyText, el, replaceAll, setText, wireToggle } from './dom.js';
import { FONT, jsonPieces, listedFiles, logView, stepFont } from './logic.js';

const COPIED_MS = 2000;
// The viewer loads a file's newest part of this size, and older parts of the
// same size when asked: a day's log grows to megabytes.
export const LOG_PART_BYTES = 256 * 1024;

const state = {
  chosenFile: null,
  // Only the newest request's answer is shown: a slow earlier one must not
  // replace the file chosen after it.
  requestNumber: 0,
  answer: null,
  fontSize: FONT.start,
};

function viewerContent(view) {
  if (view.mode === 'empty') return [el('div', { className: 'line', text: '[Empty Log File]' })];
  if (view.noMatch) return [el('div', { className: 'line', text: '[No matching log lines]' })];
  if (view.mode === 'metric') {
    const head = el('tr', {}, ...view.headers.map((title) => el('th', { text: title })));
    const rows = view.rows.map((row) => el('tr', { className: row.tone },
      ...row.cells.map((cell) => el('td', { text: cell }))));
    return [el('table', { attrs: { id: 'metricTable' } }, el('thead', {}, head), replaceAll(el('tbody'), rows))];
  }
  if (view.mode === 'json') {
    const lines = view.lines.map((line) => el('div', { className: 'line' },
      ...jsonPieces(line).map((piece) => (piece.kind ? el('span', { className: piece.kind, text: piece.text })
        : document.createTextNode(piece.text)))));
    return [replaceAll(el('pre', { attrs: { id: 'jsonView' } }), lines)];
  }
  return view.lines.map((line) => el('div', { className: 'line' + (line.tone ? ' ' + line.tone : ''), text: line.text }));
}

const kilobytes = (bytes) => (Number(bytes) / 1024).toFixed(1) + ' KB';

// Whether older lines exist above the part shown, and how much is shown.
function renderPart() {
  const answer = state.answer;
  const partial = Number(answer?.partStart) > 0;
  byId('logPartRow').hidden = !partial;
  byId('logOlder').hidden = !partial;
  setText('logPart', partial
    ? 'Showing the newest ' + kilobytes(answer.partEnd - answer.partStart) + ' of ' + kilobytes(answer.fileSize)
    : '');
}

// keepView: the lines in view stay in view (older lines were put above them).
function renderViewer({ keepView = false } = {}) {
  const viewer = byId('logViewer');
  if (!state.answer) return;
  const view = logView(state.answer, byId('logFilter').value);
  const fromBottom = viewer.scrollHeight - viewer.scrollTop;
  viewer.dataset.mode = view.mode;
  replaceAll(viewer, viewerContent(view));
  if (keepView) viewer.scrollTop = viewer.scrollHeight - fromBottom;
  else viewer.scrollTop = view.mode === 'json' ? 0 : viewer.scrollHeight;
  renderPart();
}

// The part of the file shown before the one at the top of the viewer.
async function loadOlder() {
  const shown = state.answer;
  if (!shown || !(Number(shown.partStart) > 0)) return;
  const number = ++state.requestNumber;
  const button = byId('logOlder');
  button.disabled = true;
  try {
    const older = await fetchLogs(shown.selectedFile, { tail: LOG_PART_BYTES, end: shown.partStart });
    if (number !== state.requestNumber) return;
    if (older.selectedFile !== shown.selectedFile || typeof older.logText !== 'string' || older.partStart === undefined) {
      throw new Error(String(older.logText ?? 'The file could not be read.'));
    }
    state.answer = { ...shown, logText: older.logText + shown.logText, partStart: older.partStart };
    renderViewer({ keepView: true });
  } catch (error) {
    if (number !== state.requestNumber) return;
    byId('logPartRow').hidden = false;
    setText('logPart', 'Error fetching older lines: ' + error.message);
  } finally {
    button.disabled = false;
  }
}

function showPath(fullPath) {
  let restore = null;
  const copy = { label: '📋 Copy Path', value: () => {
    copyText(fullPath).then(() => {
      const button = dialog.element.querySelector('.vk-dialog-buttons button');
      button.textContent = '✓ Copied!';
      clearTimeout(restore);
      restore = setTimeout(() => { button.textContent = '📋 Copy Path'; }, COPIED_MS);
    });
    // Keeps the dialog open.
    return undefined;
  } };
  const dialog = openDialog({
    title: 'Full System Path',
    content: el('code', { text: fullPath }),
    buttons: [copy, { label: 'Close', value: null, primary: true }],
  });
}

function renderFiles() {
  const files = Array.isArray(state.answer?.files) ? state.answer.files : [];
  const perType = byId('filesPerType').value;
  const listed = listedFiles(files, perType === 'all' ? 'all' : Number(perType));
  const selected = state.answer?.selectedFile ?? '';
  const body = byId('filesBody');
  if (listed.length === 0) {
    body.replaceChildren(el('tr', {}, el('td', { text: 'No log files found', attrs: { colspan: '5' } })));
    return;
  }
  body.replaceChildren(...listed.map((file) => {
    const viewing = file.relativePath === selected;
    const pathButton = el('button', { text: '📋 Show Path', attrs: { type: 'button' } });
    pathButton.addEventListener('click', () => showPath(String(file.fullPath ?? '')));
    const viewButton = el('button', { text: viewing ? 'Viewing' : '👁️ View Log', attrs: { type: 'button' } });
    viewButton.className = viewing ? 'primary' : '';
    viewButton.addEventListener('click', () => {
      state.chosenFile = file.relativePath;
      loadLogs();
    });
    return el('tr', { className: viewing ? 'viewing' : '' },
      el('td', { className: 'wrap', text: file.relativePath ?? '' }),
      el('td', { text: file.sizeFormatted ?? '' }),
      el('td', { text: file.lastModified ?? '' }),
      el('td', { className: 'wrap' }, pathButton),
      el('td', {}, viewButton));
  }));
}

export async function loadLogs() {
  const number = ++state.requestNumber;
  try {
    const answer = await fetchLogs(state.chosenFile, { tail: LOG_PART_BYTES });
    if (number !== state.requestNumber) return;
    state.answer = answer;
    setText('logTitle', answer.selectedFile ? answer.selectedFile : '[Default Log]');
    if (answer.logDir !== undefined && answer.logDir !== null) setText('logDir', '📁 Log Directory: ' + answer.logDir);
    renderViewer();
    renderFiles();
  } catch (error) {
    if (number !== state.requestNumber) return;
    byId('logViewer').replaceChildren(el('div', { className: 'line error', text: 'Error fetching logs: ' + error.message }));
  }
}

function setFont(size) {
  state.fontSize = size;
  byId('logViewer').style.fontSize = size + 'px';
}

export function wireLogs() {
  byId('logFilter').addEventListener('input', renderViewer);
  byId('fontSmaller').addEventListener('click', () => setFont(stepFont(state.fontSize, -1)));
  byId('fontLarger').addEventListener('click', () => setFont(stepFont(state.fontSize, +1)));
  byId('logRefresh').addEventListener('click', () => loadLogs());
  byId('logOlder').addEventListener('click', loadOlder);
  byId('filesPerType').addEventListener('change', renderFiles);
  wireToggle(byId('filesToggle'), byId('filesSection'), 'Log Files');
  setFont(FONT.start);
}
