// The expression language's function list as the C++ build writes it
// (generated/function_names.js in the build tree of the server under test),
// so that the checker is tested with the very list the bundle embeds.
//   VARKOLIN_FUNCTION_NAMES   the module (default: beside VARKOLIN_BIN's tree)
import { existsSync } from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { serverBinary } from './server.mjs';

export function functionNamesPath() {
  if (process.env.VARKOLIN_FUNCTION_NAMES) return path.resolve(process.env.VARKOLIN_FUNCTION_NAMES);
  // <build>/server/varkolin -> <build>/generated/function_names.js
  return path.join(path.dirname(path.dirname(serverBinary())), 'generated', 'function_names.js');
}

export async function loadFunctionNames() {
  const file = functionNamesPath();
  if (!existsSync(file)) {
    throw new Error(`${file} not found: build the target varkolin_function_names (or set VARKOLIN_FUNCTION_NAMES)`);
  }
  return import(pathToFileURL(file).href);
}
