import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { solveAnswerText } from '../../../web/src/bridge/bridge.js';
import {
  NO_VALID_PROGRAMS, archiveFileName, buildArchive, cleanArchivedProgram, nextProgramId, parseArchive,
  programNumber, readableRecord,
} from '../../../web/src/solver/library/records.js';
import {
  ageText, dateBounds, familyMatcher, nameMatcher, sortRecords, withinDates,
} from '../../../web/src/solver/library/search.js';

const NOW = new Date('2026-03-15T12:00:00Z');

describe('program ids', () => {
  test('plain numbers and the older "local-" form name a program; nothing else does', () => {
    const cases = [[5, 5], [0, 0], ['local-7', 7], ['local-', null], ['local-x', null], ['7', null], [-1, null],
      [1.5, null], [null, null], [{}, null]];
    for (const [id, expected] of cases) assert.equal(programNumber(id), expected, JSON.stringify(id));
  });

  test('a new id is the largest of the owner\'s ids plus 1, counting "local-" ids', () => {
    assert.equal(nextProgramId([]), 1);
    assert.equal(nextProgramId([{ id: 3 }, { id: 'local-9' }, { id: 'junk' }, null]), 10);
  });

  test('a stored record of the wrong shape is shown with safe members or not at all', () => {
    assert.equal(readableRecord({ id: 'x', prog: 'a' }), null);
    assert.equal(readableRecord({ id: 2, prog: 7 }), null);
    assert.deepEqual(readableRecord({ id: 'local-4', name: { html: 1 }, prog: 'x = 1', prog_type: '2', updated_at: 'soon' }),
      { key: 'local-4', id: 4, name: '', prog: 'x = 1', prog_type: null, created_at: '', updated_at: '' });
  });
});

describe('archives', () => {
  test('the file name carries the user and the local date and time', () => {
    assert.equal(archiveFileName(1, new Date(2026, 0, 5, 9, 7)), 'varkolin_programs_user_1_20260105_0907.json');
    assert.equal(archiveFileName(12, new Date(2026, 10, 25, 23, 59)), 'varkolin_programs_user_12_20261125_2359.json');
  });

  test('an archive lists only the program members, each marked local', () => {
    const record = { key: 3, id: 3, name: 'a/b', prog: 'x = 1', prog_type: 2, created_at: 'c', updated_at: 'u' };
    assert.deepEqual(buildArchive([record], 1, NOW), {
      format: 'varkolin-programs',
      version: 1,
      exported_at: '2026-03-15T12:00:00.000Z',
      ownerUserId: 1,
      programs: [{ source: 'local', name: 'a/b', prog: 'x = 1', prog_type: 2, created_at: 'c', updated_at: 'u' }],
    });
  });

  test('files that hold no program name the format error or find no valid program', () => {
    const archive = (members) => JSON.stringify({ format: 'varkolin-programs', version: 1, ...members });
    const cases = [
      ['not JSON', NO_VALID_PROGRAMS],
      ['[1, 2]', NO_VALID_PROGRAMS],
      ['null', NO_VALID_PROGRAMS],
      [JSON.stringify({ format: 'other', version: 1, programs: [] }), 'Unsupported file format: expected "varkolin-programs".'],
      [JSON.stringify({ format: 'varkolin-programs', version: 2 }), 'Unsupported file version: expected version 1.'],
      [JSON.stringify({ format: 'varkolin-programs', version: '1' }), 'Unsupported file version: expected version 1.'],
      [archive({}), NO_VALID_PROGRAMS],
      [archive({ programs: {} }), NO_VALID_PROGRAMS],
      [archive({ programs: [{ name: ' ', prog: 'x = 1' }, { name: 'a', prog: '\n' }, null, 'x'] }), NO_VALID_PROGRAMS],
    ];
    for (const [text, error] of cases) assert.deepEqual(parseArchive(text, NOW), { error }, text);
  });

  test('an entry with a member of the wrong kind is left out like a blank one', () => {
    const good = { source: 'local', name: 'n', prog: 'x = 1', prog_type: 2,
      created_at: '2025-01-01T00:00:00Z', updated_at: '2025-02-01T10:00:00.5+01:00' };
    const bad = [
      { name: 5 }, { name: ['n'] }, { prog: { text: 'x' } }, { prog_type: 99 }, { prog_type: '2' }, { prog_type: 2.5 },
      { created_at: 'yesterday' }, { updated_at: '2025-02-01' }, { updated_at: '2025-02-01T10:00:00' },
      { created_at: 1735689600000 }, { updated_at: '2025-13-45T99:00:00Z' },
    ];
    for (const change of bad) assert.equal(cleanArchivedProgram({ ...good, ...change }, NOW), null, JSON.stringify(change));
    assert.deepEqual(cleanArchivedProgram(good, NOW), {
      name: 'n', prog: 'x = 1', prog_type: 2, created_at: '2025-01-01T00:00:00.000Z', updated_at: '2025-02-01T09:00:00.500Z',
    });
  });

  test('a missing type is left to the checker and missing dates are now; foreign members are dropped', () => {
    const text = '{"format":"varkolin-programs","version":1,"programs":[{"name":"p","prog":"x = 1",'
      + '"id":99,"ownerUserId":7,"__proto__":{"polluted":true},"onload":"alert(1)"}]}';
    const { programs } = parseArchive(text, NOW);
    assert.deepEqual(programs, [{
      name: 'p', prog: 'x = 1', prog_type: null, created_at: NOW.toISOString(), updated_at: NOW.toISOString(),
    }]);
    assert.equal(Object.getPrototypeOf(programs[0]), Object.prototype);
    assert.equal({}.polluted, undefined);
  });
});

