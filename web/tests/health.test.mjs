import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { fakeBridge, fakeClock, flush } from './helpers.mjs';
import { createStrengthCheck, strengthText } from '../js/strength.js';
import {
  createHealthWatch,
  healthCounts,
  healthLabel,
  healthRows,
  sameLogins,
  ageText,
} from '../js/health.js';

describe('strength hint', () => {
  test('asks the native estimator and shows only the latest answer', async () => {
    const waiting = [];
    const bridge = fakeBridge({
      'password.strength': (a) => new Promise((r) => waiting.push([a.password, r])),
    });
    const shown = [];
    const check = createStrengthCheck(bridge, (r) => shown.push(r && r.text));
    const first = check('p');
    const second = check('pa55-Word-Long');
    // The slow answer for the older value arrives last and is dropped.
    waiting[1][1]({ score: 3, bits: 61.2, text: 'высокая' });
    await second;
    waiting[0][1]({ score: 0, bits: 2, text: 'очень низкая' });
    await first;
    assert.deepEqual(shown, ['высокая']);
    assert.deepEqual(
      bridge.calls.map((c) => c.args),
      [{ password: 'p' }, { password: 'pa55-Word-Long' }],
    );
  });

  test('an empty field asks nothing and clears the hint; a failure shows none', async () => {
    const bridge = fakeBridge({ 'password.strength': new Error('unknown method') });
    const shown = [];
    const check = createStrengthCheck(bridge, (r) => shown.push(r));
    await check('');
    await check(undefined);
    assert.equal(bridge.calls.length, 0);
    await check('x');
    assert.deepEqual(shown, [null, null, null]);
    assert.equal(strengthText(null), '');
    assert.equal(strengthText({ score: 1, text: 'низкая' }), 'Надёжность: низкая');
  });
});

const DAY = 86400000;
const NOW = Date.UTC(2027, 0, 15);
const items = [
  { id: 'm', t: 'login', title: 'Mail', user: 'bob', updated: 5 },
  { id: 'g', t: 'login', title: 'Game', updated: 6 },
  { id: 's', t: 'login', title: 'Shop', updated: 7 },
  { id: 'n', t: 'note', title: 'Note', updated: 8 },
];
// The list with its first two logins in each other's place.
const swapLogins = (list) => [list[1], list[0], ...list.slice(2)];
const report = {
  logins: 3,
  weak: [
    { id: 'm', score: 0, bits: 1 },
    { id: 'gone', score: 0, bits: 2 },
  ],
  reused: [
    ['m', 'g'],
    ['s', 'gone'],
  ],
  old: [
    { id: 's', changed: NOW - 800 * DAY },
    { id: 'g', changed: NOW - 400 * DAY },
  ],
};

