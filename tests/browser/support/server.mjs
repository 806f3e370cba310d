// Starts the real server on a free port, with its logs in a temporary folder
// and a temporary working directory (so the built-in web assets are the ones
// served), and stops it with SIGTERM.
import { spawn } from 'node:child_process';
import http from 'node:http';
import { existsSync } from 'node:fs';
import { mkdtemp, rm } from 'node:fs/promises';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');

// How long one step of a test may take before it counts as never coming: an
// action's effect, a page, a server starting. A busy machine (the sanitizers,
// Chromium and other work sharing two cores) takes many times longer than an
// idle one, so this bounds a hang, not how fast a step must be.
export const PATIENCE_MS = 180000;

export function serverBinary() {
  return path.resolve(repoRoot, process.env.VARKOLIN_BIN ?? 'build/sanitize/server/varkolin');
}

// The server takes ports from 1024 to 49151, which the system's ephemeral
// range overlaps only in part, so a port is drawn from the server's range and
// tried rather than asked of the system.
function portIsFree(port) {
  return new Promise((resolve) => {
    const probe = net.createServer();
    probe.once('error', () => resolve(false));
    probe.listen(port, '127.0.0.1', () => probe.close(() => resolve(true)));
  });
}

async function freePort() {
  for (let attempt = 0; attempt < 50; attempt++) {
    const port = 20300 + Math.floor(Math.random() * 28000);
    if (await portIsFree(port)) return port;
  }
  throw new Error('no free port found');
}

// One request on a connection of its own, answered as { status, text }. The
// server closes a connection idle for 5 s, and a client slowed down by a busy
// machine may send on a kept connection just as it closes, which fails the
// request ("fetch failed") though nothing is wrong with the server.
export function request(url, { method = 'GET', headers = {}, body } = {}) {
  return new Promise((resolve, reject) => {
    const sent = http.request(url, { method, headers, agent: false }, (response) => {
      let text = '';
      response.setEncoding('utf8');
      response.on('data', (chunk) => { text += chunk; });
      response.on('end', () => resolve({ status: response.statusCode, text }));
      response.on('error', reject);
    });
    sent.on('error', reject);
    sent.end(body);
  });
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function waitForPing(url, child) {
  const deadline = Date.now() + PATIENCE_MS;
  while (Date.now() < deadline) {
    if (child.exitCode !== null) return false;
    try {
      if ((await request(url + '/ping')).status === 200) return true;
    } catch {
      // not listening yet
    }
    await sleep(100);
  }
  return false;
}

// prepareLogs(logDir), when given, fills the log folder before the server
// starts (old log files, metric files for the history to reload); `binary`
// starts another program than VARKOLIN_BIN's (an older build, say).
export async function startServer({ prepareLogs, binary = serverBinary() } = {}) {
  if (!existsSync(binary)) {
    throw new Error(`server binary not found: ${binary} (build it, or set VARKOLIN_BIN)`);
  }
  const workDir = await mkdtemp(path.join(os.tmpdir(), 'varkolin-browser-'));
  const logDir = path.join(workDir, 'logs');
  if (prepareLogs) {
    try {
      await prepareLogs(logDir);
    } catch (error) {
      await rm(workDir, { recursive: true, force: true });
      throw error;
    }
  }
  for (let attempt = 0; attempt < 3; attempt++) {
    const port = await freePort();
    const child = spawn(binary, [String(port)], {
      cwd: workDir,
      env: { ...process.env, VK_SRVR_LOG_DIR: logDir },
      stdio: ['ignore', 'ignore', 'pipe'],
    });
    const exited = new Promise((resolve) => child.once('exit', resolve));
    let stderr = '';
    child.stderr.on('data', (chunk) => { stderr += chunk; });
    const url = `http://127.0.0.1:${port}`;
    if (await waitForPing(url, child)) {
      return {
        url,
        logDir,
        pid: child.pid,
        async stop() {
          if (child.exitCode === null) child.kill('SIGTERM');
          await exited;
          await rm(workDir, { recursive: true, force: true });
          return { code: child.exitCode, signal: child.signalCode, stderr };
        },
      };
    }
    // Lost the port to someone else, or the server did not come up.
    if (child.exitCode === null) child.kill('SIGTERM');
    await exited;
    if (attempt === 2) {
      await rm(workDir, { recursive: true, force: true });
      throw new Error(`server did not start (exit ${child.exitCode}): ${stderr}`);
    }
  }
  throw new Error('unreachable');
}
