// The admin page's requests. A failed request rejects with a short text that
// the card shows after its own prefix.

async function request(url, init) {
  let response;
  try {
    response = await fetch(url, { cache: 'no-store', ...init });
  } catch (error) {
    throw new Error(error?.message || 'Network error');
  }
  const body = await response.text();
  if (!response.ok) {
    let detail = '';
    try {
      detail = JSON.parse(body)?.error ?? '';
    } catch {
      // not a JSON error answer
    }
    throw new Error(`HTTP ${response.status}${detail ? ': ' + detail : ''}`);
  }
  try {
    return JSON.parse(body);
  } catch {
    throw new Error('The answer is not valid JSON.');
  }
}

export const fetchStatus = () => request('/api/admin/status');
export const fetchHealth = () => request('/api/admin/health');
export const fetchHistory = () => request('/healthHistory', { headers: { 'X-History-Records': '12' } });
export const runBenchmark = () => request('/api/admin/test', { method: 'POST' });

// part: { tail, end } asks for the whole lines of the last `tail` bytes
// before byte `end` (the file's end when absent) instead of the whole file.
export function fetchLogs(file, part = null) {
  const query = new URLSearchParams();
  if (file) query.set('file', file);
  if (part?.tail) query.set('tail', String(part.tail));
  if (part?.end !== undefined && part?.end !== null) query.set('end', String(part.end));
  const text = query.toString();
  return request('/api/admin/logs' + (text ? '?' + text : ''));
}
