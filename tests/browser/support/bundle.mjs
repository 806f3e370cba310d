// Bundles workbench modules into one classic script that publishes their
// exports as a global, so a test can load them into a blank Chromium page and
// call them directly.
import { build } from 'esbuild';
import path from 'node:path';
import { repoRoot } from './server.mjs';

export async function bundleModules(modules, globalName) {
  const contents = modules
    .map((file, index) => `export * as m${index} from ${JSON.stringify(path.join(repoRoot, file))};`)
    .join('\n');
  const result = await build({
    stdin: { contents, resolveDir: repoRoot, loader: 'js' },
    bundle: true,
    format: 'iife',
    globalName,
    write: false,
    logLevel: 'silent',
  });
  return result.outputFiles[0].text;
}
