import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import {
  buildIndex,
  filterIndex,
  countKinds,
  createIndexer,
  firstRows,
  inView,
} from '../js/filter.js';
import { trashDaysLeft, trashLeftText } from '../js/i18n.js';
import { historyRows } from '../js/items.js';
import { createTrashActions, markClick, loadSort, saveSort } from '../js/trash.js';
import { itemMenuEntries, runItemAction } from '../js/item_menu.js';
import { fakeBridge, flush } from './helpers.mjs';

const DAY = 86400000;
const items = [
  { id: 'a', t: 'login', title: 'Почта', updated: 50, created: 10, fav: true },
  { id: 'b', t: 'login', title: 'Банк', updated: 40, created: 30 },
  { id: 'c', t: 'note', title: 'Ёлка', updated: 60, trashed: 5 },
  { id: 'd', t: 'totp', issuer: 'Github', updated: 20, fav: true, trashed: 7 },
  { id: 'e', t: 'passkey', title: 'Ключ', updated: 70 },
];

describe('views of the list', () => {
  const index = buildIndex(items);
  const ids = (q, view) =>
    filterIndex(index, q, view)
      .map((i) => i.id)
      .sort();

  test('trashed items are in the trash and in no other view or search', () => {
    const cases = [
      ['', 'all', ['a', 'b', 'e']],
      ['', 'fav', ['a']],
      ['', 'note', []],
      ['', 'totp', []],
      ['', 'trash', ['c', 'd']],
      ['ёлка', 'all', []],
      ['github', 'trash', ['d']],
    ];
    for (const [q, view, want] of cases) assert.deepEqual(ids(q, view), want, `${q}/${view}`);
    assert.equal(
      inView({ t: 'login', trashed: null }, 'trash'),
      true,
      'the key alone puts it there',
    );
  });

  test('counts leave the trash out of every other view', () => {
    assert.deepEqual(countKinds(items), {
      all: 3,
      login: 2,
      note: 0,
      totp: 0,
      passkey: 1,
      fav: 1,
      trash: 2,
    });
  });
});

describe('order', () => {
  const live = items.filter((i) => !i.trashed);
  test('by title, by last change and by creation, newest first; no creation time counts from the change', () => {
    const order = (sort) => buildIndex(live, sort).map((r) => r.item.id);
    assert.deepEqual(order('title'), ['b', 'e', 'a']);
    assert.deepEqual(order('updated'), ['e', 'a', 'b']);
    assert.deepEqual(order('created'), ['e', 'b', 'a']);
  });

  test('the first rows of a view agree with the full index in every order', () => {
    const many = Array.from({ length: 2000 }, (_, i) => ({
      id: String(i),
      t: i % 3 ? 'login' : 'note',
      title: `Сайт ${(i * 7919) % 500}`,
      updated: (i * 104729) % 1000,
      ...(i % 4 ? { created: (i * 31) % 700 } : {}),
      ...(i % 5 ? {} : { fav: true }),
      ...(i % 7 ? {} : { trashed: i }),
    }));
    for (const sort of ['title', 'updated', 'created']) {
      const full = buildIndex(many, sort);
      for (const [view, count] of [
        ['all', 30],
        ['fav', 12],
        ['trash', 40],
        ['note', 1],
      ]) {
        const want = full
          .filter((r) => inView(r.item, view))
          .slice(0, count)
          .map((r) => r.item.id);
        assert.deepEqual(
          firstRows(many, view, count, sort).map((i) => i.id),
          want,
          `${sort}/${view}`,
        );
      }
    }
  });

  test('a new order sorts once; the same order over the same entries is reused', () => {
    const index = createIndexer();
    const byTitle = index(live, 'title');
    assert.equal(index.cheap(live, 'title'), true);
    assert.equal(index.cheap(live, 'updated'), false);
    assert.deepEqual(
      index(live, 'updated').map((r) => r.item.id),
      ['e', 'a', 'b'],
    );
    assert.notEqual(index(live, 'title'), byTitle, 'sorted anew on the way back');
  });

  test('the chosen order is kept in local storage, anything else means by title', () => {
    const kept = new Map();
    const storage = { getItem: (k) => kept.get(k) ?? null, setItem: (k, v) => kept.set(k, v) };
    const allowed = ['title', 'updated', 'created'];
    assert.equal(loadSort(storage, allowed), 'title');
    saveSort(storage, 'created');
    assert.equal(loadSort(storage, allowed), 'created');
    kept.set('tainik.sort', 'bogus');
    assert.equal(loadSort(storage, allowed), 'title');
    const broken = {
      getItem() {
        throw new Error('denied');
      },
      setItem() {
        throw new Error('denied');
      },
    };
    assert.equal(loadSort(broken, allowed), 'title');
    assert.doesNotThrow(() => saveSort(broken, 'title'));
  });
});

