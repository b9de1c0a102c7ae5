import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import {
  buildIndex,
  filterIndex,
  countKinds,
  itemTitle,
  createIndexer,
  createSearch,
  firstRows,
} from '../js/filter.js';
import { visibleRange, scrollToReveal } from '../js/vlist.js';
import { graphemeCount, masterCheck, wipeConfirmed } from '../js/forms.js';
import { plural } from '../js/i18n.js';
import { hostOf, initial } from '../js/icons.js';
import { normalizeGen } from '../js/gen.js';
import { buildItem, validateItem, codeProblemText } from '../js/items.js';
import { normalizeSnapshot, screenFor } from '../js/store.js';
import { skippedText } from '../js/views/damaged.js';
import { errorText } from '../js/bridge.js';
import {
  effectiveDark,
  contrast,
  accentFill,
  accentInk,
  accentText,
  LIGHT_BG,
  DARK_BG,
} from '../js/settings.js';
import { readFileSync } from 'node:fs';

const items = [
  { id: 'a', t: 'login', title: 'Почта', user: 'ivan@mail.ru', url: 'https://mail.ru' },
  { id: 'b', t: 'login', title: 'GitHub', user: 'ivan', url: 'github.com' },
  { id: 'c', t: 'note', title: 'Ёлка', notes: 'секретный user github' },
  { id: 'd', t: 'totp', issuer: 'GitHub', account: 'ivan', secret: 'X' },
  { id: 'e', t: 'passkey', title: 'банк', url: 'bank.example' },
];

describe('search and kind filters', () => {
  const index = buildIndex(items);
  const ids = (q, k) => filterIndex(index, q, k).map((i) => i.id);

  test('matches title, user, URL and notes, case- and ё-insensitive, every word', () => {
    const cases = [
      ['', 'all', ['e', 'b', 'd', 'c', 'a']],
      ['github', 'all', ['b', 'c', 'd']],
      ['MAIL.RU', 'all', ['a']],
      ['елка', 'all', ['c']],
      ['ivan git', 'all', ['b', 'd']],
      ['секретный', 'all', ['c']],
      ['  ', 'login', ['b', 'a']],
      ['github', 'totp', ['d']],
      ['', 'passkey', ['e']],
      ['нет такого', 'all', []],
    ];
    for (const [q, k, want] of cases) assert.deepEqual(ids(q, k).sort(), want.sort(), `${q}/${k}`);
  });

  test('sorted by title in Russian order, untitled codes use the issuer', () => {
    assert.deepEqual(
      index.map((r) => r.title),
      ['банк', 'Ёлка', 'Почта', 'GitHub', 'GitHub'].sort(
        new Intl.Collator('ru', { sensitivity: 'base' }).compare,
      ),
    );
    assert.equal(itemTitle({ t: 'totp', account: 'a@b' }), 'a@b');
    assert.equal(itemTitle({ t: 'login', title: '  ' }), 'Без названия');
  });

  test('the first rows of a kind agree with the full index without sorting everything', () => {
    const many = Array.from({ length: 3000 }, (_, i) => ({
      id: String(i),
      t: i % 3 ? 'login' : 'note',
      title: `Сайт ${(i * 7919) % 1000}`,
    }));
    for (const list of [items, many]) {
      const full = buildIndex(list);
      for (const [kind, count] of [
        ['all', 1],
        ['all', 20],
        ['login', 7],
        ['note', 5000],
        ['passkey', 3],
      ]) {
        const want = full
          .filter((r) => kind === 'all' || r.item.t === kind)
          .slice(0, count)
          .map((r) => r.item.id);
        assert.deepEqual(
          firstRows(list, kind, count).map((i) => i.id),
          want,
          `${list.length}/${kind}/${count}`,
        );
      }
    }
  });

  test('counts per kind', () => {
    assert.deepEqual(countKinds(items), {
      all: 5,
      login: 2,
      note: 1,
      totp: 1,
      passkey: 1,
      fav: 0,
      trash: 0,
    });
  });

  test('ten thousand items: every query finds exactly its matches', () => {
    const many = Array.from({ length: 10000 }, (_, i) => ({
      id: String(i),
      t: i % 2 ? 'login' : 'note',
      title: `Сайт ${i}`,
      user: `user${i}`,
      url: `site${i}.ru`,
    }));
    const big = buildIndex(many);
    const ids = (q, kind) => filterIndex(big, q, kind).map((item) => item.id);
    assert.equal(ids('', 'login').length, 5000);
    assert.deepEqual(ids('сайт 9999', 'login'), ['9999']);
    assert.deepEqual(ids('user12 site12.', 'all').sort(), ['12']);
    // Even numbers starting with 12: 12, five of 120..129, fifty of 1200..1299.
    assert.equal(ids('user12', 'note').length, 56);
  });
});

