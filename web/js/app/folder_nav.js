import { h, icon } from '../dom.js';
import { folderTree, folderView, parentOf, viewFolder, visibleNodes } from '../folders.js';

// The type under which a row dragged from the list carries its item ids.
export const DRAG_TYPE = 'application/x-tainik-items';

// The folder tree in the sidebar: a tree (role "tree") of the folders with their counts, one
// tab stop for the whole tree, moved with the arrow keys as in a file manager: up and down
// through what is shown, right opens a folder or steps into it, left closes it or steps out,
// Enter shows it. Items dragged from the list can be dropped onto a folder.
export function createFolderNav(app) {
  const { ui } = app;
  const el = h('div', { class: 'nav-group nav-folders' });
  let key = null;
  // The folder that has the tree's tab stop.
  let cursor = null;
  // The folder whose view was shown last: its branch is opened once, when it is chosen, and may
  // be closed again after.
  let lastOpen = null;

  const itemsById = (ids) => {
    const want = new Set(ids);
    return app.store.get().items.filter((i) => want.has(i.id));
  };

  function choose(path) {
    app.leaveEditing(() => {
      ui.section = 'items';
      ui.kind = folderView(path);
      ui.selected = null;
      ui.editing = null;
      ui.marked.clear();
      app.render();
    });
  }

  function toggle(path, open = !ui.expanded.has(path)) {
    if (open) ui.expanded.add(path);
    else ui.expanded.delete(path);
    render(app.store.get(), true);
  }

  function render(snap, force = false) {
    const tree = folderTree(snap.items, snap.folders);
    const open = viewFolder(ui.kind);
    // The branch of the folder on show opens, so that it can be seen where it lies.
    if (open && open !== lastOpen)
      for (let p = parentOf(open); p; p = parentOf(p)) ui.expanded.add(p);
    lastOpen = open;
    const nodes = visibleNodes(tree, ui.expanded);
    if (!nodes.some((n) => n.path === cursor)) cursor = open ?? nodes[0]?.path ?? null;
    const next = JSON.stringify([
      nodes.map((n) => [n.path, n.count, n.kids.length]),
      [...ui.expanded],
      ui.section === 'items' ? ui.kind : '',
      cursor,
    ]);
    if (!force && next === key) return;
    key = next;
    const hadFocus = el.contains(document.activeElement);
    const rows = nodes.map((n) => row(n, open));
    el.replaceChildren(
      h(
        'div',
        { class: 'nav-folders-head' },
        h('span', { class: 'nav-folders-title', text: 'Папки' }),
        h(
          'button',
          {
            class: 'icon-btn',
            type: 'button',
            title: 'Новая папка',
            'aria-label': 'Новая папка',
            onclick: () => app.ctx.folders.create(''),
          },
          icon('plus'),
        ),
      ),
      h('div', { class: 'folder-tree', role: 'tree', 'aria-label': 'Папки' }, rows),
    );
    if (hadFocus) el.querySelector(`[data-path="${CSS.escape(cursor ?? '')}"]`)?.focus();
  }

  function row(n, open) {
    const expanded = n.kids.length ? ui.expanded.has(n.path) : null;
    const on = ui.section === 'items' && open === n.path;
    const r = h(
      'div',
      {
        class: on ? 'nav-item nav-folder is-on' : 'nav-item nav-folder',
        role: 'treeitem',
        'aria-level': String(n.depth + 1),
        'aria-expanded': expanded === null ? null : String(expanded),
        'aria-selected': on ? 'true' : 'false',
        'aria-label': `${n.name}: ${n.count}`,
        tabindex: n.path === cursor ? '0' : '-1',
        title: n.path,
        'data-path': n.path,
        style: `padding-left: ${8 + n.depth * 14}px`,
      },
      n.kids.length
        ? h(
            'span',
            {
              class: expanded ? 'folder-toggle is-open' : 'folder-toggle',
              'aria-hidden': 'true',
              onclick: (e) => {
                e.stopPropagation();
                toggle(n.path);
              },
            },
            icon('chevron'),
          )
        : h('span', { class: 'folder-toggle' }),
      icon('folder'),
      h('span', { class: 'nav-label', text: n.name }),
      h('span', { class: 'nav-count', text: String(n.count) }),
    );
    r.addEventListener('click', () => {
      cursor = n.path;
      choose(n.path);
    });
    r.addEventListener('dragover', (e) => {
      if (!e.dataTransfer || !e.dataTransfer.types.includes(DRAG_TYPE)) return;
      e.preventDefault();
      e.dataTransfer.dropEffect = 'move';
      r.classList.add('is-drop');
    });
    r.addEventListener('dragleave', () => r.classList.remove('is-drop'));
    r.addEventListener('drop', (e) => {
      r.classList.remove('is-drop');
      let ids = [];
      try {
        ids = JSON.parse(e.dataTransfer.getData(DRAG_TYPE));
      } catch {
        return;
      }
      e.preventDefault();
      if (Array.isArray(ids)) app.ctx.folders.move(itemsById(ids), n.path);
    });
    return r;
  }

  el.addEventListener('keydown', (e) => {
    const snap = app.store.get();
    const nodes = visibleNodes(folderTree(snap.items, snap.folders), ui.expanded);
    const at = nodes.findIndex((n) => n.path === cursor);
    if (at < 0 || !e.target.closest('[role="treeitem"]')) return;
    const node = nodes[at];
    const go = (i) => {
      const n = nodes[Math.max(0, Math.min(nodes.length - 1, i))];
      cursor = n.path;
      render(snap, true);
      el.querySelector(`[data-path="${CSS.escape(n.path)}"]`)?.focus();
    };
    const keys = {
      ArrowDown: () => go(at + 1),
      ArrowUp: () => go(at - 1),
      Home: () => go(0),
      End: () => go(nodes.length - 1),
      ArrowRight: () => {
        if (!node.kids.length) return;
        if (!ui.expanded.has(node.path)) toggle(node.path, true);
        else go(at + 1);
      },
      ArrowLeft: () => {
        if (node.kids.length && ui.expanded.has(node.path)) toggle(node.path, false);
        else if (node.depth > 0) go(nodes.findIndex((n) => n.path === parentOf(node.path)));
      },
      Enter: () => choose(node.path),
      ' ': () => choose(node.path),
      F2: () => app.ctx.folders.rename(node.path),
      Delete: () => app.ctx.folders.remove(node.path, node.count),
    };
    if (!keys[e.key]) return;
    e.preventDefault();
    keys[e.key]();
    if (el.contains(document.activeElement) || !cursor) return;
    el.querySelector(`[data-path="${CSS.escape(cursor)}"]`)?.focus();
  });

  return {
    el,
    render,
    reset() {
      key = null;
    },
  };
}
