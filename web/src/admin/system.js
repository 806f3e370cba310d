// The "System & Health" tab: process status, the health check, the health
// history and the benchmark suite. Each card catches its own failure.
import { fetchHealth, fetchHistory, fetchStatus, runBenchmark } from './api.js';
import { byId, el, setText, wireToggle } from './dom.js';
import { DEFAULT_PORT, historyCells } from './logic.js';

const known = (value, fallback) => (value === null || value === undefined || value === '' ? fallback : value);

// Resolves with the status answer, or null when it failed.
export async function loadStatus() {
  try {
    const status = await fetchStatus();
    setText('serverStatus', status.running === true ? 'ONLINE' : 'OFFLINE');
    byId('serverStatus').className = 'value ' + (status.running === true ? 'good' : 'bad');
    setText('statusPid', known(status.pid, 'N/A'));
    setText('statusPort', known(status.port, DEFAULT_PORT));
    setText('statusRam', known(status.ramMb, '-') + ' MB');
    setText('statusOs', known(status.os, '-'));
    setText('headerUser', '👤 User: ' + known(status.userName, 'Unknown'));
    setText('headerHost', '💻 Host: ' + known(status.machineName, 'Unknown'));
    setText('exePath', '📁 Executable: ' + known(status.exePath, '-'));
    setText('logDir', '📁 Log Directory: ' + known(status.logDir, '-'));
    return status;
  } catch {
    setText('serverStatus', 'ERROR');
    byId('serverStatus').className = 'value bad';
    return null;
  }
}

export async function loadHealth() {
  try {
    const health = await fetchHealth();
    const healthy = health.healthy === true;
    setText('healthPing', healthy ? '200 OK' : 'FAILED');
    byId('healthPing').className = 'value ' + (healthy ? 'good' : 'bad');
    setText('healthLatency', known(health.latencyMs, '-') + ' ms');
    setText('healthSuccess', known(health.jobsSuccess, 0));
    const failed = Number(health.jobsFailed) || 0;
    setText('healthFailed', failed > 0 ? '❌ ' + failed : '0');
    byId('healthFailed').className = 'value' + (failed > 0 ? ' bad' : '');
    setText('healthPeriod', 'Last ' + known(health.sinceTime, '0s'));
  } catch {
    setText('healthPing', 'FAILED');
    byId('healthPing').className = 'value bad';
  }
  setText('healthChecked', new Date().toLocaleTimeString());
}

const HISTORY_COLUMNS = ['Timestamp', 'Uptime', 'Solves (Pass/Fail)', 'Avg Latency', 'Min / Max Latency', 'CPU %',
  'RAM (MB)', 'Threads / Handles'];

function historyTable(entries) {
  const head = el('tr', {}, ...HISTORY_COLUMNS.map((title) => el('th', { text: title })));
  const rows = entries.map((entry) => {
    const c = historyCells(entry);
    return el('tr', {},
      el('td', {}, el('strong', { text: c.timestamp })),
      el('td', { text: c.uptime }),
      el('td', {}, el('span', { className: c.pass.tone, text: c.pass.text }), ' / ',
        el('span', { className: c.fail.tone, text: c.fail.text })),
      el('td', { text: c.avgLatency }),
      el('td', { text: c.minMaxLatency }),
      el('td', { text: c.cpu }),
      el('td', { text: c.ram }),
      el('td', { text: c.threadsHandles }));
  });
  return el('table', { attrs: { id: 'historyTable' } }, el('thead', {}, head), el('tbody', {}, ...rows));
}

function wireHistory() {
  const section = byId('historySection');
  const toggle = byId('historyToggle');
  const show = wireToggle(toggle, section, 'History');
  byId('historyButton').addEventListener('click', async () => {
    toggle.hidden = false;
    show(true);
    const body = byId('historyBody');
    try {
      const entries = await fetchHistory();
      body.replaceChildren(Array.isArray(entries) && entries.length > 0
        ? historyTable(entries)
        : el('p', { className: 'message', text: 'No health history entries recorded yet.' }));
    } catch (error) {
      body.replaceChildren(el('p', { className: 'message bad', text: 'Error fetching health history: ' + error.message }));
    }
  });
}

function benchmarkTable(results) {
  const head = el('tr', {}, ...['Type', 'Description', 'Status', 'Duration', 'Details'].map((t) => el('th', { text: t })));
  const rows = results.map((r) => el('tr', {},
    el('td', {}, el('strong', { text: known(r.type, '-') })),
    el('td', { text: known(r.name, '-') }),
    el('td', {}, el('span', { className: 'badge ' + (r.passed ? 'pass' : 'fail'), text: r.passed ? 'PASS' : 'FAIL' })),
    el('td', { text: known(r.durationMs, '-') + ' ms' }),
    el('td', { className: 'wrap', text: known(r.details, '') })));
  return el('table', { attrs: { id: 'benchmarkTable' } }, el('thead', {}, head), el('tbody', {}, ...rows));
}

function wireBenchmark() {
  const button = byId('benchmarkButton');
  const toggle = byId('benchmarkToggle');
  const body = byId('benchmarkBody');
  const show = wireToggle(toggle, body, 'Results');
  const label = button.textContent;
  button.addEventListener('click', async () => {
    button.disabled = true;
    button.textContent = '⏳ Running 8 Benchmark Tests...';
    try {
      const answer = await runBenchmark();
      body.replaceChildren(benchmarkTable(Array.isArray(answer?.results) ? answer.results : []));
    } catch (error) {
      body.replaceChildren(el('p', { className: 'message bad', text: 'Test Suite Execution Failed: ' + error.message }));
    } finally {
      button.disabled = false;
      button.textContent = label;
      toggle.hidden = false;
      show(true);
    }
  });
}

export function wireSystem() {
  byId('healthButton').addEventListener('click', () => loadHealth());
  wireHistory();
  wireBenchmark();
}