describe('virtual list window', () => {
  test('window math', () => {
    const table = [
      // scrollTop, viewport, count, want start/end/top/total (rowHeight 50, overscan 2)
      [0, 200, 1000, { start: 0, end: 6, top: 0, total: 50000 }],
      [1000, 200, 1000, { start: 18, end: 26, top: 900, total: 50000 }],
      [1025, 200, 1000, { start: 18, end: 27, top: 900, total: 50000 }],
      [99999, 200, 1000, { start: 994, end: 1000, top: 49700, total: 50000 }], // clamped past the end
      [-30, 200, 3, { start: 0, end: 3, top: 0, total: 150 }],
      [0, 200, 0, { start: 0, end: 0, top: 0, total: 0 }],
    ];
    for (const [scrollTop, viewport, count, want] of table) {
      assert.deepEqual(
        visibleRange({ scrollTop, viewport, rowHeight: 50, count, overscan: 2 }),
        want,
        `${scrollTop}/${count}`,
      );
    }
  });

  test('reveal scrolls only when the row is out of view', () => {
    const at = (index, scrollTop) =>
      scrollToReveal({ index, scrollTop, viewport: 200, rowHeight: 50 });
    assert.equal(at(2, 0), null);
    assert.equal(at(4, 0), 50);
    assert.equal(at(1, 100), 50);
  });
});

describe('master password form', () => {
  test('grapheme counting', () => {
    const cases = [
      ['', 0],
      ['abc', 3],
      ['пароль', 6],
      ['👍🏽👍🏽', 2],
      ['👨‍👩‍👧', 1],
      ['е\u0301ж', 2],
    ];
    for (const [s, n] of cases) assert.equal(graphemeCount(s), n, s);
  });

  test('8-character rule and match', () => {
    const cases = [
      ['1234567', '1234567', { tooShort: true, mismatch: false, ok: false }],
      ['👨‍👩‍👧👨‍👩‍👧👨‍👩‍👧👨‍👩‍👧👨‍👩‍👧👨‍👩‍👧👨‍👩‍👧', '👨‍👩‍👧👨‍👩‍👧👨‍👩‍👧👨‍👩‍👧👨‍👩‍👧👨‍👩‍👧👨‍👩‍👧', { tooShort: true, mismatch: false, ok: false }],
      ['длинныйпароль', 'длинныйпарол', { tooShort: false, mismatch: true, ok: false }],
      ['длинныйпароль', 'длинныйпароль', { tooShort: false, mismatch: false, ok: true }],
      ['12345678', undefined, { tooShort: false, mismatch: false, ok: true }], // unlock has no repeat
    ];
    for (const [p, r, want] of cases) {
      const got = masterCheck(p, r);
      assert.deepEqual({ tooShort: got.tooShort, mismatch: got.mismatch, ok: got.ok }, want, p);
    }
    assert.match(masterCheck('абв').message, /Не меньше 8 символов — сейчас 3/);
    assert.equal(masterCheck('абвгдежз', 'x').message, 'Пароли не совпадают');
  });

  test('wipe needs the typed word', () => {
    for (const [s, ok] of [
      ['СТЕРЕТЬ', true],
      [' стереть ', true],
      ['СТЕРЕТ', false],
      ['', false],
    ])
      assert.equal(wipeConfirmed(s), ok, s);
  });
});

test('Russian plurals', () => {
  const cases = [
    [1, 'one'],
    [2, 'few'],
    [5, 'many'],
    [11, 'many'],
    [12, 'many'],
    [21, 'one'],
    [22, 'few'],
    [111, 'many'],
    [0, 'many'],
  ];
  for (const [n, want] of cases) assert.equal(plural(n, 'one', 'few', 'many'), want, String(n));
});

test('site host from a stored URL', () => {
  const cases = [
    ['https://www.GitHub.com/login', 'github.com'],
    ['mail.ru', 'mail.ru'],
    ['http://10.0.0.1:8080/x', '10.0.0.1'],
    ['javascript:alert(1)', ''],
    ['', ''],
    ['ftp://x.org', ''],
    ['не адрес с пробелами', ''],
  ];
  for (const [u, h] of cases) assert.equal(hostOf(u), h, u);
  assert.equal(initial('  ёж'), 'Ё');
  assert.equal(initial(''), '•');
});

