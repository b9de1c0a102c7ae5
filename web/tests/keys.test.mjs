import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { keyAction, startsSearch, firstUrl, KEYS } from '../js/keys.js';
import { capsLockOn } from '../js/views/secret_field.js';
import { subtitle } from '../js/items.js';
import { buildIndex, filterIndex } from '../js/filter.js';

const key = (k, mods = {}) => ({
  key: k,
  ctrlKey: false,
  metaKey: false,
  altKey: false,
  shiftKey: false,
  ...mods,
});

describe('the vault screen keys', () => {
  test('each key press maps to its action, whatever the case of the letter', () => {
    const cases = [
      [key('f', { ctrlKey: true }), {}, 'search'],
      [key('/'), {}, 'search'],
      [key('/'), { typing: true }, null],
      [key('n', { ctrlKey: true }), {}, 'new'],
      [key('l', { ctrlKey: true }), {}, 'lock'],
      [key('u', { ctrlKey: true }), {}, 'copy-url'],
      [key('U', { ctrlKey: true, shiftKey: true }), {}, 'open-site'],
      [key('u', { metaKey: true, shiftKey: true }), { typing: true }, 'open-site'],
      [key('t', { ctrlKey: true }), {}, 'copy-code'],
      [key('t', { ctrlKey: true, shiftKey: true }), {}, null],
      [key('u', { ctrlKey: true, altKey: true }), {}, null],
      [key('u'), {}, null],
      [key('s', { ctrlKey: true }), {}, null],
    ];
    for (const [e, opts, want] of cases)
      assert.equal(keyAction(e, opts), want, `${JSON.stringify(e)} ${JSON.stringify(opts)}`);
  });

  test('a letter or digit typed in the list starts a search; keys that move or act do not', () => {
    for (const k of ['a', 'Я', 'ё', '7']) assert.equal(startsSearch(key(k)), true, k);
    for (const e of [
      key(' '),
      key('Enter'),
      key('ArrowDown'),
      key('Delete'),
      key('c', { ctrlKey: true }),
      key('b', { metaKey: true }),
      key('a', { altKey: true }),
      key('д', { isComposing: true }),
    ])
      assert.equal(startsSearch(e), false, JSON.stringify(e));
  });

  test('the address a login gives is its own, else its first further one', () => {
    assert.equal(firstUrl({ url: 'https://a.test', urls: ['https://b.test'] }), 'https://a.test');
    assert.equal(firstUrl({ url: '', urls: ['', 'https://b.test'] }), 'https://b.test');
    assert.equal(firstUrl({ urls: 'nope' }), '');
    assert.equal(firstUrl(undefined), '');
  });

  test('the help lists every key the screen answers to', () => {
    const listed = KEYS.map(([k]) => k);
    for (const k of ['Ctrl+S', 'Ctrl+U', 'Ctrl+Shift+U', 'Ctrl+T', 'Ctrl+L', 'Ctrl+F', 'Ctrl+N'])
      assert.ok(listed.includes(k), k);
  });
});

test('Caps Lock is read from the key event, and a synthetic one without the method says no', () => {
  assert.equal(capsLockOn({ getModifierState: (m) => m === 'CapsLock' }), true);
  assert.equal(capsLockOn({ getModifierState: () => false }), false);
  assert.equal(capsLockOn({}), false);
});

test("a note's row keeps its lines apart, whatever ends them", () => {
  const cases = [
    ['Dom-5G\nПароль: 123', 'Dom-5G · Пароль: 123'],
    ['Dom-5G\r\nПароль', 'Dom-5G · Пароль'],
    ['\n\n  Одна  \r\n', 'Одна'],
    ['', ''],
  ];
  for (const [notes, want] of cases) assert.equal(subtitle({ t: 'note', notes }), want);
});

test('a search finds words in notes', () => {
  const index = buildIndex([
    { id: 'a', t: 'note', title: 'Роутер', notes: 'Wi-Fi: Dom-5G' },
    { id: 'b', t: 'login', title: 'Почта', notes: 'старый ящик' },
    { id: 'c', t: 'login', title: 'Банк' },
  ]);
  assert.deepEqual(
    filterIndex(index, 'dom-5g', 'all').map((i) => i.id),
    ['a'],
  );
  assert.deepEqual(
    filterIndex(index, 'ящик', 'all').map((i) => i.id),
    ['b'],
  );
});
