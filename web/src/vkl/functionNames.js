// The language's function names as the bundles see them. The build takes the
// list from the opcode table and installs it before any other code of a
// bundle runs (web/build.mjs), so the editor, the report's source and the
// checker cannot drift apart; node's tests install the same generated list.
let names = new Set();

export function installFunctionNames(list) {
  names = new Set(list.map((name) => name.toLowerCase()));
}

export function isFunctionName(word) {
  return names.has(word.toLowerCase());
}
