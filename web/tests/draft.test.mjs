import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { fakeBridge, fakeClock, flush } from './helpers.mjs';
import { createDraftKeeper, lockSavedNotice } from '../js/draft.js';

describe('the unsaved edit a lock saves', () => {
  const setup = () => {
    const bridge = fakeBridge();
    const clock = fakeClock();
    return { bridge, clock, draft: createDraftKeeper({ bridge, clock, delay: 300 }) };
  };
  const drafts = (bridge) => bridge.calls.map((c) => c.args.item ?? null);

  test('goes 300 ms after the last change, once, as the editor would save it', () => {
    const { bridge, clock, draft } = setup();
    let typed = 'a';
    draft.changed(() => ({ t: 'login', pass: typed }));
    clock.advance(200);
    typed = 'ab';
    draft.changed(() => ({ t: 'login', pass: typed }));
    clock.advance(299);
    assert.equal(bridge.calls.length, 0);
    clock.advance(1);
    assert.deepEqual(bridge.methods(), ['item.draft']);
    assert.deepEqual(drafts(bridge), [{ t: 'login', pass: 'ab' }]);
  });

  test('a lock the page starts sends a pending draft first; clearing takes it back', async () => {
    const cases = [
      ['flush sends what is pending', (d) => d.flush(), [{ t: 'note', title: 'x' }]],
      ['clear before it went sends nothing', (d) => d.clear(), []],
      [
        'clear after it went takes it back',
        async (d, clock) => {
          clock.advance(300);
          await d.clear();
          await d.clear();
        },
        [{ t: 'note', title: 'x' }, null],
      ],
    ];
    for (const [name, act, want] of cases) {
      const { bridge, clock, draft } = setup();
      draft.changed(() => ({ t: 'note', title: 'x' }));
      await act(draft, clock);
      clock.advance(1000);
      await flush();
      assert.deepEqual(drafts(bridge), want, name);
    }
  });

  test('after the unlock the page says once what the lock did with it', () => {
    const items = [{ id: 'a1', t: 'login', title: 'Почта' }];
    const open = { hasVault: true, locked: false, items };
    const locked = { hasVault: true, locked: true, items: [] };
    const cases = [
      [
        'saved',
        { ...open, lockSaved: { id: 'a1' } },
        locked,
        'Изменения в «Почта» сохранены перед блокировкой',
        'info',
      ],
      [
        'saved, item gone since',
        { ...open, lockSaved: { id: 'zz' } },
        locked,
        'Изменения сохранены перед блокировкой',
        'info',
      ],
      [
        'refused',
        { ...open, lockSaved: { id: null, error: 'Не удалось сохранить хранилище' } },
        null,
        'Изменения не удалось сохранить перед блокировкой: Не удалось сохранить хранилище',
        'error',
      ],
      ['still locked', { ...locked, lockSaved: { id: 'a1' } }, null, null],
      [
        'said already',
        { ...open, lockSaved: { id: 'a1' } },
        { ...open, lockSaved: { id: 'a1' } },
        null,
      ],
      ['nothing saved', { ...open, lockSaved: null }, locked, null],
    ];
    for (const [name, snap, prev, text, tone] of cases) {
      const got = lockSavedNotice(snap, prev);
      assert.deepEqual(got, text === null ? null : { text, tone }, name);
    }
  });

  test('seen tells the native side the notice was shown', async () => {
    const { bridge, draft } = setup();
    await draft.seen();
    assert.deepEqual(bridge.calls, [{ method: 'item.draft', args: {} }]);
  });
});
