import { errorText } from './bridge.js';
import { plural } from './i18n.js';
import { folderView, inFolder, joinPath, leafName, parentOf, viewFolder } from './folders.js';

// What the page does with folders. Each change is one bridge call, written once on the native
// side, and comes back as the next snapshot. `ask(options)` asks for a name ({title, value, ok,
// check} → the name or null), `pick(options)` for a folder ({title, paths} → a path, '' for the
// top, or null), `confirm` a yes/no question; `changed` redraws after the view state changed.
export function createFolderActions({ bridge, ui, toast, ask, pick, confirm, changed }) {
  const fail = (e) => {
    toast(errorText(e), 'error');
    return null;
  };

  async function create(parent = '') {
    const name = await ask({ title: 'Новая папка', ok: 'Создать', parent });
    if (name === null) return null;
    const path = joinPath(parent, name);
    return bridge
      .call('folder.create', { path })
      .then(() => {
        if (parent) ui.expanded.add(parent);
        changed();
        return path;
      })
      .catch(fail);
  }

  async function rename(path) {
    const parent = parentOf(path);
    const name = await ask({
      title: 'Переименовать папку',
      ok: 'Переименовать',
      value: leafName(path),
      parent,
    });
    if (name === null) return null;
    const to = joinPath(parent, name);
    if (to === path) return 0;
    return bridge
      .call('folder.rename', { from: path, to })
      .then((n) => {
        // The view and the open branches follow the folder to its new name.
        const open = viewFolder(ui.kind);
        if (open !== null && inFolder(open, path))
          ui.kind = folderView(to + open.slice(path.length));
        for (const p of [...ui.expanded]) {
          if (!inFolder(p, path)) continue;
          ui.expanded.delete(p);
          ui.expanded.add(to + p.slice(path.length));
        }
        changed();
        return n;
      })
      .catch(fail);
  }

  // Its items go to the trash, where they can be brought back from.
  async function remove(path, count) {
    const ok = await confirm({
      title: 'Удалить папку?',
      text: count
        ? `«${leafName(path)}» и ${count} ${plural(count, 'запись', 'записи', 'записей')} в ней и во вложенных папках будут перемещены в корзину.`
        : `Пустая папка «${leafName(path)}» будет удалена.`,
      ok: 'Удалить',
    });
    if (!ok) return null;
    return bridge
      .call('folder.delete', { path })
      .then((n) => {
        const open = viewFolder(ui.kind);
        if (open !== null && inFolder(open, path)) ui.kind = 'all';
        changed();
        toast(n ? `В корзину: ${n}` : 'Папка удалена');
        return n;
      })
      .catch(fail);
  }

  function move(items, folder) {
    const ids = items.map((i) => i.id);
    if (!ids.length) return Promise.resolve(0);
    return bridge
      .call('item.move', { ids, folder })
      .then((n) => {
        ui.marked = new Set();
        changed();
        toast(folder ? `Перемещено в «${leafName(folder)}»: ${n}` : `Перемещено из папок: ${n}`);
        return n;
      })
      .catch(fail);
  }

  async function moveAsked(items, paths) {
    const folder = await pick({ title: 'Переместить в…', paths });
    if (folder === null) return null;
    return move(items, folder);
  }

  function fromTitles() {
    return bridge
      .call('folder.fromtitles')
      .then((n) => {
        changed();
        toast(`Разложено по папкам: ${n}`);
        return n;
      })
      .catch(fail);
  }

  return { create, rename, remove, move, moveAsked, fromTitles };
}