test('generator options are clamped and never empty', () => {
  assert.deepEqual(normalizeGen({}), {
    length: 20,
    lower: true,
    upper: true,
    digits: true,
    symbols: true,
    ambiguous: false,
  });
  assert.equal(normalizeGen({ length: 2 }).length, 4);
  assert.equal(normalizeGen({ length: 500 }).length, 128);
  assert.equal(normalizeGen({ length: 'x' }).length, 20);
  assert.equal(
    normalizeGen({ lower: false, upper: false, digits: false, symbols: false }).lower,
    true,
  );
});

describe('item editing', () => {
  test('keeps unknown keys, drops list-only ones, tidies values', () => {
    const orig = { id: 'x1', t: 'login', coll: 'vault', updated: 5, extra: [1], title: 'old' };
    const got = buildItem(
      'login',
      { title: ' Почта ', user: ' ivan ', pass: ' p ', url: 'mail.ru', notes: '' },
      orig,
    );
    assert.deepEqual(got, {
      id: 'x1',
      t: 'login',
      extra: [1],
      title: 'Почта',
      user: 'ivan',
      pass: ' p ',
      url: 'mail.ru',
      notes: '',
    });
    const totp = buildItem('totp', { secret: 'jbsw y3dp-ehpk', digits: '', period: '60' });
    assert.equal(totp.secret, 'JBSWY3DPEHPK');
    assert.equal(totp.digits, 6, 'an empty field takes the default');
    assert.equal(totp.period, 60);
    // What was typed stays, for the editor to refuse, instead of a default nobody chose.
    assert.ok(Number.isNaN(buildItem('totp', { secret: 'AA', digits: 'abc' }).digits));
    assert.equal(buildItem('totp', { secret: 'AA', digits: '9' }).digits, 9);
    assert.equal(buildItem('login', { title: '', url: 'https://www.ozon.ru/x' }).title, 'ozon.ru');
    assert.equal(buildItem('totp', { issuer: 'GitHub', secret: 'AA' }).title, 'GitHub');
  });

  test('validation messages', () => {
    const cases = [
      [{ t: 'totp', secret: '' }, 'Укажите секрет'],
      [{ t: 'totp', secret: 'ABC1' }, /Base32/],
      [{ t: 'totp', secret: 'JBSWY3DP' }, ''],
      [{ t: 'note', title: '', notes: '' }, 'Заметка пуста'],
      [{ t: 'login', title: '', url: '', user: '' }, /название/],
      [{ t: 'login', title: '', url: 'a.ru', user: '' }, ''],
      // Only what a code can be computed from.
      [{ t: 'totp', secret: 'A' }, 'Секрет слишком короткий'],
      [{ t: 'totp', secret: 'JBSWY3DP', digits: 1 }, 'Цифр в коде: от 6 до 8'],
      [{ t: 'totp', secret: 'JBSWY3DP', digits: 9 }, 'Цифр в коде: от 6 до 8'],
      [{ t: 'totp', secret: 'JBSWY3DP', digits: NaN }, 'Цифр в коде: от 6 до 8'],
      [{ t: 'totp', secret: 'JBSWY3DP', digits: 6.5 }, 'Цифр в коде: от 6 до 8'],
      [{ t: 'totp', secret: 'JBSWY3DP', digits: 8, period: 0 }, /не меньше 1/],
      [{ t: 'totp', secret: 'JBSWY3DP', digits: 7, period: -30 }, /не меньше 1/],
      [{ t: 'totp', secret: 'JBSWY3DP', digits: 8, period: 1 }, ''],
    ];
    for (const [it, want] of cases) {
      if (want instanceof RegExp) assert.match(validateItem(it), want);
      else assert.equal(validateItem(it), want);
    }
  });
});

test('a saved code item that yields no code says why, by the native rules', () => {
  const cases = [
    [{ t: 'totp', secret: 'JBSWY3DP' }, ''],
    [
      { t: 'totp', secret: 'jbsw y3dp', digits: '9', period: '0' },
      '',
      'mistyped counts as missing',
    ],
    [
      { t: 'totp', secret: 'JBSWY3DP', digits: 9 },
      'Код не вычисляется: в коде 9 цифр, а бывает от 6 до 8',
    ],
    [{ t: 'totp', secret: 'JBSWY3DP', digits: 1 }, /в коде 1 цифр/],
    [{ t: 'totp', secret: 'JBSWY3DP', period: 0 }, /период 0 с/],
    [{ t: 'totp', secret: '' }, 'Код не вычисляется: нет секрета'],
    [{ t: 'totp' }, 'Код не вычисляется: нет секрета'],
    [{ t: 'totp', secret: 'ABC1' }, /не в Base32/],
    [{ t: 'totp', secret: 'A=' }, /слишком короткий/],
    [{ t: 'login', digits: 1 }, '', 'only code items have codes'],
  ];
  for (const [item, want, why] of cases) {
    if (want instanceof RegExp) assert.match(codeProblemText(item), want, why);
    else assert.equal(codeProblemText(item), want, why);
  }
});

