import { test } from 'node:test';
import assert from 'node:assert/strict';
import { normalizePhrase, generatePhrase, remember, RECENT_MAX } from '../js/gen.js';
import { fakeBridge } from './helpers.mjs';

test('passphrase options are clamped and read leniently', () => {
  const cases = [
    [{}, { words: 5, sep: '-', caps: false }],
    [{ words: 1 }, { words: 3, sep: '-', caps: false }],
    [
      { words: '99', sep: ' ', caps: 1 },
      { words: 20, sep: ' ', caps: true },
    ],
    [
      { words: 'x', sep: '<script>' },
      { words: 5, sep: '-', caps: false },
    ],
  ];
  for (const [given, want] of cases) assert.deepEqual(normalizePhrase(given), want);
});

test('a passphrase is asked of the native side with its options alone', async () => {
  const bridge = fakeBridge({ gen: 'ovary-tidy-mural' });
  assert.equal(await generatePhrase(bridge, { words: 3, length: 40 }), 'ovary-tidy-mural');
  assert.deepEqual(bridge.calls, [{ method: 'gen', args: { words: 3, sep: '-', caps: false } }]);
});

test('the last results keep each value once, newest first, a few at most', () => {
  let list = [];
  for (const v of ['a', 'b', '', 'a', 'c', 'd', 'e', 'f']) list = remember(list, v);
  assert.deepEqual(list, ['f', 'e', 'd', 'c', 'a']);
  assert.equal(list.length, RECENT_MAX);
});
