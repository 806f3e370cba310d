// The expression language's function table. The names and argument counts are
// written at build time from the compiler's own opcode table, so the browser
// can never know a function the server does not (or miss one it has).

export const CONDITIONAL_WORDS = Object.freeze(['if', 'then', 'else']);
export const BOOLEAN_WORDS = Object.freeze(['and', 'or']);

// names: the function names; counts: name -> number of arguments.
export function makeFunctionTable(names, counts) {
  const table = new Map();
  for (const name of names) {
    const lower = String(name).toLowerCase();
    const count = Number(counts?.[name] ?? counts?.[lower] ?? 1);
    table.set(lower, Number.isInteger(count) && count >= 1 ? count : 1);
  }
  return Object.freeze({
    has: (name) => table.has(String(name).toLowerCase()),
    argumentCount: (name) => table.get(String(name).toLowerCase()) ?? 0,
    names: () => [...table.keys()],
  });
}