test('snapshot normalising and screens', () => {
  const s = normalizeSnapshot({ hasVault: true, locked: false, settings: { clear: 0 } });
  assert.equal(s.settings.clear, 0);
  assert.equal(s.settings.accent, '#4f6bed');
  assert.deepEqual(s.items, []);
  assert.equal(screenFor(normalizeSnapshot({})), 'create');
  assert.equal(screenFor(normalizeSnapshot({ hasVault: true, locked: true })), 'unlock');
  assert.equal(screenFor(s), 'vault');
  const damaged = {
    path: '/home/u/.local/share/tainik/vault.json',
    message: 'Файл хранилища повреждён',
    backup: true,
  };
  assert.equal(screenFor(normalizeSnapshot({ damaged })), 'damaged');
  assert.equal(normalizeSnapshot({}).skipped, 0);
  assert.equal(skippedText(0), '');
  assert.match(skippedText(3), /записей: 3/);
});

test('error text shown to the user', () => {
  const cases = [
    [new Error('Неверный мастер-пароль'), 'Неверный мастер-пароль'],
    ['Хранилище закрыто', 'Хранилище закрыто'],
    [{ message: 'x' }, 'x'],
    [null, 'Что-то пошло не так'],
    [new Error(''), 'Что-то пошло не так'],
  ];
  for (const [e, want] of cases) assert.equal(errorText(e), want);
});

test('theme darkness', () => {
  for (const [t, pref, want] of [
    ['dark', false, true],
    ['light', true, false],
    ['system', true, true],
    ['system', false, false],
    ['odd', true, true],
  ])
    assert.equal(effectiveDark(t, pref), want);
});

test('a repeated snapshot reuses the sorted index but shows the new objects', () => {
  const index = createIndexer();
  const first = index(items);
  const again = items.map((i) => ({ ...i, pass: 'new' }));
  const second = index(again);
  assert.deepEqual(
    second.map((r) => r.item.id),
    first.map((r) => r.item.id),
  );
  assert.ok(second.every((r) => r.item.pass === 'new'));
  const changed = [...again.slice(1), { ...again[0], title: 'Аааа', updated: 9 }];
  assert.equal(index(changed)[0].title, 'Аааа');
});

test('after edits, additions and deletions the kept index is the one sorting afresh would give', () => {
  // The list view asks whether indexing is cheap before it indexes; a plain caller indexes
  // straight away. Asking must not change the answer, whether it says yes or no.
  for (const askFirst of [false, true]) {
    const index = createIndexer();
    let list = Array.from({ length: 500 }, (_, i) => ({
      id: `i${i}`,
      t: i % 4 ? 'login' : 'note',
      title: `Сайт ${(i * 7919) % 300}`,
      updated: 1,
    }));
    index(list);
    const steps = [
      // one edit moves to the top
      [(l) => l.map((it, i) => (i === 17 ? { ...it, title: 'Аааа', updated: 2 } : it)), true],
      // one added among equals
      [(l) => [...l, { id: 'new', t: 'login', title: 'Сайт 150', updated: 3 }], true],
      // two deleted
      [(l) => l.filter((it) => it.id !== 'i3' && it.id !== 'i400'), true],
      // many: sorted afresh
      [(l) => l.map((it, i) => (i % 5 === 0 ? { ...it, title: `Б ${i}`, updated: 4 } : it)), false],
      // the same entry twice
      [(l) => [...l, l[0]], true],
    ];
    for (const [n, [step, cheap]] of steps.entries()) {
      const name = `step ${n}${askFirst ? ', asked first' : ''}`;
      list = step(list);
      if (askFirst) assert.equal(index.cheap(list), cheap, name);
      const got = index(list);
      const want = buildIndex(list);
      assert.deepEqual(
        got.map((r) => [r.item.id, r.pos, r.title, r.hay]),
        want.map((r) => [r.item.id, r.pos, r.title, r.hay]),
        name,
      );
      assert.ok(
        got.every((r) => r.item === list[r.pos]),
        `${name}: rows point at the new objects`,
      );
    }
  }
});

