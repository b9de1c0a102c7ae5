import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { fakeBridge } from './helpers.mjs';
import {
  browserState,
  manifestRow,
  setManifest,
  switchBrowser,
  reconcileRequests,
  accessQuestion,
  suggestedName,
  clientLine,
  answerRequest,
  browserPageKey,
} from '../js/browsers.js';

const firefox = (over = {}) => ({
  id: 'firefox',
  name: 'Firefox',
  present: true,
  sandbox: null,
  state: 'none',
  points: null,
  ...over,
});

describe('browser fill', () => {
  test('the snapshot member is whole whatever the app sent', () => {
    const empty = { on: false, enabled: false, requests: [], clients: [], error: '' };
    for (const snap of [{}, { browser: null }, { browser: 'on' }, null])
      assert.deepEqual(browserState(snap), empty);
    // The switch shows the setting; the app may not serve for all that, and says why.
    const refused = { settings: { browser: true }, browser: { enabled: false, error: 'Занято' } };
    assert.deepEqual(browserState(refused), { ...empty, on: true, error: 'Занято' });
    assert.deepEqual(
      browserState({ browser: { enabled: 1, requests: {}, clients: [{ id: 'a' }], error: 7 } }),
      { ...empty, clients: [{ id: 'a' }] },
    );
  });

  test('the settings page is drawn again for clients and errors, not for questions', () => {
    const snap = (over) => ({
      browser: { enabled: true, requests: [], clients: [], error: '', ...over },
    });
    const base = browserPageKey(snap({}));
    assert.equal(browserPageKey(snap({ requests: [{ id: 'r1' }] })), base);
    for (const over of [{ clients: [{ id: 'c1' }] }, { error: 'Занято' }, { enabled: false }])
      assert.notEqual(browserPageKey(snap(over)), base, JSON.stringify(over));
  });

  test('each browser row: on for ours, what stands in the way said', () => {
    const cases = [
      [firefox(), { on: false, canToggle: true, notes: 0 }],
      [firefox({ state: 'ours' }), { on: true, canToggle: true, notes: 0 }],
      [
        firefox({ state: 'outdated', points: '/opt/old/tainik-browser-host' }),
        { on: true, canToggle: true, notes: 1, says: '/opt/old/tainik-browser-host' },
      ],
      [
        firefox({ state: 'foreign', points: '/usr/bin/keepassxc-proxy' }),
        { on: false, canToggle: true, notes: 1, says: '/usr/bin/keepassxc-proxy' },
      ],
      [
        firefox({ present: false, sandbox: 'flatpak' }),
        { on: false, canToggle: false, notes: 1, says: 'Flatpak' },
      ],
      [firefox({ sandbox: 'snap' }), { on: false, canToggle: true, notes: 1, says: 'Snap' }],
    ];
    for (const [m, want] of cases) {
      const row = manifestRow(m);
      const label = JSON.stringify(m);
      assert.equal(row.on, want.on, label);
      assert.equal(row.canToggle, want.canToggle, label);
      assert.equal(row.notes.length, want.notes, label);
      if (want.says) assert.match(row.notes[0], new RegExp(want.says), label);
    }
  });

  test('a foreign manifest is replaced only when the user agrees', async () => {
    const m = firefox({ state: 'foreign', points: '/usr/bin/keepassxc-proxy' });
    for (const agree of [false, true]) {
      const bridge = fakeBridge();
      const asked = [];
      const done = await setManifest(bridge, m, true, async (q) => {
        asked.push(q);
        return agree;
      });
      assert.equal(done, agree);
      assert.equal(asked.length, 1);
      assert.match(asked[0].text, /keepassxc-proxy/);
      assert.deepEqual(
        bridge.calls,
        agree ? [{ method: 'browser.install', args: { id: 'firefox', replace: true } }] : [],
      );
    }
    const bridge = fakeBridge();
    await setManifest(bridge, firefox(), true, () => assert.fail('nothing to ask'));
    await setManifest(bridge, firefox({ state: 'ours' }), false, () =>
      assert.fail('nothing to ask'),
    );
    assert.deepEqual(bridge.calls, [
      { method: 'browser.install', args: { id: 'firefox', replace: false } },
      { method: 'browser.remove', args: { id: 'firefox' } },
    ]);
  });

  test('the main switch installs where nothing or an old one of ours is, and removes only ours', async () => {
    const found = [
      firefox(),
      { ...firefox({ id: 'chromium', state: 'foreign', points: '/x' }) },
      { ...firefox({ id: 'brave', present: false, sandbox: 'flatpak' }) },
      { ...firefox({ id: 'vivaldi', state: 'outdated' }) },
      { ...firefox({ id: 'edge', state: 'ours' }) },
    ];
    let bridge = fakeBridge();
    await switchBrowser(bridge, true, found);
    assert.deepEqual(bridge.calls, [
      { method: 'set', args: { key: 'browser', value: true } },
      { method: 'browser.install', args: { id: 'firefox', replace: false } },
      { method: 'browser.install', args: { id: 'vivaldi', replace: false } },
    ]);
    bridge = fakeBridge();
    await switchBrowser(bridge, false, found);
    assert.deepEqual(bridge.calls, [
      { method: 'set', args: { key: 'browser', value: false } },
      { method: 'browser.remove', args: { id: 'vivaldi' } },
      { method: 'browser.remove', args: { id: 'edge' } },
    ]);
  });

  test('each request is shown once and closed when the app stops asking', () => {
    const a = { id: 'r1', kind: 'associate', client: 'Firefox' };
    const b = { id: 'r2', kind: 'access', site: 'https://mail.ru', item: 'i1' };
    const cases = [
      [[], [a], ['r1'], []],
      [['r1'], [a, b], ['r2'], []],
      [['r1', 'r2'], [b], [], ['r1']],
      [['r2'], [], [], ['r2']],
      [[], [{ kind: 'associate' }, null, a], ['r1'], []],
    ];
    for (const [shown, requests, opened, closed] of cases) {
      const r = reconcileRequests(new Set(shown), requests.filter(Boolean));
      assert.deepEqual(
        r.open.map((x) => x.id),
        opened,
        JSON.stringify(shown),
      );
      assert.deepEqual(r.close, closed, JSON.stringify(shown));
    }
  });

  test('the questions name the site, the login and the browser', async () => {
    const items = [{ id: 'i1', title: 'Почта' }];
    assert.equal(
      accessQuestion({ site: 'https://mail.ru', item: 'i1' }, items),
      'Разрешить сайту https://mail.ru доступ к записи «Почта»?',
    );
    assert.equal(
      accessQuestion({ site: 'a.ru', item: 'gone' }, items),
      'Разрешить сайту a.ru доступ к записи «gone»?',
    );
    assert.equal(suggestedName({ client: '  Firefox ' }), 'Firefox');
    for (const client of [undefined, '', 7]) assert.equal(suggestedName({ client }), 'Браузер');
    const bridge = fakeBridge();
    await answerRequest(bridge, { id: 'r1' }, true, { name: 'Рабочий' });
    await answerRequest(bridge, { id: 'r2' }, false, { remember: true });
    assert.deepEqual(bridge.calls, [
      {
        method: 'browser.answer',
        args: { request: 'r1', allow: true, name: 'Рабочий', remember: false },
      },
      { method: 'browser.answer', args: { request: 'r2', allow: false, name: '', remember: true } },
    ]);
  });

  test('a client says when it was added and last used', () => {
    const added = new Date(2026, 11, 5, 12).getTime();
    const used = new Date(2027, 0, 3, 9).getTime();
    assert.equal(clientLine({ added, used }), 'добавлен 05.12.2026, последний раз 03.01.2027');
    assert.equal(clientLine({ added, used: 0 }), 'добавлен 05.12.2026, ещё не заполнял пароли');
  });
});