test('days left in the trash', () => {
  const at = 1_700_000_000_000;
  const cases = [
    [at, 30, 'Осталось 30 дней'],
    [at + 1, 30, 'Осталось 30 дней'],
    [at + 9 * DAY, 21, 'Остался 21 день'],
    [at + 27.5 * DAY, 3, 'Осталось 3 дня'],
    [at + 30 * DAY, 0, 'Удалится сегодня'],
    [at + 45 * DAY, 0, 'Удалится сегодня'],
  ];
  for (const [now, days, text] of cases) {
    assert.equal(trashDaysLeft(at, now), days, String(now - at));
    assert.equal(trashLeftText(at, now), text);
  }
});

test('password history rows: only well-formed entries, in the order given', () => {
  const item = {
    t: 'login',
    history: [
      { pass: 'new', replaced: 2 },
      { pass: '', replaced: 1 },
      { pass: 5, replaced: 1 },
      null,
      'x',
      { pass: 'old', replaced: 1 },
    ],
  };
  assert.deepEqual(
    historyRows(item).map((e) => e.pass),
    ['new', 'old'],
  );
  assert.deepEqual(historyRows({ t: 'login', history: 'junk' }), []);
  assert.deepEqual(historyRows({ t: 'login' }), []);
});

describe('marking several items', () => {
  const shown = ['a', 'b', 'c', 'd', 'e'].map((id) => ({ id }));
  const ids = (s) => [...s.marked].sort();
  test('ctrl toggles one and takes the open item along, shift marks a run, a plain click ends it', () => {
    let s = { marked: new Set(), anchor: 'b' };
    s = markClick(s, shown, 'd', { ctrl: true });
    assert.deepEqual(ids(s), ['b', 'd']);
    s = markClick(s, shown, 'b', { ctrl: true });
    assert.deepEqual(ids(s), ['d']);
    s = markClick(s, shown, 'd', { shift: true });
    assert.deepEqual(ids(s), ['b', 'c', 'd']);
    assert.equal(s.anchor, 'b', 'a run keeps its start');
    s = markClick(s, shown, 'a', { shift: true });
    assert.deepEqual(ids(s), ['a', 'b']);
    s = markClick(s, shown, 'c', {});
    assert.deepEqual(ids(s), []);
    assert.equal(s.anchor, 'c');
    const gone = markClick({ marked: new Set(), anchor: 'zz' }, shown, 'a', { ctrl: true });
    assert.deepEqual(ids(gone), ['a'], 'an open item no longer shown does not join');
  });
});

