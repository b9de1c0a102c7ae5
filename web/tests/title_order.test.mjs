import { test } from 'node:test';
import assert from 'node:assert/strict';
import { buildIndex, createIndexer, firstRows, titleKey } from '../js/filter.js';

const collator = new Intl.Collator('ru', { sensitivity: 'base', numeric: true });
const sign = (n) => (n < 0 ? -1 : n > 0 ? 1 : 0);

// A small generator, so that a failure repeats.
function randomTexts(count, alphabet, seed = 7) {
  let state = seed;
  const next = () => {
    state = (state * 1103515245 + 12345) % 2147483648;
    return state / 2147483648;
  };
  return Array.from({ length: count }, () =>
    Array.from(
      { length: Math.floor(next() * 9) },
      () => alphabet[Math.floor(next() * alphabet.length)],
    ).join(''),
  );
}

test('plain titles order by their keys exactly as the collator orders them', () => {
  const texts = randomTexts(4000, 'aAbBzZ 0 0 1 2 9 ', 11);
  texts.push('', ' ', '0', '00', '007', '7', '10', '9', 'Site 10', 'Site 9', 'site9', 'a 1', 'a1');
  for (let i = 0; i < texts.length; i += 1) {
    const a = texts[i];
    const b = texts[(i * 31 + 7) % texts.length];
    const ka = titleKey(a);
    const kb = titleKey(b);
    assert.notEqual(ka, null);
    assert.equal(sign(ka < kb ? -1 : ka > kb ? 1 : 0), sign(collator.compare(a, b)), `${a} | ${b}`);
  }
  for (const other of ['Почта', 'a-b', 'é', 'a.b', 'Ёлка']) assert.equal(titleKey(other), null);
});

test('a list of plain and other titles is in the collator order, sorted whole or piece by piece', () => {
  const titles = [
    ...randomTexts(300, 'aB 09', 3),
    ...randomTexts(100, 'аБё -.x1', 5),
    'Site 10',
    'Site 9',
    'Почта 2',
    'почта 10',
  ];
  const items = titles.map((title, i) => ({
    id: `id${String(i).padStart(4, '0')}`,
    t: 'login',
    title,
  }));
  const expected = items
    .map((item) => ({ item, title: item.title.trim() || 'Без названия' }))
    .sort((a, b) => collator.compare(a.title, b.title) || a.item.id.localeCompare(b.item.id))
    .map((r) => r.item.id);
  assert.deepEqual(
    buildIndex(items).map((r) => r.item.id),
    expected,
  );
  assert.deepEqual(
    firstRows(items, 'all', 20).map((item) => item.id),
    expected.slice(0, 20),
  );
  // Added one at a time into an index built before them.
  const index = createIndexer();
  index(items.slice(0, -10));
  assert.deepEqual(
    index(items).map((r) => r.item.id),
    expected,
  );
});
