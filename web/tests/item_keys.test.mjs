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
