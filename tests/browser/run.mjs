// Runs the web front end's tests: the pure logic under node's test runner and
// the pages in Debian's Chromium against one real server, started here on a
// free port and stopped with SIGTERM at the end.
//   VARKOLIN_BIN              server program (default build/sanitize/server/varkolin)
//   VARKOLIN_CHROMIUM         browser (default /usr/bin/chromium)
//   VARKOLIN_SCREENSHOT_DIR   where pages are photographed (default build/browser-screenshots)
//   VARKOLIN_FUNCTION_NAMES   the generated function list the checker's tests
//                             read (default: generated/function_names.js in
//                             the server's build tree)
//   VARKOLIN_JOBS             the cores the run may use (default: those this
//                             process may run on; test.sh passes what the
//                             cgroup's quota allows as well)
import { spawn } from 'node:child_process';
import { existsSync, readdirSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { functionNamesPath } from './support/functionNames.mjs';
import { repoRoot, startServer } from './support/server.mjs';

const CHROMIUM = process.env.VARKOLIN_CHROMIUM ?? '/usr/bin/chromium';

function testFiles(folder) {
  const dir = path.join(repoRoot, 'tests/browser', folder);
  return readdirSync(dir).filter((name) => name.endsWith('.test.mjs')).sort().map((name) => path.join(dir, name));
}

if (!existsSync(path.join(repoRoot, 'node_modules/playwright-core'))) {
  console.error('node_modules/ is missing: run npm ci (scripts/setup.sh does).');
  process.exit(1);
}
if (!existsSync(CHROMIUM)) {
  console.error(`${CHROMIUM} not found: apt-get install chromium (scripts/setup.sh does).`);
  process.exit(1);
}

if (!existsSync(functionNamesPath())) {
  console.error(`${functionNamesPath()} not found: build the server's tree (or set VARKOLIN_FUNCTION_NAMES).`);
  process.exit(1);
}

const server = await startServer();
let code;
try {
  // A page file's Chromium keeps two to three cores busy, so more files at
  // once than the cores carry only slow each one down (on 8 cores, 7 at once
  // took 335 s, 3 took 282 s); even a two-core machine runs two, since each
  // also waits on the server.
  const cores = Number(process.env.VARKOLIN_JOBS) || os.availableParallelism();
  const concurrency = Math.max(2, Math.floor(cores * 0.4));
  const args = ['--test', `--test-concurrency=${concurrency}`, ...testFiles('logic'), ...testFiles('pages')];
  const child = spawn(process.execPath, args, {
    cwd: repoRoot,
    env: { ...process.env, VARKOLIN_URL: server.url, VARKOLIN_FUNCTION_NAMES: functionNamesPath() },
    stdio: 'inherit',
  });
  code = await new Promise((resolve) => child.on('exit', (status, signal) => resolve(status ?? (signal ? 1 : 0))));
} finally {
  const stopped = await server.stop();
  // A server that does not end cleanly on SIGTERM (or that the sanitizers
  // stop) fails the run, whatever the pages did.
  if (stopped.code !== 0) {
    console.error(`server did not stop cleanly: exit ${stopped.code}, signal ${stopped.signal}\n${stopped.stderr}`);
    code ||= 1;
  }
}
process.exit(code);
