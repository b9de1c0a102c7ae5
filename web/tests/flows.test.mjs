import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { fakeBridge, fakeClock, flush } from './helpers.mjs';
import { createBridge, nativeBridge, haptic } from '../js/bridge.js';
import { createCodeTicker, secondsLeft, refreshDelay, groupCode } from '../js/totp.js';
import { createCopyHint, copySensitive } from '../js/hint.js';
import { createToucher } from '../js/touch.js';
import { createSettings, createChromeSync } from '../js/settings.js';
import {
  importCsv,
  exportCsv,
  exportCsvChecked,
  exportSavedText,
  exportFileName,
  importedText,
  importSummary,
  importReport,
  rowLines,
  importFile,
  isWholeFile,
  base64Of,
} from '../js/csv.js';
import {
  backupPasswordProblem,
  makeBackup,
  restoreBackup,
  restoredText,
  backupFileName,
} from '../js/backup.js';
import {
  createAccount,
  syncStatus,
  agoText,
  joinPhase,
  lockReason,
  notRemembered,
  signedOutByService,
} from '../js/account.js';
import { createIconCache } from '../js/icons.js';
import { addFromLink, addFromQr, saveItem } from '../js/items.js';
import { generate } from '../js/gen.js';
import { createStore } from '../js/store.js';

describe('bridge', () => {
  test('posts {method, args} and resolves with the reply, null for nothing', async () => {
    const posted = [];
    const b = createBridge((m) => {
      posted.push(m);
      return m.method === 'gen' ? 'pw' : undefined;
    });
    assert.equal(await b.call('gen', { length: 8 }), 'pw');
    assert.equal(await b.call('touch'), null);
    assert.deepEqual(posted, [
      { method: 'gen', args: { length: 8 } },
      { method: 'touch', args: {} },
    ]);
  });

  test('native refusals reach the page as errors with the Russian text', async () => {
    for (const fail of [
      Promise.reject(new Error('Неверный мастер-пароль')),
      Promise.reject('Неверный мастер-пароль'),
    ]) {
      fail.catch(() => {});
      await assert.rejects(createBridge(() => fail).call('vault.unlock'), {
        message: 'Неверный мастер-пароль',
      });
    }
  });

  test('without the native handler the call rejects instead of throwing', async () => {
    await assert.rejects(nativeBridge({}).call('state'), { message: 'Нет связи с приложением' });
    const win = {
      webkit: {
        messageHandlers: {
          vault: { postMessage: async (m) => JSON.stringify({ asked: m.method }) },
        },
      },
    };
    assert.deepEqual(await nativeBridge(win).call('state'), { asked: 'state' });
    const bad = { webkit: { messageHandlers: { vault: { postMessage: async () => '{' } } } };
    await assert.rejects(nativeBridge(bad).call('state'));
  });

  test('haptic only when the native side injected it', () => {
    let n = 0;
    haptic({});
    haptic({
      __haptic: () => {
        n += 1;
      },
    });
    assert.equal(n, 1);
  });
});

test('store notifies subscribers with normalised snapshots', () => {
  const s = createStore();
  const seen = [];
  s.subscribe((snap, prev) => seen.push([snap.locked, prev && prev.locked]));
  assert.equal(s.ready(), false);
  s.set({ hasVault: true, locked: true });
  s.set({ hasVault: true, locked: false, items: [{ id: 1 }] });
  assert.deepEqual(seen, [
    [true, null],
    [false, true],
  ]);
  assert.equal(s.get().items.length, 1);
});

