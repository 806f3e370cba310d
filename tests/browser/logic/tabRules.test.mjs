import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { neighbourTab, tabAfterClosing, tabTitle } from '../../../web/src/solver/tabRules.js';

describe('tab titles', () => {
  test('file part of the name, else the library id, else New; a star while unsaved', () => {
    const cases = [
      [{ programName: '', programId: -1, programSaved: true }, 'New'],
      [{ programName: '', programId: -1, programSaved: false }, 'New *'],
      [{ programName: 'beam.vk', programId: 4, programSaved: true }, 'beam.vk'],
      [{ programName: 'mech/beams/beam.vk', programId: 4, programSaved: false }, 'beam.vk *'],
      [{ programName: 'C:\\work\\flow.txt', programId: 9, programSaved: true }, 'flow.txt'],
      [{ programName: 'a/b\\c', programId: 9, programSaved: true }, 'c'],
      [{ programName: 'group/', programId: 7, programSaved: true }, 'Program 7'],
      [{ programName: '', programId: 0, programSaved: true }, 'Program 0'],
    ];
    for (const [tab, title] of cases) assert.equal(tabTitle(tab), title, JSON.stringify(tab));
  });
});

describe('closing a tab', () => {
  test('the last tab stays', () => {
    assert.equal(tabAfterClosing([1], 1, 1), null);
    assert.equal(tabAfterClosing([1, 2], 1, 3), null, 'no such tab');
  });

  test('closing the active tab shows the one at its place, or the new last', () => {
    assert.equal(tabAfterClosing([1, 2, 3], 1, 1), 2);
    assert.equal(tabAfterClosing([1, 2, 3], 2, 2), 3);
    assert.equal(tabAfterClosing([1, 2, 3], 3, 3), 2);
  });

  test('closing another tab keeps the active one', () => {
    assert.equal(tabAfterClosing([1, 2, 3], 3, 1), 3);
  });
});

describe('switching with the keyboard', () => {
  test('moves one tab and stops at the ends', () => {
    assert.equal(neighbourTab([4, 7, 9], 7, -1), 4);
    assert.equal(neighbourTab([4, 7, 9], 7, 1), 9);
    assert.equal(neighbourTab([4, 7, 9], 4, -1), null);
    assert.equal(neighbourTab([4, 7, 9], 9, 1), null);
  });
});
