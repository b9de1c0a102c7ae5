import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { buildIndex, filterIndex } from '../js/filter.js';
import { customFields } from '../js/views/item_extras.js';

describe('custom fields', () => {
  const items = [
    {
      id: 'a',
      t: 'login',
      title: 'Банк',
      fields: [
        { name: 'Кодовое слово', value: 'ёжик', hidden: true },
        { name: 'Отделение', value: 'Тверская', hidden: false },
      ],
    },
    { id: 'b', t: 'note', title: 'Чужое', fields: 'not a list' },
  ];

  test('a search matches field names and visible values, never hidden ones', () => {
    const index = buildIndex(items);
    const ids = (q) => filterIndex(index, q, 'all').map((i) => i.id);
    const cases = [
      ['кодовое', ['a']],
      ['тверская', ['a']],
      ['ежик', []],
      ['not a list', []],
    ];
    for (const [q, want] of cases) assert.deepEqual(ids(q), want, q);
  });

  test('what another device wrote is read leniently', () => {
    assert.deepEqual(
      customFields({
        fields: [{ name: 'PIN', value: 1234, hidden: 'yes' }, null, 'x', { value: 'no name' }],
      }),
      [{ name: 'PIN', value: '', hidden: false }],
    );
    assert.deepEqual(customFields(items[1]), []);
  });
});

describe('several addresses', () => {
  test('url comes first, blanks and non-strings are left out, and they are searched', async () => {
    const { siteAddresses } = await import('../js/items.js');
    const login = {
      id: 'a',
      t: 'login',
      url: '',
      urls: [' https://b.example ', 3, '', 'c.example'],
    };
    assert.deepEqual(siteAddresses(login), ['https://b.example', 'c.example']);
    assert.deepEqual(siteAddresses({ url: 'https://a.example' }), ['https://a.example']);
    const index = buildIndex([login]);
    assert.deepEqual(
      filterIndex(index, 'c.example', 'all').map((i) => i.id),
      ['a'],
    );
  });
});

describe("a login's own code", () => {
  test('puts the login among the codes too, and counts it there', async () => {
    const { countKinds, inView, hasOwnCode } = await import('../js/filter.js');
    const items = [
      { id: 'a', t: 'login', title: 'Почта', otp: 'otpauth://totp/x?secret=JBSWY3DP' },
      { id: 'b', t: 'login', title: 'Банк', otp: ' ' },
      { id: 'c', t: 'totp', title: 'Код' },
      { id: 'd', t: 'note', title: 'Заметка', otp: 'steam://JBSWY3DP' },
    ];
    assert.deepEqual(
      items.filter((i) => inView(i, 'totp')).map((i) => i.id),
      ['a', 'c'],
    );
    assert.equal(inView(items[0], 'login'), true);
    assert.equal(countKinds(items).totp, 2);
    assert.equal(hasOwnCode(items[3]), false, 'only a login keeps a code of its own');
  });

  test('a code item is offered to the login it came in beside', async () => {
    const { loginBeside } = await import('../js/views/item_extras.js');
    const items = [
      { id: 'l1', t: 'login', title: 'GitLab', user: 'ivan' },
      { id: 'l2', t: 'login', title: 'GitLab', user: 'anna' },
      { id: 'l3', t: 'login', title: 'Jira', user: 'ivan', otp: 'steam://JBSWY3DP' },
    ];
    const ctx = { store: { get: () => ({ items }) } };
    const beside = (code) => loginBeside(ctx, { t: 'totp', ...code })?.id ?? null;
    assert.equal(beside({ title: 'GitLab', account: 'anna' }), 'l2');
    assert.equal(beside({ title: 'GitLab', account: 'petr' }), null);
    assert.equal(beside({ title: 'Jira', account: 'ivan' }), null, 'it has a code already');
  });
});

describe('attached files', () => {
  test('records are read leniently and sizes written for people', async () => {
    const { attachedFiles, sizeText, readForUpload, TOO_LARGE } =
      await import('../js/views/item_extras.js');
    assert.deepEqual(
      attachedFiles({ files: [{ id: 'f', name: 'a.txt', size: 3 }, { id: 1 }, null] }).map(
        (f) => f.id,
      ),
      ['f'],
    );
    assert.deepEqual(attachedFiles({ files: 'x' }), []);
    assert.deepEqual([0, 1500, 20 * 1024 * 1024].map(sizeText), ['0 Б', '1.5 КБ', '20.0 МБ']);
    await assert.rejects(readForUpload({ name: 'big', size: 20 * 1024 * 1024 + 1 }), {
      message: TOO_LARGE,
    });
  });
});