describe('health check', () => {
  test('counts each flagged login once, reused by logins', () => {
    assert.deepEqual(healthCounts(report), { weak: 2, reused: 4, groups: 2, old: 2, total: 4 });
    assert.deepEqual(healthCounts(null), { weak: 0, reused: 0, groups: 0, old: 0, total: 0 });
    assert.equal(
      healthLabel(healthCounts(report)),
      'Проверка паролей: слабых 2, повторяющихся 4, старых 2',
    );
    assert.equal(
      healthLabel(healthCounts({ logins: 1, weak: [], reused: [], old: [] })),
      'Проверка паролей: проблем нет',
    );
  });

  test('rows join the report with the items; what the page does not hold is left out', () => {
    const rows = healthRows(report, items, NOW);
    assert.deepEqual(
      rows.weak.map((r) => [r.id, r.item.title, r.score]),
      [['m', 'Mail', 0]],
    );
    assert.deepEqual(
      rows.reused.map((g) => g.map((r) => r.id)),
      [['m', 'g']],
      'a group left with one login is no group',
    );
    assert.deepEqual(
      rows.old.map((r) => [r.id, r.age]),
      [
        ['s', 'Не менялся 2 года'],
        ['g', 'Не менялся 1 год'],
      ],
    );
    assert.equal(ageText(NOW - 5 * 365 * DAY, NOW), 'Не менялся 5 лет');
    assert.equal(ageText(NOW - 364 * DAY, NOW), 'Не менялся 364 дня');
  });

  test('the logins are the same unless a login version, the trash or the logins themselves change', () => {
    const note = { id: 'n2', t: 'note', title: 'x', updated: 1 };
    const cases = [
      ['copies of the same items', items.map((i) => ({ ...i })), true],
      ['a note edited', items.map((i) => (i.t === 'note' ? { ...i, updated: 99 } : i)), true],
      ['a note added', [...items, note], true],
      ['a login edited', items.map((i) => (i.id === 'g' ? { ...i, updated: 60 } : i)), false],
      ['a login trashed', items.map((i) => (i.id === 'g' ? { ...i, trashed: 1 } : i)), false],
      ['a login removed', items.filter((i) => i.id !== 'g'), false],
      ['a login added', [...items, { ...items.find((i) => i.t === 'login'), id: 'new' }], false],
      ['two logins swapped', swapLogins(items), false],
    ];
    for (const [name, other, same] of cases) {
      assert.equal(sameLogins(items, other), same, name);
      assert.equal(sameLogins(other, items), same, `${name}, the other way`);
    }
  });

  test('asks at once, then a moment after the last change of the items, one check at a time', async () => {
    const clock = fakeClock(0);
    const answers = [];
    const bridge = fakeBridge({ 'health.check': () => new Promise((r) => answers.push(r)) });
    const seen = [];
    const watch = createHealthWatch({
      bridge,
      clock,
      delay: 300,
      onReport: (r) => seen.push(r.logins),
    });
    watch.changed(items);
    clock.advance(0);
    assert.equal(bridge.calls.length, 1, 'the first check is not delayed');
    // A tick brings the same items: nothing to ask.
    watch.changed(items.map((i) => ({ ...i })));
    answers[0]({ logins: 1, weak: [], reused: [], old: [] });
    await flush();
    assert.deepEqual(seen, [1]);
    assert.equal(watch.report().logins, 1);

    // Three edits in a row: one check, 300 ms after the last.
    for (const u of [10, 11, 12]) {
      watch.changed(items.map((i) => ({ ...i, updated: u })));
      clock.advance(100);
    }
    assert.equal(bridge.calls.length, 1);
    clock.advance(200);
    assert.equal(bridge.calls.length, 2);
    // A change while that check runs asks once more when it ends, not sooner.
    watch.changed(items.map((i) => ({ ...i, updated: 13 })));
    clock.advance(300);
    assert.equal(bridge.calls.length, 2);
    answers[1]({ logins: 2, weak: [], reused: [], old: [] });
    await flush();
    await flush();
    assert.equal(bridge.calls.length, 3);
    answers[2]({ logins: 3, weak: [], reused: [], old: [] });
    await flush();
    assert.deepEqual(seen, [1, 2, 3]);
  });

  test('after stop (the vault locked) nothing is asked and late answers are dropped', async () => {
    const clock = fakeClock(0);
    let answer;
    const bridge = fakeBridge({
      'health.check': () =>
        new Promise((r) => {
          answer = r;
        }),
    });
    const seen = [];
    const watch = createHealthWatch({ bridge, clock, onReport: (r) => seen.push(r) });
    watch.changed(items);
    clock.advance(0);
    watch.stop();
    answer({ logins: 9, weak: [], reused: [], old: [] });
    await flush();
    watch.changed(items.map((i) => ({ ...i, updated: 1 })));
    clock.advance(1000);
    assert.deepEqual(seen, []);
    assert.equal(watch.report(), null);
    assert.equal(bridge.calls.length, 1);
    assert.equal(clock.pending(), 0);
  });

  test('a refused check (locked meanwhile) leaves the last report', async () => {
    const clock = fakeClock(0);
    const bridge = fakeBridge({ 'health.check': new Error('Хранилище закрыто') });
    const watch = createHealthWatch({ bridge, clock, onReport: () => assert.fail('no report') });
    watch.changed(items);
    clock.advance(0);
    await flush();
    assert.equal(watch.report(), null);
  });
});
