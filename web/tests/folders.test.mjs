import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import {
  allPaths,
  folderTree,
  folderView,
  inFolder,
  nameProblem,
  prefixedTitles,
  visibleNodes,
} from '../js/folders.js';
import { buildIndex, filterIndex } from '../js/filter.js';
import { createFolderActions } from '../js/folder_actions.js';
import { fakeBridge } from './helpers.mjs';

const items = [
  { id: 'a', t: 'login', title: 'GitLab', folder: 'Работа' },
  { id: 'b', t: 'login', title: 'Сервер 1', folder: 'Работа/Серверы' },
  { id: 'c', t: 'login', title: 'Сервер 2', folder: 'Работа/Серверы' },
  { id: 'd', t: 'note', title: 'Старое', folder: 'Работа/Архив', trashed: 5 },
  { id: 'e', t: 'login', title: 'Почта' },
  { id: 'f', t: 'login', title: 'Банк', folder: 'Дом' },
];

describe('the folder tree', () => {
  test('counts items in a folder and below it, empty made folders included', () => {
    const made = ['Дом/Пусто', 'Аптека'];
    const tree = folderTree(items, made);
    const flat = (list) => list.flatMap((n) => [`${n.path}:${n.count}`, ...flat(n.kids)]);
    assert.deepEqual(flat(tree), [
      'Аптека:0',
      'Дом:1',
      'Дом/Пусто:0',
      'Работа:3',
      'Работа/Архив:0',
      'Работа/Серверы:2',
    ]);
    assert.equal(folderTree(items, made), tree, 'built once per list');
    const shown = (expanded) => visibleNodes(tree, new Set(expanded)).map((n) => n.path);
    assert.deepEqual(shown([]), ['Аптека', 'Дом', 'Работа']);
    assert.deepEqual(shown(['Работа']), [
      'Аптека',
      'Дом',
      'Работа',
      'Работа/Архив',
      'Работа/Серверы',
    ]);
    assert.equal(allPaths(tree).length, 6);
  });

  test('a folder view lists its items and those below; a search matches folder names', () => {
    const index = buildIndex(items);
    const ids = (q, view) =>
      filterIndex(index, q, view)
        .map((i) => i.id)
        .sort();
    const cases = [
      ['', folderView('Работа'), ['a', 'b', 'c']],
      ['', folderView('Работа/Серверы'), ['b', 'c']],
      ['', folderView('Раб'), []],
      ['серверы', 'all', ['b', 'c']],
      ['дом', 'all', ['f']],
    ];
    for (const [q, view, want] of cases) assert.deepEqual(ids(q, view), want, `${q}/${view}`);
    assert.equal(inFolder('AB', 'A'), false);
  });

  test('names and title prefixes', () => {
    assert.equal(nameProblem(' '), 'Введите имя папки');
    assert.equal(nameProblem('a/b'), 'Имя папки не может содержать «/»');
    assert.equal(nameProblem('я'.repeat(990), 'x'.repeat(10)), 'Путь папки длиннее 1000 символов');
    assert.equal(nameProblem('Серверы', 'Работа'), '');
    const titled = [
      { title: 'Работа / GitLab' },
      { title: ' / Нет' },
      { title: 'Дом / Есть', folder: 'Дом' },
      { title: 'Просто' },
      { title: 'Пусто / ' },
    ];
    assert.equal(prefixedTitles(titled), 1);
  });
});

describe('folder actions', () => {
  const setup = (replies, answers = {}) => {
    const bridge = fakeBridge(replies);
    const ui = { kind: 'all', expanded: new Set(), marked: new Set(['x']) };
    const toasts = [];
    const actions = createFolderActions({
      bridge,
      ui,
      toast: (t, tone) => toasts.push(tone === 'error' ? `error: ${t}` : t),
      ask: async () => answers.name ?? null,
      pick: async () => answers.folder ?? null,
      confirm: async () => answers.ok ?? false,
      changed: () => {},
    });
    return { bridge, ui, toasts, actions };
  };

  test('rename moves the view and the open branches along', async () => {
    const { bridge, ui, actions } = setup({ 'folder.rename': 2 }, { name: 'Офис' });
    ui.kind = folderView('Работа/Серверы');
    ui.expanded = new Set(['Работа', 'Дом']);
    assert.equal(await actions.rename('Работа'), 2);
    assert.deepEqual(bridge.calls, [
      { method: 'folder.rename', args: { from: 'Работа', to: 'Офис' } },
    ]);
    assert.equal(ui.kind, folderView('Офис/Серверы'));
    assert.deepEqual([...ui.expanded].sort(), ['Дом', 'Офис']);
  });

  test('delete asks first, and moving reports where to', async () => {
    const declined = setup({ 'folder.delete': 3 }, { ok: false });
    assert.equal(await declined.actions.remove('Работа', 3), null);
    assert.deepEqual(declined.bridge.calls, []);

    const { bridge, ui, toasts, actions } = setup(
      { 'folder.delete': 3, 'item.move': 2 },
      { ok: true, folder: 'Дом' },
    );
    ui.kind = folderView('Работа/Серверы');
    assert.equal(await actions.remove('Работа', 3), 3);
    assert.equal(ui.kind, 'all', 'the deleted folder is no longer shown');
    assert.equal(await actions.moveAsked([{ id: 'a' }, { id: 'b' }], ['Дом']), 2);
    assert.deepEqual(bridge.calls.at(-1), {
      method: 'item.move',
      args: { ids: ['a', 'b'], folder: 'Дом' },
    });
    assert.equal(ui.marked.size, 0);
    assert.deepEqual(toasts, ['В корзину: 3', 'Перемещено в «Дом»: 2']);
  });

  test('a refusal is shown, not thrown', async () => {
    const { toasts, actions } = setup(
      { 'folder.create': new Error('В пути папки есть пустое имя') },
      { name: 'x' },
    );
    assert.equal(await actions.create('Работа'), null);
    assert.deepEqual(toasts, ['error: В пути папки есть пустое имя']);
  });
});
