// Folders are paths in the items themselves ("Работа/Серверы" under `folder`); the sidebar's
// tree is made from them and from the empty folders the user made (the snapshot's `folders`).
// Everything here is pure, so the tree of ten thousand items is built once per snapshot.

export const MAX_FOLDER_CHARS = 1000;

// The view of a folder in `ui.kind`: a prefix no kind or view name has.
export const FOLDER_VIEW = 'folder:';
export const folderView = (path) => FOLDER_VIEW + path;
export const viewFolder = (view) =>
  typeof view === 'string' && view.startsWith(FOLDER_VIEW) ? view.slice(FOLDER_VIEW.length) : null;

export const folderOf = (item) => (typeof item.folder === 'string' ? item.folder : '');

// Whether `folder` is `path` or lies below it.
export function inFolder(folder, path) {
  if (!path) return true;
  return folder === path || (folder.startsWith(path) && folder[path.length] === '/');
}

export const leafName = (path) => path.slice(path.lastIndexOf('/') + 1);
export const parentOf = (path) => (path.includes('/') ? path.slice(0, path.lastIndexOf('/')) : '');
export const joinPath = (parent, name) => (parent ? `${parent}/${name}` : name);

// Why a name typed for a folder (one level, no "/") cannot be one, or ''.
export function nameProblem(name, parent = '') {
  const n = String(name ?? '').trim();
  if (!n) return 'Введите имя папки';
  if (n.includes('/')) return 'Имя папки не может содержать «/»';
  if ([...joinPath(parent, n)].length > MAX_FOLDER_CHARS) return 'Путь папки длиннее 1000 символов';
  return '';
}

const collator = new Intl.Collator('ru', { sensitivity: 'base', numeric: true });

// The tree: nodes {path, name, depth, count, kids}, where count is the items not in the trash in
// the folder and below it. Sorted by name at each level.
const trees = new WeakMap();
export function folderTree(items, made = []) {
  const known = trees.get(items);
  if (known && known.made === made) return known.tree;
  const nodes = new Map();
  const node = (path) => {
    let n = nodes.get(path);
    if (n) return n;
    n = { path, name: leafName(path), depth: path.split('/').length - 1, count: 0, kids: [] };
    nodes.set(path, n);
    if (path.includes('/')) node(parentOf(path)).kids.push(n);
    return n;
  };
  // Counted once per distinct folder: there are far fewer folders than items.
  const direct = new Map();
  for (const it of items) {
    const f = folderOf(it);
    if (!f || it.trashed !== undefined) continue;
    direct.set(f, (direct.get(f) || 0) + 1);
  }
  for (const it of items) {
    const f = folderOf(it);
    if (f && it.trashed !== undefined) node(f);
  }
  for (const [f, n] of direct) {
    node(f);
    for (let p = f; p; p = parentOf(p)) nodes.get(p).count += n;
  }
  for (const p of made) if (typeof p === 'string' && p) node(p);
  const sort = (list) => {
    list.sort((a, b) => collator.compare(a.name, b.name));
    for (const n of list) sort(n.kids);
    return list;
  };
  const tree = sort([...nodes.values()].filter((n) => n.depth === 0));
  trees.set(items, { made, tree });
  return tree;
}

// The nodes a reader sees, in order: the top level and the kids of every expanded node.
export function visibleNodes(tree, expanded) {
  const out = [];
  const walk = (list) => {
    for (const n of list) {
      out.push(n);
      if (n.kids.length && expanded.has(n.path)) walk(n.kids);
    }
  };
  walk(tree);
  return out;
}

// Every folder path in the tree, depth first, for the "Переместить в…" choice.
export function allPaths(tree) {
  const out = [];
  const walk = (list) => {
    for (const n of list) {
      out.push(n.path);
      walk(n.kids);
    }
  };
  walk(tree);
  return out;
}

// Items whose titles an earlier import made as "Группа / Название" and that have no folder: the
// page offers once to turn them into folders (folder.fromtitles).
export function prefixedTitles(items) {
  let n = 0;
  for (const it of items) {
    if (folderOf(it) || typeof it.title !== 'string') continue;
    const at = it.title.indexOf(' / ');
    if (at > 0 && it.title.slice(0, at).trim() && it.title.slice(at + 3).trim()) n += 1;
  }
  return n;
}
