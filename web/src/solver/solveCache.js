// Remembers the last report of each program kind, so solving an unchanged
// program again draws the report without asking the server.

const FNV_OFFSET_BASIS = 2166136261;
const FNV_PRIME = 16777619;

// 32-bit FNV-1a over UTF-16 code units (not UTF-8 bytes): each unit is mixed
// in whole, as charCodeAt gives it.
export function fnv1a32(text) {
  let hash = FNV_OFFSET_BASIS;
  for (let i = 0; i < text.length; i++) {
    hash ^= text.charCodeAt(i);
    hash = Math.imul(hash, FNV_PRIME) >>> 0;
  }
  return hash >>> 0;
}

export function solveCacheKey(text, clientType) {
  return fnv1a32(text + '|' + (clientType ?? '') + '||').toString(16);
}

export class SolveCache {
  #entries = new Map();

  // With no type known yet, any kind whose entry was made from the same text
  // matches: the text alone decides the kind.
  lookup(text, clientType) {
    if (clientType !== null && clientType !== undefined) {
      const entry = this.#entries.get(clientType);
      return entry && entry.hash === solveCacheKey(text, clientType) ? { clientType, report: entry.report } : null;
    }
    for (const [type, entry] of this.#entries) {
      if (entry.hash === solveCacheKey(text, type)) return { clientType: type, report: entry.report };
    }
    return null;
  }

  store(text, clientType, report) {
    this.#entries.set(clientType, { hash: solveCacheKey(text, clientType), report });
  }

  forget(clientType) {
    this.#entries.delete(clientType);
  }
}