describe('trash actions', () => {
  function setup(replies = {}, answer = true) {
    const bridge = fakeBridge({ 'item.trash': 1, 'item.restore': 1, ...replies });
    const toasts = [];
    const questions = [];
    const ui = { selected: 'a', marked: new Set(['a', 'b']) };
    let redraws = 0;
    const actions = createTrashActions({
      bridge,
      ui,
      toast: (text, tone = 'info', action = null) => {
        const note = { text, tone, action, closed: false };
        toasts.push(note);
        return {
          close: () => {
            note.closed = true;
          },
        };
      },
      confirm: (q) => {
        questions.push(q);
        return Promise.resolve(answer);
      },
      changed: () => {
        redraws += 1;
      },
    });
    return { bridge, toasts, questions, ui, actions, redraws: () => redraws };
  }

  test('delete moves to the trash at once, and the toast takes it back', async () => {
    const t = setup();
    await t.actions.trash([items[0]]);
    assert.deepEqual(t.bridge.calls[0], { method: 'item.trash', args: { ids: ['a'] } });
    assert.equal(t.questions.length, 0, 'no question before a delete that can be undone');
    assert.equal(t.ui.selected, null);
    assert.deepEqual([...t.ui.marked], ['b']);
    assert.equal(t.toasts[0].text, 'Запись перемещена в корзину');
    assert.equal(t.toasts[0].action.label, 'Отменить');
    await t.toasts[0].action.run();
    assert.deepEqual(t.bridge.calls[1], { method: 'item.restore', args: { ids: ['a'] } });
    assert.equal(t.toasts[1].text, 'Запись восстановлена');
  });

  test('several at once name their number; nothing chosen sends nothing', async () => {
    const t = setup({ 'item.trash': 5 });
    await t.actions.trash(['a', 'b', 'c', 'd', 'e'].map((id) => ({ id })));
    assert.equal(t.toasts[0].text, '5 записей перемещено в корзину');
    await t.actions.trash([]);
    await t.actions.restore([]);
    assert.equal(t.bridge.calls.length, 1);
  });

  test('deleting for good asks first; a no sends nothing', async () => {
    const no = setup({}, false);
    assert.equal(await no.actions.purge([items[2]]), false);
    assert.equal(no.questions[0].ok, 'Удалить навсегда');
    assert.match(no.questions[0].text, /«Ёлка»/);
    assert.equal(no.bridge.calls.length, 0);

    const yes = setup();
    assert.equal(await yes.actions.empty([items[2], items[3]]), true);
    assert.equal(yes.questions[0].title, 'Очистить корзину?');
    assert.deepEqual(yes.bridge.calls[0], { method: 'item.delete', args: { ids: ['c', 'd'] } });
    assert.equal(yes.toasts[0].text, 'Удалено навсегда: 2');
  });

  test('an undo toast goes once its item is gone for good, and an undo that cannot be done says so', async () => {
    const cases = [
      {
        name: 'emptied meanwhile',
        steps: async (t) => {
          await t.actions.trash([items[0]]);
          await t.actions.empty([items[0], items[2]]);
        },
        want: { undoClosed: true, last: ['Удалено навсегда: 2', 'info'] },
      },
      {
        name: 'another item emptied',
        steps: async (t) => {
          await t.actions.trash([items[0]]);
          await t.actions.purge([items[2]]);
        },
        want: { undoClosed: false, last: ['Запись удалена навсегда', 'info'] },
      },
      {
        name: 'restored from the trash first',
        steps: async (t) => {
          await t.actions.trash([items[0]]);
          await t.actions.restore([items[0]]);
        },
        want: { undoClosed: true, last: ['Запись восстановлена', 'info'] },
      },
      {
        name: 'gone elsewhere: the native side refuses',
        replies: { 'item.restore': new Error('Запись удалена навсегда') },
        steps: async (t) => {
          await t.actions.trash([items[0]]);
          await t.toasts[0].action.run();
        },
        want: { undoClosed: false, last: ['Запись удалена навсегда', 'error'] },
      },
      {
        name: 'gone elsewhere: nothing came back',
        replies: { 'item.restore': 0 },
        steps: async (t) => {
          await t.actions.trash([items[0]]);
          await t.toasts[0].action.run();
        },
        want: {
          undoClosed: false,
          last: ['Не удалось восстановить: запись уже удалена навсегда', 'error'],
        },
      },
      {
        name: 'some came back',
        replies: { 'item.trash': 2, 'item.restore': 1 },
        steps: async (t) => {
          await t.actions.trash([items[0], items[1]]);
          await t.toasts[0].action.run();
        },
        want: {
          undoClosed: false,
          last: ['Восстановлено: 1 из 2; остальные уже удалены навсегда', 'error'],
        },
      },
    ];
    for (const c of cases) {
      const t = setup(c.replies);
      await c.steps(t);
      await flush();
      const last = t.toasts[t.toasts.length - 1];
      assert.equal(t.toasts[0].closed, c.want.undoClosed, c.name);
      assert.deepEqual([last.text, last.tone], c.want.last, c.name);
    }
  });

  test('native refusals are shown as errors', async () => {
    const t = setup({ 'item.trash': new Error('Хранилище закрыто') });
    await t.actions.trash([items[0]]);
    await flush();
    assert.deepEqual(
      t.toasts.map((x) => [x.text, x.tone]),
      [['Хранилище закрыто', 'error']],
    );
    assert.equal(t.ui.selected, 'a', 'nothing moved, so nothing is forgotten');
  });

  test('the star saves the item with fav set or removed, without the native-only keys', async () => {
    const t = setup({ 'item.save': 'a' });
    await t.actions.toggleFav({
      id: 'b',
      t: 'login',
      title: 'x',
      coll: 'vault',
      updated: 1,
      history: [],
    });
    await t.actions.toggleFav(items[0]);
    const [on, off] = t.bridge.calls.map((c) => c.args.item);
    assert.deepEqual(on, { id: 'b', t: 'login', title: 'x', fav: true });
    assert.equal('fav' in off, false);
    assert.equal(off.id, 'a');
  });
});