describe('one-time code countdown', () => {
  test('math', () => {
    const rec = { remaining: 7, period: 30 };
    assert.equal(secondsLeft(rec, 0, 0), 7);
    assert.equal(secondsLeft(rec, 0, 1), 7);
    assert.equal(secondsLeft(rec, 0, 1000), 6);
    assert.equal(secondsLeft(rec, 0, 6500), 1);
    assert.equal(secondsLeft(rec, 0, 9000), 0);
    assert.equal(refreshDelay([{ remaining: 7 }, { remaining: 3 }], 0, 1000), 2050);
    assert.equal(refreshDelay([{ remaining: 0 }], 0, 0), 500);
    assert.equal(refreshDelay([], 0, 0), null);
    assert.deepEqual(['123456', '12345678', '1234567'].map(groupCode), [
      '123 456',
      '1234 5678',
      '1234567',
    ]);
  });

  test('counts down each second and asks again when a period ends', async () => {
    const clock = fakeClock(0);
    let round = 0;
    const bridge = fakeBridge({
      'totp.codes': () => {
        round += 1;
        return [{ id: 'a', code: round === 1 ? '111111' : '222222', remaining: 3, period: 30 }];
      },
    });
    const seen = [];
    const ticker = createCodeTicker({
      bridge,
      clock,
      onUpdate: (m) => seen.push(`${m.get('a').code}:${m.get('a').left}`),
    });
    await ticker.start();
    assert.deepEqual(seen, ['111111:3']);
    clock.advance(2000);
    assert.deepEqual(seen, ['111111:3', '111111:2', '111111:1']);
    clock.advance(1100); // period over: a refresh is due at 3050 ms
    await flush();
    assert.equal(bridge.methods().filter((m) => m === 'totp.codes').length, 2);
    assert.equal(seen.at(-1), '222222:3');
    ticker.stop();
    const before = seen.length;
    clock.advance(10000);
    await flush();
    assert.equal(seen.length, before, 'no updates after stop');
    assert.equal(clock.pending(), 0);
  });
});

describe('copied hint', () => {
  test('counts down from the clear setting and disappears', () => {
    const clock = fakeClock();
    const texts = [];
    const hint = createCopyHint({ clock, onChange: (t) => texts.push(t) });
    hint.show(3);
    clock.advance(3000);
    assert.deepEqual(texts, [
      'Скопировано, очистится через 3 с',
      'Скопировано, очистится через 2 с',
      'Скопировано, очистится через 1 с',
      null,
    ]);
  });

  test('no clearing promise when clear is off, and a new copy restarts the count', () => {
    for (const clear of [0, -5]) {
      const clock = fakeClock();
      const texts = [];
      const hint = createCopyHint({ clock, onChange: (t) => texts.push(t) });
      hint.show(clear);
      clock.advance(5000);
      assert.deepEqual(texts, ['Скопировано', null], String(clear));
    }
    const clock = fakeClock();
    const texts = [];
    const hint = createCopyHint({ clock, onChange: (t) => texts.push(t) });
    hint.show(30);
    clock.advance(5000);
    hint.show(30);
    assert.equal(texts.at(-1), 'Скопировано, очистится через 30 с');
    assert.equal(clock.pending(), 1);
  });

  test('copy goes through the native side as sensitive', async () => {
    const bridge = fakeBridge();
    const shown = [];
    await copySensitive(bridge, 'secret', 20, { show: (n) => shown.push(n) });
    assert.deepEqual(bridge.calls, [{ method: 'copy', args: { text: 'secret', sensitive: true } }]);
    assert.deepEqual(shown, [20]);
  });
});

test('activity touch is throttled to one per interval', () => {
  const clock = fakeClock(0);
  const bridge = fakeBridge();
  const poke = createToucher({ bridge, clock, interval: 10000 });
  const sent = [];
  for (const at of [0, 100, 9999, 10000, 15000, 20001]) {
    clock.advance(at - clock.now());
    sent.push(poke());
  }
  assert.deepEqual(sent, [true, false, false, true, false, true]);
  assert.deepEqual(bridge.methods(), ['touch', 'touch', 'touch']);
});

describe('settings', () => {
  test('each control sends the matching set call', async () => {
    const bridge = fakeBridge();
    const s = createSettings(bridge);
    await s.autolock('15');
    await s.autolock(0);
    await s.clear(90);
    await s.theme('dark');
    await s.theme('weird');
    await s.accent('#D6455D');
    await s.accent('red');
    await s.icons(false);
    assert.deepEqual(
      bridge.calls.map((c) => c.args),
      [
        { key: 'autolock', value: 15 },
        { key: 'autolock', value: 0 },
        { key: 'clear', value: 90 },
        { key: 'theme', value: 'dark' },
        { key: 'theme', value: 'system' },
        { key: 'accent', value: '#d6455d' },
        { key: 'accent', value: '#4f6bed' },
        { key: 'icons', value: false },
      ],
    );
    assert.ok(bridge.methods().every((m) => m === 'set'));
  });

  test('closing the window is one of three choices; anything else asks for the default', async () => {
    const bridge = fakeBridge();
    const s = createSettings(bridge);
    for (const v of ['tray', 'lock', 'quit', 'hide', undefined]) await s.close(v);
    assert.deepEqual(
      bridge.calls.map((c) => c.args.value),
      ['tray', 'lock', 'quit', null, null],
    );
    assert.ok(bridge.calls.every((c) => c.method === 'set' && c.args.key === 'close'));
  });

  test('window chrome hears about darkness only when it changes', () => {
    const bridge = fakeBridge();
    const sync = createChromeSync(bridge);
    [true, true, false, false, true].forEach((d) => sync(d));
    assert.deepEqual(
      bridge.calls.map((c) => c.args.dark),
      [true, false, true],
    );
    assert.ok(bridge.methods().every((m) => m === 'theme'));
  });
});

