// The admin page: a diagnostics view of the running server. It never polls:
// data is fetched on load and on request, and the refresh button only tells
// the reader when what is shown has grown old.
import { byId } from './dom.js';
import { openGuide } from './guide.js';
import { isStale } from './logic.js';
import { loadLogs, wireLogs } from './logs.js';
import { loadHealth, loadStatus, wireSystem } from './system.js';

const STALE_CHECK_MS = 5000;

let lastRefresh = null;
let status = null;

function showFreshness() {
  const button = byId('refreshButton');
  const stale = isStale(lastRefresh, Date.now());
  button.textContent = stale ? '⚠️ Refresh Data' : '🔄 Refresh Data';
  button.style.background = stale ? '#d97706' : '#0284c7';
}

const logsShown = () => !byId('panelLogs').hidden;

// The log's text is the largest answer by far, so it is fetched only for the
// tab that shows it, and again each time that tab is opened.
async function refresh() {
  const [answer] = await Promise.all([loadStatus(), loadHealth(), logsShown() ? loadLogs() : null]);
  status = answer;
  lastRefresh = Date.now();
  showFreshness();
}

function selectTab(which) {
  const logs = which === 'logs';
  byId('tabSystem').setAttribute('aria-selected', String(!logs));
  byId('tabLogs').setAttribute('aria-selected', String(logs));
  byId('panelSystem').hidden = logs;
  byId('panelLogs').hidden = !logs;
}

function start() {
  wireSystem();
  wireLogs();
  byId('refreshButton').addEventListener('click', refresh);
  byId('guideButton').addEventListener('click', () => openGuide(status));
  byId('tabSystem').addEventListener('click', () => selectTab('system'));
  byId('tabLogs').addEventListener('click', () => {
    selectTab('logs');
    loadLogs();
  });
  setInterval(showFreshness, STALE_CHECK_MS);
  refresh();
}

start();
