import { test } from 'node:test';
import assert from 'node:assert/strict';
import { shouldAskEarlier, recoveredText } from '../js/views/earlier.js';

test('records under an earlier password are asked for once per opening, never while locked', () => {
  const open = (stale) => ({ locked: false, stale });
  const locked = { locked: true, stale: 2 };
  const cases = [
    [open(2), locked, true, 'just unlocked'],
    [open(2), null, true, 'first snapshot, already open'],
    [open(2), open(2), false, 'a later event while working'],
    [open(1), open(2), false, 'some were opened: not asked again at once'],
    [open(0), locked, false, 'nothing to open'],
    [locked, open(2), false, 'locked'],
  ];
  for (const [snap, prev, want, name] of cases)
    assert.equal(shouldAskEarlier(snap, prev), want, name);
});

test('the outcome says how many opened', () => {
  assert.equal(recoveredText(3), 'Открыто записей: 3');
  assert.equal(recoveredText(0), 'Этим паролем не открылась ни одна запись');
});