describe('CSV', () => {
  test('import sends the text and reports what came in and what did not', async () => {
    const reply = {
      imported: 3,
      logins: 2,
      notes: 1,
      codes: 1,
      duplicates: 4,
      skipped: [{ row: 5, reason: 'пустая заметка' }],
      warnings: [{ row: 7, reason: 'одноразовый код не распознан, он сохранён в заметках' }],
    };
    const bridge = fakeBridge({ 'csv.import': reply });
    const r = await importCsv(bridge, 'name,url\nx,y');
    assert.deepEqual(bridge.calls, [{ method: 'csv.import', args: { text: 'name,url\nx,y' } }]);
    assert.equal(r.count, 3);
    assert.equal(
      r.message,
      'Импортировано: 2 логина, 1 заметка, 1 одноразовый код. Уже были в хранилище: 4. Пропущено строк: 1',
    );
    assert.deepEqual(rowLines(r.report.skipped), ['Строка 5: пустая заметка']);
    assert.deepEqual(rowLines(r.report.warnings), [
      'Строка 7: одноразовый код не распознан, он сохранён в заметках',
    ]);
  });

  test('import summaries, and the bare count an older native side answers with', () => {
    const table = [
      [1, 'Импортирован: 1 логин'],
      [5, 'Импортировано: 5 логинов'],
      [0, 'Ничего нового не импортировано'],
      [
        { logins: 0, notes: 0, codes: 0, duplicates: 2, skipped: [], warnings: [] },
        'Ничего нового не импортировано. Уже были в хранилище: 2',
      ],
      [{ notes: 21, skipped: 'junk' }, 'Импортирован: 21 заметка'],
    ];
    for (const [reply, text] of table)
      assert.equal(importSummary(importReport(reply)), text, JSON.stringify(reply));
    assert.equal(importedText(1), 'Импортирован 1 логин');
  });

  test('a database or a JSON file goes whole to import.file, with its password', async () => {
    const kdbx = new Uint8Array([0x03, 0xd9, 0xa2, 0x9a, 0x67, 0xfb, 0x4b, 0xb5, 0x01]);
    const text = (t) => new TextEncoder().encode(t);
    for (const [bytes, whole] of [
      [kdbx, true],
      [text('  {"format": "tainik-backup"}'), true],
      [text('name,password\nx,y'), false],
      [new Uint8Array(), false],
    ])
      assert.equal(isWholeFile(bytes), whole, String(bytes));
    assert.equal(base64Of(text('Тайник')), Buffer.from('Тайник').toString('base64'));

    const bridge = fakeBridge({
      'import.file': { format: 'kdbx', logins: 2, notes: 1, files: 3, folders: 1 },
    });
    const r = await importFile(bridge, kdbx, 'db.kdbx', 'пароль');
    assert.deepEqual(bridge.calls, [
      {
        method: 'import.file',
        args: { data: base64Of(kdbx), name: 'db.kdbx', password: 'пароль' },
      },
    ]);
    assert.equal(r.count, 3);
    assert.equal(r.message, 'Импортировано: 2 логина, 1 заметка. Вложений: 3');
    const backup = fakeBridge({ 'import.file': { format: 'backup', added: 4, same: 1 } });
    assert.equal(
      (await importFile(backup, text('{}'), 'x.backup', '')).message,
      'Добавлено записей из копии: 4',
    );
    assert.deepEqual(backup.calls[0].args, { data: base64Of(text('{}')), name: 'x.backup' });
    const keyed = fakeBridge({ 'import.file': { format: 'kdbx' } });
    await importFile(keyed, kdbx, 'db.kdbx', '', text('key'));
    assert.deepEqual(keyed.calls[0].args, {
      data: base64Of(kdbx),
      name: 'db.kdbx',
      keyfile: base64Of(text('key')),
    });
  });

  test('import of nothing does not reach the native side; native errors pass through', async () => {
    const bridge = fakeBridge({ 'csv.import': new Error('Хранилище закрыто') });
    await assert.rejects(importCsv(bridge, '  '), /CSV/);
    assert.equal(bridge.calls.length, 0);
    await assert.rejects(importCsv(bridge, 'a'), { message: 'Хранилище закрыто' });
    // The missing column is explained in Russian terms, the engine's text kept at the front.
    const noColumn = fakeBridge({ 'csv.import': new Error('Не нашёл колонку password') });
    await assert.rejects(
      importCsv(noColumn, 'name,url\nx,y'),
      (e) =>
        e.message.startsWith('Не нашёл колонку password — колонку с паролями.') &&
        e.message.includes('password (пароль, обязательна)'),
    );
  });

  test('backup passwords are checked before the native side is asked', () => {
    const table = [
      ['', '', 'Введите пароль резервной копии'],
      ['short', 'short', 'Пароль резервной копии должен быть не короче 8 символов'],
      ['длинный пароль', 'длинный парол', 'Пароли не совпадают'],
      ['длинный пароль', 'длинный пароль', ''],
    ];
    for (const [a, b, problem] of table) assert.equal(backupPasswordProblem(a, b), problem);
  });

  test('backup and restore go through the bridge; refusals pass through', async () => {
    const bridge = fakeBridge({
      'backup.export': '{"format":"tainik-backup"}',
      'backup.import': { added: 3, copies: 1, same: 2, unknown: 1 },
    });
    assert.equal(await makeBackup(bridge, 'длинный пароль'), '{"format":"tainik-backup"}');
    const r = await restoreBackup(bridge, '{"format":"tainik-backup"}', 'длинный пароль');
    assert.deepEqual(bridge.calls, [
      { method: 'backup.export', args: { password: 'длинный пароль' } },
      {
        method: 'backup.import',
        args: { text: '{"format":"tainik-backup"}', password: 'длинный пароль' },
      },
    ]);
    assert.equal(
      r.message,
      'Восстановлено 3 записи, из них 1 изменённая позже копии добавлена рядом с текущими. Уже были в хранилище: 2. Пропущено записей неизвестного типа: 1',
    );
    assert.equal(
      restoredText({ added: 0, copies: 0, same: 5, unknown: 0 }),
      'Новых записей в копии нет. Уже были в хранилище: 5',
    );
    await assert.rejects(restoreBackup(bridge, '', 'x'), {
      message: 'Выберите файл резервной копии',
    });
    const wrong = fakeBridge({ 'backup.import': new Error('Неверный пароль резервной копии') });
    await assert.rejects(restoreBackup(wrong, '{}', 'не тот пароль'), {
      message: 'Неверный пароль резервной копии',
    });
    assert.equal(backupFileName(new Date(2026, 0, 5)), 'tainik-backup-2026-01-05.json');
  });

  test('export returns the text and names the file by date', async () => {
    const bridge = fakeBridge({ 'csv.export': 'title\n"x"' });
    assert.equal(await exportCsv(bridge), 'title\n"x"');
    assert.deepEqual(bridge.methods(), ['csv.export']);
    assert.equal(exportFileName(new Date(2026, 0, 5)), 'tainik-2026-01-05.csv');
  });

  test('the export asks for the master password first, and only a right one brings the text', async () => {
    const cases = [
      ['', 'Введите мастер-пароль', []],
      ['wrong', 'Неверный мастер-пароль', ['vault.check']],
      ['right', 'title\n"x"', ['vault.check', 'csv.export']],
      ['locked', 'Хранилище закрыто', ['vault.check']],
    ];
    for (const [password, want, methods] of cases) {
      const bridge = fakeBridge({
        'vault.check': (a) => {
          if (a.password === 'locked') throw new Error('Хранилище закрыто');
          return a.password === 'right';
        },
        'csv.export': 'title\n"x"',
      });
      const got = await exportCsvChecked(bridge, password).catch((e) => e.message);
      assert.equal(got, want, password);
      assert.deepEqual(bridge.methods(), methods, password);
    }
    assert.match(
      exportSavedText('a.csv', '/home/u/a.csv'),
      /^Файл сохранён: \/home\/u\/a\.csv\. В нём все пароли открытым текстом/,
    );
    assert.match(exportSavedText('a.csv', ''), /^Файл сохранён: a\.csv\./);
  });
});