describe('search', () => {
  test('a name is matched by substring, or whole by a pattern with * and ?, in any case', () => {
    const cases = [
      ['pend', 'mech/Pendulum', true],
      ['PEND', 'mech/pendulum', true],
      ['', 'anything', true],
      ['mech/*', 'mech/pendulum', true],
      ['mech/*', 'old/mech/pendulum', false],
      ['*/pend*', 'old/mech/pendulum', true],
      ['p?n', 'pin', true],
      ['p?n', 'pain', false],
      ['p?n', 'pin2', false],
      ['(a).b', 'x(A).by', true],
      ['(a).b', 'xa-b', false],
      ['[a]*', '[A] first', true],
      ['a.*', 'abc', false],
    ];
    for (const [pattern, name, expected] of cases) {
      assert.equal(nameMatcher(pattern)(name), expected, `${pattern} ~ ${name}`);
    }
  });

  test('families group the client types', () => {
    const cases = [['all', 99, true], ['leq', 0, true], ['leq', 2, false], ['exp', 2, true], ['nle', 4, true],
      ['nle', 6, true], ['nle', 2, false], ['deq', 8, true], ['reg', 10, true], ['reg', 16, true], ['reg', 18, true],
      ['ireg', 18, true], ['ireg', 10, false], ['nlp', 37, true], ['nlp', 0, false]];
    for (const [family, type, expected] of cases) assert.equal(familyMatcher(family)(type), expected, `${family} ${type}`);
  });

  test('the last months count back from now; a from-till range takes whole local days', () => {
    const now = new Date(2026, 5, 15, 12, 0);
    const at = (...parts) => new Date(...parts).toISOString();
    const six = dateBounds('6', {}, now);
    assert.equal(withinDates(at(2025, 11, 15, 12, 1), six), true);
    assert.equal(withinDates(at(2025, 11, 15, 11, 59), six), false);
    assert.equal(withinDates(at(2026, 4, 16), dateBounds('1', {}, now)), true);
    assert.equal(withinDates(at(2026, 4, 14), dateBounds('1', {}, now)), false);
    assert.equal(withinDates(at(2025, 6, 1), dateBounds('12', {}, now)), true);
    const range = dateBounds('range', { from: '2026-01-10', till: '2026-01-12' }, now);
    assert.equal(withinDates(at(2026, 0, 10, 0, 0), range), true);
    assert.equal(withinDates(at(2026, 0, 12, 23, 59), range), true);
    assert.equal(withinDates(at(2026, 0, 9, 23, 59), range), false);
    assert.equal(withinDates(at(2026, 0, 13, 0, 0), range), false);
    assert.equal(withinDates(at(2001, 0, 1), dateBounds('range', { from: '', till: '' }, now)), true);
  });

  test('ages are counted in the largest whole unit', () => {
    const ago = (seconds) => new Date(NOW.getTime() - seconds * 1000).toISOString();
    const cases = [[0, 'just now'], [1, '1 second ago'], [59, '59 seconds ago'], [300, '5 minutes ago'],
      [3600, '1 hour ago'], [2 * 86400 + 5, '2 days ago'], [45 * 86400, '1 month ago'], [800 * 86400, '2 years ago']];
    for (const [seconds, text] of cases) assert.equal(ageText(ago(seconds), NOW), text);
    assert.equal(ageText('', NOW), '');
  });

  test('sorting by name ignores case and ties fall back to the id', () => {
    const rows = [
      { id: 3, name: 'beta', prog_type: 0, updated_at: '2026-01-03T00:00:00Z' },
      { id: 1, name: 'Alpha', prog_type: 37, updated_at: '2026-01-01T00:00:00Z' },
      { id: 2, name: 'alpha', prog_type: 8, updated_at: '2026-01-02T00:00:00Z' },
    ];
    assert.deepEqual(sortRecords(rows, 'name', false).map((r) => r.id), [1, 2, 3]);
    assert.deepEqual(sortRecords(rows, 'name', true).map((r) => r.id), [3, 1, 2]);
    assert.deepEqual(sortRecords(rows, 'time', true).map((r) => r.id), [3, 2, 1]);
    assert.deepEqual(sortRecords(rows, 'type', false).map((r) => r.id), [2, 3, 1]);
  });
});

describe('desktop host answers', () => {
  test('a solve answer is the report text, else its report, error or "Solve failed"', () => {
    const report = '{"VKVer":"7.0.82","ProgType":2}';
    const cases = [
      [report, report],
      ['Error: Missing input', 'Error: Missing input'],
      ['<div>failure</div>', '<div>failure</div>'],
      [JSON.stringify({ report }), report],
      [JSON.stringify({ report: { VKVer: '7.0.82' } }), '{"VKVer":"7.0.82"}'],
      [JSON.stringify({ success: false, error: 'no engine' }), 'no engine'],
      [JSON.stringify({ success: false }), 'Solve failed'],
      [{ report }, report],
    ];
    for (const [answer, text] of cases) assert.equal(solveAnswerText(answer), text, JSON.stringify(answer));
  });
});
