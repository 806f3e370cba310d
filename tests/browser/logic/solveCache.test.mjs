import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { SolveCache, fnv1a32, solveCacheKey } from '../../../web/src/solver/solveCache.js';

// One FNV-1a step written with BigInt, independently of the code's 32-bit
// integer arithmetic.
function referenceFnv(units) {
  let hash = 2166136261n;
  for (const unit of units) hash = ((hash ^ BigInt(unit)) * 16777619n) % 2n ** 32n;
  return Number(hash);
}

describe('FNV-1a cache key', () => {
  test('matches the published 32-bit FNV-1a values for ASCII text', () => {
    for (const [text, expected] of [['', 0x811c9dc5], ['a', 0xe40c292c], ['foobar', 0xbf9cf968]]) {
      assert.equal(fnv1a32(text), expected, JSON.stringify(text));
    }
  });

  test('mixes whole UTF-16 code units, not UTF-8 bytes', () => {
    // U+0100 is one code unit 0x0100 (UTF-8 would give two bytes); the emoji
    // is a surrogate pair, two units.
    for (const [text, units] of [['\u0100', [0x100]], ['x\u00e9', [0x78, 0xe9]], ['\u{1F600}', [0xd83d, 0xde00]]]) {
      assert.equal(fnv1a32(text), referenceFnv(units), JSON.stringify(text));
    }
  });

  test('key is the hash of text, type and two empty fields, in lower-case hex', () => {
    const text = 'a + 2*c = 50';
    const expected = referenceFnv([...`${text}|0||`].map((c) => c.charCodeAt(0))).toString(16);
    assert.equal(solveCacheKey(text, 0), expected);
    assert.match(solveCacheKey('x = 1', 37), /^[0-9a-f]+$/);
    assert.notEqual(solveCacheKey(text, 0), solveCacheKey(text, 2));
  });
});

describe('solve cache', () => {
  const report = { VKVer: '7.0.82' };

  test('the same text finds its report; one changed character does not', () => {
    const cache = new SolveCache();
    cache.store('x = 1', 2, report);
    assert.deepEqual(cache.lookup('x = 1', 2), { clientType: 2, report });
    assert.equal(cache.lookup('x = 2', 2), null);
    assert.equal(cache.lookup('x = 1', 0), null, 'another kind is another entry');
  });

  test('keeps one entry per program kind: a newer program of the kind replaces the older', () => {
    const cache = new SolveCache();
    const other = { VKVer: 'other' };
    cache.store('x = 1', 2, report);
    cache.store('y = 2', 2, other);
    cache.store('a + b = 1', 0, report);
    assert.equal(cache.lookup('x = 1', 2), null);
    assert.equal(cache.lookup('y = 2', 2).report, other);
    assert.equal(cache.lookup('a + b = 1', 0).report, report);
  });

  test('without a known kind, the entry made from the same text is found', () => {
    const cache = new SolveCache();
    cache.store('x = 1', 2, report);
    cache.store('a + b = 1', 0, report);
    assert.deepEqual(cache.lookup('a + b = 1', null), { clientType: 0, report });
    assert.equal(cache.lookup('a + b = 2', null), null);
  });

  test('forgetting a kind drops its entry', () => {
    const cache = new SolveCache();
    cache.store('x = 1', 2, report);
    cache.forget(2);
    assert.equal(cache.lookup('x = 1', 2), null);
  });
});
