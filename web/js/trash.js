import { errorText } from './bridge.js';
import { itemTitle } from './filter.js';
import { plural } from './i18n.js';

// What the page does with the trash and the star. "Удалить" is never final at once: the item
// goes to the trash, and the toast offers to take that back; only the trash deletes for good,
// after asking. Everything goes through the bridge and comes back as the next snapshot.
//
// `confirm` asks a yes/no question (confirmDialog's shape); `toast(text, tone, action)` shows a
// note with an optional {label, run} button; `changed` redraws after the view state changed.
//
// An undo toast stays only while its items can come back: deleting any of them for good takes
// it away, and an undo the native side cannot do (the item went for good meanwhile, on another
// device say) says so instead of claiming it was done. `toast` may return {close()}.
export function createTrashActions({ bridge, ui, toast, confirm, changed }) {
  const idsOf = (items) => items.map((i) => i.id);
  const fail = (e) => toast(errorText(e), 'error');
  // The open undo toasts, each with the ids it would bring back.
  const undos = new Set();
  function dropUndos(gone) {
    for (const u of undos) {
      if (u.ids.some((id) => gone.includes(id))) {
        undos.delete(u);
        if (u.note && typeof u.note.close === 'function') u.note.close();
      }
    }
  }
  // Items that left the view they were chosen in are no longer chosen.
  function forget(ids) {
    if (ids.includes(ui.selected)) ui.selected = null;
    for (const id of ids) ui.marked.delete(id);
    changed();
  }

  function restore(items) {
    const ids = idsOf(items);
    if (!ids.length) return Promise.resolve(0);
    return bridge
      .call('item.restore', { ids })
      .then((reply) => {
        forget(ids);
        dropUndos(ids);
        // The count is what really came back; an older native side answered nothing.
        const n = Number.isInteger(reply) ? Math.min(reply, ids.length) : ids.length;
        if (n === ids.length) toast(n === 1 ? 'Запись восстановлена' : `Восстановлено: ${n}`);
        else if (n === 0)
          toast(
            ids.length === 1
              ? 'Не удалось восстановить: запись уже удалена навсегда'
              : 'Не удалось восстановить: записи уже удалены навсегда',
            'error',
          );
        else toast(`Восстановлено: ${n} из ${ids.length}; остальные уже удалены навсегда`, 'error');
        return n;
      })
      .catch(fail);
  }

  function trash(items) {
    const ids = idsOf(items);
    if (!ids.length) return Promise.resolve(0);
    return bridge
      .call('item.trash', { ids })
      .then((n) => {
        forget(ids);
        const text =
          ids.length === 1
            ? 'Запись перемещена в корзину'
            : `${ids.length} ${plural(ids.length, 'запись перемещена', 'записи перемещены', 'записей перемещено')} в корзину`;
        const undo = { ids, note: null };
        undos.add(undo);
        undo.note = toast(text, 'info', {
          label: 'Отменить',
          run: () => {
            undos.delete(undo);
            return restore(items);
          },
          gone: () => undos.delete(undo),
        });
        return n;
      })
      .catch(fail);
  }

  async function deleteForGood(ids, question) {
    if (!ids.length || !(await confirm(question))) return false;
    return bridge
      .call('item.delete', { ids })
      .then(() => {
        forget(ids);
        dropUndos(ids);
        toast(ids.length === 1 ? 'Запись удалена навсегда' : `Удалено навсегда: ${ids.length}`);
        return true;
      })
      .catch((e) => {
        fail(e);
        return false;
      });
  }

  return {
    trash,
    restore,
    purge(items) {
      const one = items.length === 1;
      return deleteForGood(idsOf(items), {
        title: 'Удалить навсегда?',
        text: one
          ? `«${itemTitle(items[0])}» будет удалена без возможности восстановления.`
          : `${items.length} ${plural(items.length, 'запись будет удалена', 'записи будут удалены', 'записей будет удалено')} без возможности восстановления.`,
        ok: 'Удалить навсегда',
      });
    },
    empty(trashed) {
      return deleteForGood(idsOf(trashed), {
        title: 'Очистить корзину?',
        text: `Все записи в корзине (${trashed.length}) будут удалены без возможности восстановления.`,
        ok: 'Очистить корзину',
      });
    },
    // The star is the page's own key: the item is saved with it set or removed. What the
    // native side keeps for itself is left out; it would ignore it anyway.
    toggleFav(item) {
      const next = { ...item };
      for (const k of ['coll', 'updated', 'history']) delete next[k];
      if (item.fav === true) delete next.fav;
      else next.fav = true;
      return bridge.call('item.save', { item: next }).catch(fail);
    },
  };
}

// Marks for acting on several items at once: a Ctrl-click adds or removes one (the item open
// until then joins, so Ctrl-clicking a second item marks both); a Shift-click marks the run
// from the last item clicked; a plain click leaves marking. `shown` is the list as shown.
export function markClick({ marked, anchor }, shown, id, { ctrl = false, shift = false } = {}) {
  if (shift && anchor !== null && anchor !== undefined) {
    const from = shown.findIndex((i) => i.id === anchor);
    const to = shown.findIndex((i) => i.id === id);
    if (from >= 0 && to >= 0) {
      const [lo, hi] = from < to ? [from, to] : [to, from];
      return { marked: new Set(shown.slice(lo, hi + 1).map((i) => i.id)), anchor };
    }
  }
  if (ctrl || shift) {
    const next = new Set(marked);
    if (
      !next.size &&
      anchor !== null &&
      anchor !== undefined &&
      anchor !== id &&
      shown.some((i) => i.id === anchor)
    )
      next.add(anchor);
    if (next.has(id)) next.delete(id);
    else next.add(id);
    return { marked: next, anchor: id };
  }
  return { marked: new Set(), anchor: id };
}

// The chosen order of the list is the page's own preference, kept in its local storage (it
// says nothing about the items).
const SORT_KEY = 'tainik.sort';
export function loadSort(storage, allowed) {
  try {
    const v = storage && storage.getItem(SORT_KEY);
    return allowed.includes(v) ? v : 'title';
  } catch {
    return 'title';
  }
}
export function saveSort(storage, sort) {
  try {
    if (storage) storage.setItem(SORT_KEY, sort);
  } catch {
    /* a page without storage keeps it until it closes */
  }
}