describe('account states the page explains', () => {
  const relocked = 'Мастер-пароль изменён на другом устройстве: введите новый';
  const snap = (o) => ({
    hasVault: false,
    signedIn: true,
    remembered: true,
    ...o,
    sync: { state: 'idle', error: '', last: 0, ...(o.sync || {}) },
  });

  test('joining from the first screen: progress until the vault arrives, then what came of it', () => {
    const cases = [
      // [snapshot, since (the sync time when the page asked), phase]
      [snap({ signedIn: false }), 0, 'none'],
      [snap({ hasVault: true }), 0, 'none'],
      [snap({ sync: { state: 'idle', last: 0 } }), 0, 'arriving'], // signed in, the run not begun
      [snap({ sync: { state: 'syncing', last: 0 } }), 0, 'arriving'],
      [snap({ sync: { state: 'syncing', last: 500 } }), undefined, 'arriving'],
      [snap({ sync: { state: 'idle', last: 900 } }), 0, 'empty'], // a run ended, no vault came
      [snap({ sync: { state: 'idle', last: 900 } }), 900, 'arriving'], // asked again, waiting
      [snap({ sync: { state: 'error', error: 'Нет связи с сервером' } }), 0, 'error'],
      [snap({ sync: { state: 'idle', last: 900 } }), undefined, 'signed-in'], // wiped while signed in
    ];
    for (const [s, since, want] of cases)
      assert.equal(joinPhase(s, since), want, JSON.stringify([s, since]));
  });

  test('the lock screen names only the relock as its reason', () => {
    assert.equal(lockReason(snap({ hasVault: true, sync: { error: relocked } })), relocked);
    assert.equal(
      lockReason(snap({ hasVault: true, sync: { state: 'error', error: 'Нет связи с сервером' } })),
      '',
    );
    assert.equal(lockReason(snap({ hasVault: true })), '');
  });

  test('a sign-in the keyring did not keep is pointed out only while signed in', () => {
    assert.equal(notRemembered(snap({ remembered: false })), true);
    assert.equal(notRemembered(snap({ remembered: true })), false);
    assert.equal(notRemembered(snap({ signedIn: false, remembered: false })), false);
    assert.equal(
      notRemembered(snap({ remembered: undefined })),
      false,
      'older snapshots have no such member',
    );
  });
});