test('typing on narrows the last search; any other change searches everything again', () => {
  const many = Array.from({ length: 2000 }, (_, i) => ({
    id: String(i),
    t: i % 2 ? 'login' : 'note',
    title: `Сайт ${i}`,
    user: `user${i}`,
    url: `site${i}.ru`,
  }));
  const index = buildIndex(many);
  const fresh = (q, k) =>
    buildIndex(many).length && filterIndex(buildIndex(many), q, k).map((i) => i.id);
  const typed = [
    ['с', 'all'],
    ['са', 'all'],
    ['сайт 1', 'all'],
    ['сайт 19', 'all'],
    ['сайт 1', 'all'],
    ['сайт 1', 'login'],
    ['сайт 1 ', 'login'],
    ['сайт 1 user19', 'login'],
    ['', 'all'],
    ['site7', 'note'],
    ['site7', 'all'],
  ];
  for (const [q, k] of typed)
    assert.deepEqual(
      filterIndex(index, q, k).map((i) => i.id),
      fresh(q, k),
      `${q}/${k}`,
    );
});

test('a search done in slices finds what one pass finds, in the same order, and only then narrows the next', () => {
  const many = Array.from({ length: 3000 }, (_, i) => ({
    id: String(i),
    t: i % 3 ? 'login' : 'note',
    title: `Сайт ${i}`,
    user: `user${i}`,
  }));
  const index = buildIndex(many);
  const whole = (q, k) => filterIndex(buildIndex(many), q, k).map((i) => i.id);
  const sliced = createSearch(index, 'сайт 1', 'login');
  let slices = 0;
  while (!sliced.step(0)) {
    slices += 1;
    assert.ok(!sliced.done);
  }
  assert.ok(sliced.done && slices > 5, `${slices} slices`);
  assert.deepEqual(
    sliced.items.map((i) => i.id),
    whole('сайт 1', 'login'),
  );
  // A search given up partway leaves nothing behind: the next one looks at every row.
  const cut = createSearch(index, 'сайт 2', 'login');
  cut.step(0);
  assert.deepEqual(
    filterIndex(index, 'сайт 29', 'login').map((i) => i.id),
    whole('сайт 29', 'login'),
  );
});

describe('accent colours keep text readable', () => {
  const accents = [
    '#f9f06b',
    '#4f6bed',
    '#0a84ff',
    '#2f9e6b',
    '#d9822b',
    '#d6455d',
    '#8e5bd8',
    '#1c9bab',
    '#5f6b7a',
    '#ffffff',
    '#000000',
    '#808080',
    '#ffff00',
  ];
  test('ink on the accent fill, and the accent as text on every background, reach 4.5:1', () => {
    for (const a of accents) {
      const fill = accentFill(a);
      assert.ok(contrast(fill, accentInk(fill)) >= 4.5, `${a}: ink on ${fill}`);
      for (const dark of [false, true]) {
        const text = accentText(a, dark);
        for (const bg of dark ? DARK_BG : LIGHT_BG)
          assert.ok(contrast(text, bg) >= 4.5, `${a} as text on ${bg}: ${text}`);
      }
    }
  });

  test('colours that already read are kept as they are', () => {
    assert.equal(accentFill('#4f6bed'), '#4f6bed');
    assert.equal(accentInk('#4f6bed'), '#ffffff');
    assert.equal(accentInk('#f9f06b'), '#15171c', 'white on pale yellow is 1.18:1');
    assert.equal(accentText('#5f6b7a', false), '#5f6b7a');
    assert.equal(accentText('#f9f06b', true), '#f9f06b');
    assert.notEqual(accentText('#f9f06b', false), '#f9f06b');
    assert.ok(Math.abs(contrast('#ffffff', '#f9f06b') - 1.18) < 0.01);
  });

  test('muted text in both themes', () => {
    const css = readFileSync(new URL('../style.css', import.meta.url), 'utf8');
    const muted = [...css.matchAll(/--muted:\s*(#[0-9a-f]{6})/gi)].map((m) => m[1]);
    assert.equal(muted.length, 2);
    for (const bg of LIGHT_BG) assert.ok(contrast(muted[0], bg) >= 4.5, `light muted on ${bg}`);
    for (const bg of DARK_BG) assert.ok(contrast(muted[1], bg) >= 4.5, `dark muted on ${bg}`);
  });
});

test('every accent has a spoken name of its own', async () => {
  const { ACCENTS, ACCENT_NAMES } = await import('../js/settings.js');
  assert.equal(ACCENT_NAMES.length, ACCENTS.length);
  assert.equal(new Set(ACCENT_NAMES).size, ACCENT_NAMES.length);
  for (const n of ACCENT_NAMES) assert.doesNotMatch(n, /#|\d/);
});
