import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { flush } from './helpers.mjs';
import { createFeed, installFeed } from '../js/feed.js';
import { buildIndex, createIndexer, filterIndex, firstRows, countKinds } from '../js/filter.js';
import { buildItem } from '../js/items.js';

// The app's side: the state as it stands, and the JSON texts of its calls.
const head = (extra = {}) => ({
  locked: false,
  settings: { theme: 'system' },
  ...extra,
  items: [],
});
const a = { id: 'a', t: 'login', title: 'Почта' };
const b = { id: 'b', t: 'note', title: 'Заметка' };
const c = { id: 'c', t: 'totp', issuer: 'Acme' };
const text = (v) => JSON.stringify(v);

// A page: what it showed, and the answers to 'state' it had to ask for. `answer` is the state
// the app would reply with; a function lets a test hold the answer back.
function page(answer = () => ({ ...head(), items: [a, b] })) {
  const shown = [];
  const asks = [];
  const feed = createFeed({
    show: (s) => shown.push(s),
    askState: () => {
      asks.push(1);
      return answer();
    },
  });
  return { feed, shown, asks, last: () => shown[shown.length - 1] };
}

describe('state feed', () => {
  test('pieces sent ahead are joined to the rest, and later events keep those items', async () => {
    const p = page();
    p.feed('ahead', text([a]));
    p.feed('more', text([b, c]));
    assert.equal(p.shown.length, 0, 'nothing shows before the event');
    p.feed('rest', text(head({ settings: { theme: 'dark' } })));
    assert.equal(p.shown.length, 1);
    assert.deepEqual(p.last(), { ...head({ settings: { theme: 'dark' } }), items: [a, b, c] });

    // The tick or a setting: the same items, not even copied.
    const items = p.last().items;
    p.feed('keep', text(head({ locked: false, sync: { state: 'idle' } })));
    assert.equal(p.shown.length, 2);
    assert.equal(p.last().items, items);
    assert.deepEqual(p.last().sync, { state: 'idle' });
    await flush();
    assert.equal(p.asks.length, 0);
  });

  test('a few changes bring the held items up to date; changes that do not fit ask for all', async () => {
    const p = page(() => ({ ...head(), items: [a, { ...b, title: 'asked' }] }));
    p.feed('whole', text({ ...head(), items: [a, b] }));
    const edited = { ...a, title: 'Почта 2' };
    p.feed(
      'changes',
      text([
        head({ settings: { theme: 'dark' } }),
        {
          put: [
            { after: null, item: edited },
            { after: 'b', item: c },
          ],
          drop: [],
          count: 3,
        },
      ]),
    );
    assert.deepEqual(p.last().items, [edited, b, c]);
    assert.equal(p.last().settings.theme, 'dark');
    assert.ok(
      p.last().items.every((i) => Object.isFrozen(i)),
      'held items stay frozen',
    );
    p.feed('changes', text([head(), { drop: ['a'], count: 2 }]));
    assert.deepEqual(p.last().items, [b, c]);
    await flush();
    assert.equal(p.asks.length, 0);
    // Changes to items this page does not hold: it asks for the whole state instead.
    p.feed('changes', text([head(), { put: [{ after: 'zz', item: a }], count: 3 }]));
    await flush();
    assert.equal(p.asks.length, 1);
    assert.equal(p.last().items[1].title, 'asked');
    // A page that holds no items (loaded since) asks too.
    const fresh = page();
    fresh.feed('changes', text([head(), { drop: [], count: 2 }]));
    await flush();
    assert.equal(fresh.asks.length, 1);
  });

  test('one piece is taken as it is', () => {
    const p = page();
    p.feed('ahead', text([a, b]));
    p.feed('rest', text(head()));
    assert.deepEqual(p.last().items, [a, b]);
  });

  test('the whole snapshot replaces the items and drops what went ahead', async () => {
    const p = page();
    p.feed('ahead', text([a]));
    p.feed('whole', text({ ...head(), items: [b] }));
    assert.deepEqual(p.last().items, [b]);
    p.feed('keep', text(head()));
    assert.deepEqual(p.last().items, [b]);
    // What went ahead before the whole snapshot is not joined to a later rest.
    p.feed('rest', text(head()));
    await flush();
    assert.equal(p.asks.length, 1);
    assert.deepEqual(p.last().items, [a, b], 'the answer to the question');
  });

  test('a page reloaded in between asks for the whole state, once', async () => {
    const p = page();
    p.feed('keep', text(head({ settings: { theme: 'dark' } })));
    assert.equal(p.shown.length, 0);
    await flush();
    assert.equal(p.asks.length, 1);
    assert.deepEqual(p.last(), { ...head(), items: [a, b] }, 'the state as the answer has it');
    p.feed('keep', text(head()));
    await flush();
    assert.equal(p.asks.length, 1);
    assert.deepEqual(p.last().items, [a, b]);
  });

  test('items lost on the way are asked for at once, never replaced by older ones', async () => {
    const p = page(() => ({ ...head(), items: [a, b, c] }));
    p.feed('whole', text({ ...head(), items: [a] }));
    // The pieces of the next change were sent while the page was reloading; this one did not
    // start the set, so it is not taken as all of them.
    p.feed('more', text([b, c]));
    p.feed('rest', text(head()));
    assert.equal(p.shown.length, 1, 'the older items are not shown again');
    await flush();
    assert.equal(p.asks.length, 1);
    assert.deepEqual(p.last().items, [a, b, c]);
  });

  test('when asking fails, the older items are not kept for the next event', async () => {
    let fail = true;
    const p = page(() =>
      fail ? Promise.reject(new Error('Нет связи с приложением')) : { ...head(), items: [b] },
    );
    p.feed('whole', text({ ...head(), items: [a] }));
    p.feed('rest', text(head()));
    await flush();
    assert.equal(p.shown.length, 1);
    fail = false;
    p.feed('keep', text(head()));
    await flush();
    assert.equal(p.asks.length, 2);
    assert.deepEqual(p.last().items, [b]);
  });

  test('an answer that a later event overtook is not shown', async () => {
    let release;
    const p = page(
      () =>
        new Promise((r) => {
          release = () => r({ ...head(), items: [a] });
        }),
    );
    p.feed('keep', text(head()));
    await flush();
    p.feed('whole', text({ ...head(), items: [b, c] }));
    release();
    await flush();
    assert.equal(p.shown.length, 1);
    assert.deepEqual(p.last().items, [b, c]);
  });

  // Each item is frozen whichever way it came; the list is not (feed.js says why).
  test('the items the page holds cannot be changed', async () => {
    for (const deliver of [
      (p) => {
        p.feed('ahead', text([a]));
        p.feed('more', text([b]));
        p.feed('rest', text(head()));
      },
      (p) => {
        p.feed('ahead', text([a, b]));
        p.feed('rest', text(head()));
      },
      (p) => p.feed('whole', text({ ...head(), items: [a, b] })),
      async (p) => {
        p.feed('keep', text(head()));
        await flush();
      },
    ]) {
      const p = page();
      await deliver(p);
      const { items } = p.last();
      assert.equal(items.length, 2);
      assert.throws(() => {
        items[0].title = 'другое';
      }, TypeError);
      assert.throws(() => {
        items[1].fav = true;
      }, TypeError);
      assert.equal(items[0].title, 'Почта');
    }
  });

  test('kinds it does not know change nothing', async () => {
    const p = page();
    p.feed('whole', text({ ...head(), items: [a] }));
    p.feed('later-kind', text(head()));
    p.feed('keep', text(head()));
    await flush();
    assert.equal(p.shown.length, 2);
    assert.equal(p.asks.length, 0);
  });

  test('installs the one entry point the app calls', () => {
    const win = {};
    const shown = [];
    installFeed(win, { show: (s) => shown.push(s), askState: () => null });
    win.__vaultFeed('whole', text({ ...head(), items: [a] }));
    assert.deepEqual(shown[0].items, [a]);
  });

  // The page's own work over the items it holds: sorting, searching and editing take copies.
  // The feed freezes each item; the list is frozen here, as it is not in the page (feed.js).
  test('what the page does with the items it holds works on frozen ones', () => {
    const p = page();
    p.feed('whole', text({ ...head(), items: [b, a, { ...c, secret: 'JBSWY3DP' }] }));
    const items = Object.freeze(p.last().items);
    assert.ok(items.every((i) => Object.isFrozen(i)));
    assert.deepEqual(
      buildIndex(items)
        .map((r) => r.item.id)
        .sort(),
      ['a', 'b', 'c'],
    );
    const index = createIndexer();
    index(items);
    assert.equal(index(items).length, 3);
    assert.deepEqual(
      filterIndex(index(items), 'почта').map((i) => i.id),
      ['a'],
    );
    assert.equal(firstRows(items, 'all', 2).length, 2);
    assert.equal(countKinds(items).all, 3);
    const edited = buildItem(
      'login',
      { title: 'Почта 2', user: '', pass: 'x', url: '', notes: '' },
      items[1],
    );
    assert.equal(edited.title, 'Почта 2');
    assert.equal(items[1].title, 'Почта');
  });
});