describe('account', () => {
  test('each form calls its method with trimmed fields', async () => {
    const bridge = fakeBridge();
    const a = createAccount(bridge);
    await a.login({ login: ' ivan ', password: ' pw ' });
    await a.register({ login: 'ivan', password: 'pw', invite: ' KEY ' });
    await a.code({ code: ' 123 456 ' });
    await a.signout();
    await a.syncNow();
    assert.deepEqual(bridge.calls, [
      { method: 'account.login', args: { login: 'ivan', password: ' pw ' } },
      { method: 'account.register', args: { login: 'ivan', password: 'pw', invite: 'KEY' } },
      { method: 'account.code', args: { code: '123 456' } },
      { method: 'account.signout', args: {} },
      { method: 'sync.now', args: {} },
    ]);
  });

  test('empty fields are caught before the bridge; server refusals pass through', async () => {
    const bridge = fakeBridge({ 'account.login': new Error('Сервер не настроен в этой сборке') });
    const a = createAccount(bridge);
    await assert.rejects(a.login({ login: '', password: 'x' }), { message: 'Введите логин' });
    await assert.rejects(a.code({ code: ' ' }), { message: 'Введите код' });
    assert.equal(bridge.calls.length, 0);
    await assert.rejects(a.login({ login: 'a', password: 'b' }), {
      message: 'Сервер не настроен в этой сборке',
    });
  });

  test('sync status text', () => {
    const now = 10_000_000;
    const snap = (signedIn, state, error = '', last = 0) => ({
      signedIn,
      sync: { state, error, last },
    });
    const cases = [
      [snap(false, 'off'), 'off', 'Только на этом компьютере'],
      [snap(false, 'off', 'Нет связи с сервером'), 'off', 'Только на этом компьютере'],
      // The service refused the token and the engine signed out: the user must hear of it.
      [snap(false, 'off', 'Нужно войти заново'), 'error', 'Нужно войти заново'],
      [snap(true, 'syncing'), 'busy', 'Синхронизация…'],
      [snap(true, 'error', 'Нет сети'), 'error', 'Ошибка синхронизации: Нет сети'],
      [snap(true, 'idle', '', now - 5 * 60000), 'ok', 'Синхронизировано: 5 минут назад'],
      [
        snap(true, 'idle', 'Мастер-пароль изменён на другом устройстве'),
        'warn',
        'Мастер-пароль изменён на другом устройстве',
      ],
    ];
    for (const [s, tone, text] of cases) assert.deepEqual(syncStatus(s, now), { tone, text });
    assert.equal(agoText(0, now), 'ещё не было');
    assert.equal(signedOutByService(snap(false, 'off', 'Нужно войти заново')), true);
    assert.equal(signedOutByService(snap(true, 'error', 'Нужно войти заново')), false);
    assert.equal(agoText(now - 2 * 3600000, now), '2 часа назад');
  });
});

