import { test } from 'node:test';
import assert from 'node:assert/strict';
import { applyChanges } from '../js/changes.js';

const item = (id, v = 1) => ({ id, v });
const ids = (items) => items && items.map((i) => `${i.id}${i.v === 1 ? '' : i.v}`).join(' ');
const held = ['a', 'b', 'c', 'd'].map((id) => item(id));

test('changes bring the held items up to the list the app has, in its order', () => {
  const cases = [
    ['an edit stays in place', { put: [{ after: 'b', item: item('c', 2) }], count: 4 }, 'a b c2 d'],
    ['a new item goes last', { put: [{ after: 'd', item: item('e') }], count: 5 }, 'a b c d e'],
    [
      'one come back goes where its entry is',
      { put: [{ after: 'a', item: item('x') }], count: 5 },
      'a x b c d',
    ],
    ['first in the list', { put: [{ after: null, item: item('x') }], count: 5 }, 'x a b c d'],
    ['a deletion', { drop: ['b'], count: 3 }, 'a c d'],
    [
      'new items after new items',
      {
        put: [
          { after: 'a', item: item('x') },
          { after: 'x', item: item('y') },
        ],
        count: 6,
      },
      'a x y b c d',
    ],
    [
      'after an item that was itself changed',
      {
        put: [
          { after: 'a', item: item('b', 2) },
          { after: 'b', item: item('n') },
        ],
        drop: ['d'],
        count: 4,
      },
      'a b2 n c',
    ],
    ['nothing', { count: 4 }, 'a b c d'],
    // What does not fit the items held: they are out of date, so all are asked for.
    ['after an item the page lacks', { put: [{ after: 'zz', item: item('x') }], count: 5 }, null],
    ['a count that does not agree', { put: [{ after: 'd', item: item('e') }], count: 4 }, null],
    ['an item without an id', { put: [{ after: 'd', item: { v: 2 } }], count: 5 }, null],
  ];
  for (const [name, changes, want] of cases)
    assert.equal(ids(applyChanges(held, changes)), want, name);
  assert.equal(applyChanges(null, { count: 0 }), null, 'no items held');
  assert.deepEqual(ids(held), 'a b c d', 'the held array is left as it was');
});