describe('the item menu', () => {
  test('offers what each item has, in Russian, and runs it', async () => {
    const labels = (item, o) => itemMenuEntries(item, o).map((e) => e.label);
    const cases = [
      [
        { t: 'login', user: 'ivan', pass: 'p', url: 'mail.ru' },
        {},
        [
          'Копировать имя пользователя',
          'Копировать пароль',
          'Открыть сайт',
          'Изменить',
          'В корзину',
        ],
      ],
      [{ t: 'login', title: 'x' }, {}, ['Изменить', 'В корзину']],
      [
        { t: 'totp', secret: 'JBSWY3DP' },
        { hasCode: true },
        ['Копировать код', 'Изменить', 'В корзину'],
      ],
      [{ t: 'totp', secret: 'JBSWY3DP', digits: 9 }, { hasCode: true }, ['Изменить', 'В корзину']],
      [
        { t: 'passkey', user: 'u', url: 'a.test' },
        {},
        ['Копировать имя пользователя', 'Открыть сайт', 'Изменить', 'В корзину'],
      ],
      [{ t: 'note', trashed: 5 }, {}, ['Восстановить', 'Удалить навсегда']],
    ];
    for (const [item, o, want] of cases)
      assert.deepEqual(labels(item, o), want, JSON.stringify(item));

    const done = [];
    const ctx = {
      codes: new Map([['c', { code: '123456' }]]),
      copy: (t) => done.push(['copy', t]),
      bridge: fakeBridge({ 'site.open': new Error('Не удалось открыть сайт') }),
      toast: (t, tone) => done.push(['toast', t, tone]),
      editItem: (i) => done.push(['edit', i.id]),
      deleteItem: (i) => done.push(['trash', i.id]),
    };
    const login = { id: 'l', t: 'login', user: 'ivan', pass: 'p', url: 'mail.ru' };
    for (const key of ['user', 'pass', 'edit', 'trash']) runItemAction(key, login, ctx);
    runItemAction('code', { id: 'c', t: 'totp' }, ctx);
    await runItemAction('site', login, ctx);
    assert.deepEqual(done, [
      ['copy', 'ivan'],
      ['copy', 'p'],
      ['edit', 'l'],
      ['trash', 'l'],
      ['copy', '123456'],
      ['toast', 'Не удалось открыть сайт', 'error'],
    ]);
    assert.deepEqual(ctx.bridge.calls, [{ method: 'site.open', args: { url: 'mail.ru' } }]);
  });
});
