import { h, icon, field, nextId } from '../dom.js';
import { allPaths, folderOf, folderTree } from '../folders.js';

// What an item holds beyond its kind's own fields, in the detail view and in the editor: its
// folder. Kept apart from detail.js so that each addition stays in one place.

function folderPaths(ctx) {
  const snap = ctx.store.get();
  return allPaths(folderTree(snap.items, snap.folders));
}

// The rows the detail view shows after the kind's own fields.
export function extraRows(ctx, item) {
  const rows = [];
  const folder = folderOf(item);
  if (folder && item.trashed === undefined) {
    rows.push(
      h(
        'div',
        { class: 'vrow' },
        h('span', { class: 'vlabel', text: 'Папка' }),
        h('span', { class: 'vvalue' }, icon('folder'), ` ${folder.split('/').join(' › ')}`),
        h(
          'span',
          { class: 'vbtns' },
          h(
            'button',
            {
              class: 'icon-btn',
              type: 'button',
              title: 'Переместить в…',
              'aria-label': 'Переместить в…',
              onclick: () => ctx.folders.moveAsked([item], folderPaths(ctx)),
            },
            icon('folder'),
          ),
        ),
      ),
    );
  }
  return rows;
}

// The editor's part: `parts` to show, `apply(item)` to put what was typed into the item to save,
// `state()` for telling whether anything changed.
export function extraEditor(ctx, editing, values) {
  const folder = h('input', {
    class: 'input',
    id: nextId(),
    type: 'text',
    value: editing.original ? folderOf(values) : editing.folder || '',
    spellcheck: 'false',
    autocomplete: 'off',
    placeholder: 'Без папки',
    list: nextId('folders'),
  });
  const choices = h(
    'datalist',
    { id: folder.getAttribute('list') },
    folderPaths(ctx).map((p) => h('option', { value: p })),
  );
  const parts = [field('Папка', h('div', {}, folder, choices))];
  return {
    parts,
    apply(item) {
      // What the user typed is tidied as the native side would refuse it otherwise.
      const path = folder.value
        .split('/')
        .map((s) => s.trim())
        .filter(Boolean)
        .join('/');
      if (path) item.folder = path;
      else delete item.folder;
    },
    state: () => [folder.value],
  };
}