test('site icons are fetched once per domain and non-data replies become placeholders', async () => {
  const bridge = fakeBridge({
    'favicon.get': ({ domain }) =>
      domain === 'a.ru'
        ? 'data:image/png;base64,AA'
        : domain === 'b.ru'
          ? 'http://evil/x.png'
          : null,
  });
  const icons = createIconCache(bridge);
  const got = await Promise.all(['a.ru', 'a.ru', 'b.ru', 'c.ru', 'a.ru'].map((d) => icons.get(d)));
  assert.deepEqual(got, [
    'data:image/png;base64,AA',
    'data:image/png;base64,AA',
    null,
    null,
    'data:image/png;base64,AA',
  ]);
  assert.deepEqual(
    bridge.calls.map((c) => c.args.domain),
    ['a.ru', 'b.ru', 'c.ru'],
  );
  assert.equal(icons.peek('a.ru'), 'data:image/png;base64,AA');
  assert.equal(icons.peek('zzz'), undefined);
  assert.equal(await icons.get(''), null);

  const few = createIconCache(bridge, 2);
  for (const d of ['a.ru', 'b.ru', 'a.ru', 'c.ru']) await few.get(d);
  assert.equal(few.peek('b.ru'), undefined, 'the least recently asked goes first');
  assert.equal(few.peek('a.ru'), 'data:image/png;base64,AA');
});

describe('items', () => {
  test('one-time code from a link: parse, then save the returned item', async () => {
    const parsed = { t: 'totp', issuer: 'X', secret: 'JBSWY3DP' };
    const bridge = fakeBridge({ 'totp.parse': parsed, 'item.save': 'id1' });
    assert.equal(await addFromLink(bridge, ' otpauth://totp/X?secret=JBSWY3DP '), 'id1');
    assert.deepEqual(bridge.calls, [
      { method: 'totp.parse', args: { uri: 'otpauth://totp/X?secret=JBSWY3DP' } },
      { method: 'item.save', args: { item: parsed } },
    ]);
  });

  test('QR image: cancel does nothing, a found link goes through parse', async () => {
    const cancelled = fakeBridge({ 'qr.image': null });
    assert.equal(await addFromQr(cancelled), null);
    assert.deepEqual(cancelled.methods(), ['qr.image']);
    const found = fakeBridge({
      'qr.image': 'otpauth://totp/A?secret=AA',
      'totp.parse': { t: 'totp' },
      'item.save': 'z',
    });
    assert.equal(await addFromQr(found), 'z');
    assert.deepEqual(found.methods(), ['qr.image', 'totp.parse', 'item.save']);
    const bad = fakeBridge({
      'qr.image': 'hello',
      'totp.parse': new Error('Это не ссылка otpauth://totp'),
    });
    await assert.rejects(addFromQr(bad), { message: 'Это не ссылка otpauth://totp' });
    assert.deepEqual(bad.methods(), ['qr.image', 'totp.parse']);
  });

  test('an invalid item is refused before the bridge', async () => {
    const bridge = fakeBridge();
    await assert.rejects(saveItem(bridge, { t: 'totp', secret: '' }), {
      message: 'Укажите секрет',
    });
    assert.equal(bridge.calls.length, 0);
  });
});

test('generator sends normalised options', async () => {
  const bridge = fakeBridge({ gen: 'x' });
  await generate(bridge, { length: 300, symbols: false });
  assert.deepEqual(bridge.calls[0], {
    method: 'gen',
    args: { length: 128, lower: true, upper: true, digits: true, symbols: false, ambiguous: false },
  });
});
