import { h, icon, fill } from '../dom.js';
import { VirtualList } from '../vlist.js';
import {
  createIndexer,
  createSearch,
  firstRows,
  itemTitle,
  inView,
  isTrashed,
  SORTS,
  countKinds,
  hasOwnCode,
} from '../filter.js';
import { subtitle, codeProblemText } from '../items.js';
import { itemMenuEntries, runItemAction } from '../item_menu.js';
import { VIEW_LABELS, KIND_SINGULAR, itemsCount, trashLeftText } from '../i18n.js';
import { markClick, saveSort } from '../trash.js';
import { renderDetail } from './detail.js';
import { avatar, codeBadge, paintCode } from './badges.js';
import { allPaths, folderTree, leafName, prefixedTitles, viewFolder } from '../folders.js';
import { DRAG_TYPE } from '../app/folder_nav.js';
import { startsSearch } from '../keys.js';

export const ROW_HEIGHT = 56;
// How long one slice of a search may hold the page: well inside a frame, so typing in a list of
// a hundred thousand items stays fluid while the matches further down are still being found.
// The rest of a keystroke (the rows drawn, the counts) takes another 6-9 ms there, so a slice
// of 8 ms let a keystroke run past the 16.7 ms of one frame.
const SLICE_MS = 5;

export function createItemsView(ctx) {
  const title = h('h2', { class: 'pane-title' });
  const count = h('span', { class: 'muted count' });
  const tools = h('div', { class: 'pane-tools' });
  const scroller = h('div', {
    class: 'vlist',
    role: 'listbox',
    tabindex: '0',
    'aria-label': 'Записи',
  });
  const empty = h('div', { class: 'empty' });
  const detail = h('section', { class: 'detail-pane', 'aria-label': 'Запись' });
  const offer = h('div', { class: 'offer', role: 'note', hidden: true });
  const listPane = h(
    'section',
    { class: 'list-pane' },
    h('div', { class: 'pane-head' }, h('div', { class: 'pane-heading' }, title, count), tools),
    offer,
    scroller,
    empty,
  );
  const el = h('div', { class: 'items-view' }, listPane, detail);

  let index = [];
  let shown = [];
  let indexedFrom = null;
  let detailKey = null;
  const indexer = createIndexer();

  const list = new VirtualList(scroller, { rowHeight: ROW_HEIGHT, render: (item) => row(item) });

  // One menu at a time, gone with a click elsewhere, Escape, a scroll or the window's blur.
  let closeItemMenu = () => {};
  function showItemMenu(item, x, y) {
    closeItemMenu();
    const entries = itemMenuEntries(item, { hasCode: ctx.codes.has(item.id) });
    const menu = h(
      'div',
      { class: 'menu item-menu', role: 'menu', 'aria-label': 'Действия с записью' },
      entries.map((en) =>
        h('button', {
          class: 'menu-item',
          type: 'button',
          role: 'menuitem',
          text: en.label,
          'data-action': en.key,
          onclick: (e) => {
            e.stopPropagation();
            closeItemMenu();
            runItemAction(en.key, item, ctx);
          },
        }),
      ),
    );
    const doc = el.ownerDocument;
    const win = doc.defaultView;
    const events = ['pointerdown', 'keydown', 'wheel', 'blur'];
    const dismiss = (e) => {
      if (e.type === 'keydown' && e.key !== 'Escape') return;
      // Caught on the way down, an element's blur would count too: only the window's does.
      if (e.type === 'blur' && e.target !== win) return;
      if (e.type === 'pointerdown' && menu.contains(e.target)) return;
      closeItemMenu();
    };
    closeItemMenu = () => {
      menu.remove();
      for (const t of events) win.removeEventListener(t, dismiss, true);
      closeItemMenu = () => {};
    };
    for (const t of events) win.addEventListener(t, dismiss, true);
    doc.body.appendChild(menu);
    // Inside the window, however near its edge the click was.
    const w = menu.offsetWidth;
    const hgt = menu.offsetHeight;
    menu.style.setProperty('--x', `${Math.max(4, Math.min(x, win.innerWidth - w - 4))}px`);
    menu.style.setProperty('--y', `${Math.max(4, Math.min(y, win.innerHeight - hgt - 4))}px`);
    const first = menu.querySelector('button');
    if (first) first.focus();
  }

  function row(item) {
    const marked = ctx.ui.marked.has(item.id);
    const selected = item.id === ctx.ui.selected || marked;
    // What the row always shows (a code, the star of a favourite) and, over its text, the buttons
    // it shows only while pointed at or chosen.
    const right = h('span', { class: 'row-actions' });
    // Out of the accessibility tree: an option holds no controls of its own, and each of these
    // has its key on the list (Ctrl+C, Ctrl+B, Ctrl+T) and its entry in the item's menu.
    const tools = h('span', { class: 'row-tools', 'aria-hidden': 'true' });
    const trashed = isTrashed(item);
    if (trashed) {
      tools.appendChild(rowTool('Восстановить', 'restore', () => ctx.restore([item])));
    } else if (item.t === 'totp') {
      right.appendChild(codeBadge(ctx, item, { brief: true }));
      if (!codeProblemText(item))
        tools.appendChild(
          copyBtn('Скопировать код', () => {
            const c = ctx.codes.get(item.id);
            return c ? c.code : '';
          }),
        );
    } else if (item.t === 'login') {
      if (hasOwnCode(item)) {
        right.appendChild(codeBadge(ctx, item.id));
        tools.appendChild(
          copyBtn('Скопировать код', () => {
            const c = ctx.codes.get(item.id);
            return c ? c.code : '';
          }),
        );
      }
      if (item.user)
        tools.appendChild(copyBtn('Скопировать имя пользователя', () => item.user, 'user'));
      if (item.pass) tools.appendChild(copyBtn('Скопировать пароль', () => item.pass, 'key'));
    }
    if (!trashed) {
      if (item.fav)
        right.appendChild(h('span', { class: 'row-star', 'aria-hidden': 'true' }, icon('star')));
      const on = item.fav === true;
      const star = rowTool(
        on ? 'Убрать из избранного' : 'В избранное',
        on ? 'star-on' : 'star',
        () => ctx.toggleFav(item),
      );
      star.classList.add('star-btn');
      star.classList.toggle('is-on', on);
      tools.appendChild(star);
    }
    const r = h(
      'div',
      {
        class: `row${selected ? ' is-selected' : ''}${marked ? ' is-marked' : ''}`,
        role: 'option',
        id: `row-${item.id}`,
        'aria-selected': selected ? 'true' : 'false',
        draggable: trashed ? null : 'true',
        onclick: (e) => click(item, e),
        // The item's own menu, in place of the web view's.
        oncontextmenu: (e) => {
          e.preventDefault();
          showItemMenu(item, e.clientX, e.clientY);
        },
        // A marked row takes every marked item along; any other row itself.
        ondragstart: (e) => {
          const ids = ctx.ui.marked.has(item.id) ? [...ctx.ui.marked] : [item.id];
          e.dataTransfer.setData(DRAG_TYPE, JSON.stringify(ids));
          e.dataTransfer.effectAllowed = 'move';
        },
      },
      avatar(ctx, item),
      h(
        'span',
        { class: 'row-text' },
        h('span', { class: 'row-title', text: itemTitle(item) }),
        h('span', {
          class: 'row-sub',
          text: trashed ? trashLeftText(item.trashed, Date.now()) : subtitle(item),
        }),
      ),
      right,
      tools,
    );
    return r;
  }

  // A plain click opens the item; Ctrl or Shift marks items for the bar's actions.
  function click(item, e) {
    const ctrl = e.ctrlKey || e.metaKey;
    if (!ctrl && !e.shiftKey) {
      if (ctx.ui.marked.size) {
        ctx.ui.marked = new Set();
        renderTools();
      }
      ctx.ui.anchor = item.id;
      ctx.select(item.id);
      return;
    }
    const next = markClick(ctx.ui, shown, item.id, { ctrl, shift: e.shiftKey });
    ctx.ui.marked = next.marked;
    ctx.ui.anchor = next.anchor;
    renderTools();
    list.draw();
  }

  const markedItems = () => shown.filter((i) => ctx.ui.marked.has(i.id));
  const folderPaths = () => {
    const snap = ctx.store.get();
    return allPaths(folderTree(snap.items, snap.folders));
  };
  const moveMarked = (items = markedItems()) => ctx.folders.moveAsked(items, folderPaths());

  // Titles an earlier import made as "Группа / Название": offered once to become folders.
  const OFFER_KEY = 'tainik.folders.offered';
  function showOffer() {
    const store = storage();
    const wanted =
      !ctx.ui.query &&
      ctx.ui.kind === 'all' &&
      !(store && store.getItem(OFFER_KEY)) &&
      prefixedTitles(ctx.store.get().items) > 0;
    if (offer.hidden === !wanted) return;
    offer.hidden = !wanted;
    if (!wanted) return offer.replaceChildren();
    const done = () => {
      if (store) store.setItem(OFFER_KEY, '1');
      offer.hidden = true;
    };
    fill(
      offer,
      h('span', {
        text: 'Названия вида «Группа / Запись» остались от импорта. Разложить их по папкам?',
      }),
      h('button', {
        class: 'btn btn-small btn-primary',
        type: 'button',
        text: 'Разложить',
        onclick: () => {
          done();
          ctx.folders.fromTitles();
        },
      }),
      h('button', {
        class: 'btn btn-small btn-ghost',
        type: 'button',
        text: 'Не нужно',
        onclick: done,
      }),
    );
  }

  // A row's tool: for the pointer only (see the row's tools), so no control of its own.
  function rowTool(label, ic, run) {
    return h(
      'span',
      {
        class: 'icon-btn',
        title: label,
        onclick: (e) => {
          e.stopPropagation();
          run();
        },
      },
      icon(ic),
    );
  }

  function copyBtn(label, get, ic = 'copy') {
    return rowTool(label, ic, () => ctx.copy(get()));
  }

  // A list seen for the first time (the vault just opened, or changed elsewhere) shows its first
  // screen from firstRows and is indexed in full once that screen is painted; anything that needs
  // the whole order before then (a search, a key press) indexes it on the spot.
  let indexTimer = 0;
  let disposed = false;
  function indexLater() {
    if (indexTimer) return;
    indexTimer = requestAnimationFrame(() =>
      setTimeout(() => {
        indexTimer = 0;
        if (!disposed && (indexedFrom !== ctx.store.get().items || indexedSort !== ctx.ui.sort))
          refilter();
      }, 0),
    );
  }

  function firstScreen(items) {
    const rows = Math.ceil(list.viewportHeight() / ROW_HEIGHT) + 8;
    const top = firstRows(items, ctx.ui.kind, rows, ctx.ui.sort);
    const kept = new Set(top);
    const rest = items.filter((i) => !kept.has(i) && inView(i, ctx.ui.kind));
    return top.concat(rest);
  }

  // The search under way: its first slice runs at once, the others in later tasks.
  let search = null;
  let searchTimer = 0;
  function stopSearch() {
    if (searchTimer) clearTimeout(searchTimer);
    searchTimer = 0;
  }
  function searchOn() {
    searchTimer = 0;
    if (disposed || !search) return;
    if (!search.step(performance.now() + SLICE_MS)) searchTimer = setTimeout(searchOn, 0);
    show();
  }
  // Whatever needs every match (a key that moves through the list) finishes the search first.
  function settle() {
    if (!search || search.done) return;
    stopSearch();
    search.step();
    show();
  }

  let indexedSort = null;
  function refilter({ now = true } = {}) {
    const items = ctx.store.get().items;
    const sort = ctx.ui.sort;
    const fresh = items !== indexedFrom || sort !== indexedSort;
    stopSearch();
    search = null;
    if (fresh && !now && !ctx.ui.query && !indexer.cheap(items, sort)) {
      shown = firstScreen(items);
      indexLater();
    } else {
      if (fresh) {
        index = indexer(items, sort);
        indexedFrom = items;
        indexedSort = sort;
      }
      // A search looks through every view but the trash.
      search = createSearch(index, ctx.ui.query, ctx.ui.query ? 'all' : ctx.ui.kind);
      if (!search.step(performance.now() + SLICE_MS)) searchTimer = setTimeout(searchOn, 0);
      shown = search.items;
    }
    list.setItems([]);
    show();
  }

  function show() {
    const folder = viewFolder(ctx.ui.kind);
    title.textContent = ctx.ui.query
      ? 'Поиск'
      : folder !== null
        ? leafName(folder)
        : VIEW_LABELS[ctx.ui.kind];
    title.title = folder ?? '';
    showOffer();
    count.textContent = itemsCount(shown.length);
    if (search && !search.done) {
      // Partway: rows are only added below those shown, which stay as they are.
      scroller.hidden = false;
      empty.hidden = true;
      list.grow(shown);
      return;
    }
    // A search hides what does not match, an open item included.
    if (
      ctx.ui.query &&
      ctx.ui.selected &&
      !ctx.ui.editing &&
      !shown.some((i) => i.id === ctx.ui.selected)
    )
      ctx.ui.selected = null;
    const sel = shown.findIndex((i) => i.id === ctx.ui.selected);
    scroller.setAttribute('aria-activedescendant', sel >= 0 ? `row-${ctx.ui.selected}` : '');
    scroller.hidden = !shown.length;
    // Nothing to choose on the left: the detail says nothing about choosing.
    el.classList.toggle('is-empty', !shown.length);
    if (!shown.length) {
      empty.hidden = false;
      // Drawn anew with each state: the keyboard stays on its button.
      const hadFocus = empty.contains(el.ownerDocument.activeElement);
      const kind = ctx.ui.kind;
      const text = ctx.ui.query
        ? 'Ничего не нашлось'
        : kind === 'trash'
          ? 'Корзина пуста'
          : kind === 'fav'
            ? 'Отметьте записи звёздочкой — они появятся здесь'
            : folder !== null
              ? 'В этой папке пока пусто'
              : 'Здесь пока пусто';
      fill(
        empty,
        h('p', { text }),
        ctx.ui.query || kind === 'trash' || kind === 'fav'
          ? null
          : h('button', {
              class: 'btn btn-primary',
              type: 'button',
              text: 'Добавить запись',
              onclick: () => ctx.newItem(KIND_SINGULAR[kind] ? kind : 'login'),
            }),
      );
      if (hadFocus) empty.querySelector('button')?.focus();
    } else empty.hidden = true;
    list.grow(shown);
    if (pendingReveal && shown.some((i) => i.id === pendingReveal)) revealChosen();
  }

  // An item just saved reaches the list with the next state: it is brought into view then.
  let pendingReveal = null;
  function revealChosen() {
    pendingReveal = null;
    const i = shown.findIndex((it) => it.id === ctx.ui.selected);
    if (i >= 0) list.reveal(i);
    else pendingReveal = ctx.ui.selected;
    // In a narrow window the list has made way for the detail, which takes the keyboard then.
    if (listPane.offsetParent === null) ctx.focusDetail();
    else focusList();
  }
  // The list when it has rows; else what the empty list offers (adding the first item).
  function focusList() {
    if (!scroller.hidden) return scroller.focus();
    const b = empty.querySelector('button');
    if (b) b.focus();
  }

  // The tools are built again only when what they offer changed: snapshots arrive every few
  // seconds, and a rebuilt drop-down would close under the user's pointer.
  let toolsKey = null;
  function renderTools() {
    const kind = ctx.ui.kind;
    const marks = ctx.ui.marked.size;
    const trashCount = kind === 'trash' ? countKinds(ctx.store.get().items).trash : 0;
    const key = `${kind}:${marks}:${trashCount > 0}:${ctx.ui.sort}`;
    const folder = viewFolder(kind);
    if (key === toolsKey) return;
    toolsKey = key;
    tools.replaceChildren();
    if (marks) {
      const inTrash = kind === 'trash';
      tools.append(
        h(
          'div',
          { class: 'mark-bar', role: 'toolbar', 'aria-label': 'Выбранные записи' },
          h('span', { class: 'muted', text: `Выбрано: ${marks}` }),
          inTrash
            ? h(
                'button',
                {
                  class: 'btn btn-small',
                  type: 'button',
                  onclick: () => ctx.restore(markedItems()),
                },
                icon('restore'),
                'Восстановить',
              )
            : h(
                'button',
                { class: 'btn btn-small', type: 'button', onclick: () => moveMarked() },
                icon('folder'),
                'Переместить в…',
              ),
          h(
            'button',
            {
              class: 'btn btn-small btn-danger-ghost',
              type: 'button',
              onclick: () => (inTrash ? ctx.purge(markedItems()) : ctx.trash(markedItems())),
            },
            icon('trash'),
            inTrash ? 'Удалить навсегда' : 'Удалить',
          ),
          h('button', {
            class: 'btn btn-small btn-ghost',
            type: 'button',
            text: 'Снять выбор',
            onclick: () => {
              ctx.ui.marked = new Set();
              renderTools();
              list.draw();
            },
          }),
        ),
      );
      return;
    }
    if (kind === 'totp') {
      tools.append(
        h(
          'button',
          { class: 'btn btn-small', type: 'button', onclick: () => ctx.addTotpLink() },
          icon('link'),
          'Ссылка',
        ),
        h(
          'button',
          { class: 'btn btn-small', type: 'button', onclick: () => ctx.addTotpQr() },
          icon('qr'),
          'QR-картинка',
        ),
      );
    }
    if (folder !== null) {
      tools.append(
        h(
          'button',
          {
            class: 'btn btn-small',
            type: 'button',
            onclick: () => ctx.folders.create(folder),
          },
          icon('plus'),
          'Новая папка',
        ),
        h('button', {
          class: 'btn btn-small',
          type: 'button',
          text: 'Переименовать',
          onclick: () => ctx.folders.rename(folder),
        }),
        h(
          'button',
          {
            class: 'btn btn-small btn-danger-ghost',
            type: 'button',
            onclick: () => ctx.folders.remove(folder, shown.length),
          },
          icon('trash'),
          'Удалить папку',
        ),
      );
    }
    if (kind === 'trash' && trashCount) {
      tools.append(
        h(
          'button',
          {
            class: 'btn btn-small btn-danger-ghost',
            type: 'button',
            onclick: () => ctx.empty(ctx.store.get().items.filter(isTrashed)),
          },
          icon('trash'),
          'Очистить корзину',
        ),
      );
    }
    const sort = h(
      'select',
      { class: 'input input-small sort', 'aria-label': 'Сортировка', title: 'Сортировка' },
      SORTS.map(([k, label]) =>
        h('option', { value: k, text: label, selected: k === ctx.ui.sort ? true : null }),
      ),
    );
    sort.addEventListener('change', () => {
      ctx.ui.sort = sort.value;
      saveSort(storage(), sort.value);
      toolsKey = null;
      refilter();
    });
    tools.append(sort);
  }
  const storage = () => {
    try {
      return window.localStorage;
    } catch {
      return null;
    }
  };

  function move(delta) {
    if (indexedFrom !== ctx.store.get().items) refilter();
    settle();
    if (!shown.length) return;
    let i = shown.findIndex((it) => it.id === ctx.ui.selected);
    if (delta === -Infinity) i = 0;
    else if (delta === Infinity) i = shown.length - 1;
    else i = i < 0 ? 0 : Math.min(shown.length - 1, Math.max(0, i + delta));
    ctx.select(shown[i].id, { keepFocus: true });
    list.reveal(i);
  }

  const copySelected = (which) => {
    const item = shown.find((it) => it.id === ctx.ui.selected);
    if (!item) return false;
    const c = ctx.codes.get(item.id);
    const text =
      which === 'user'
        ? item.user || item.account
        : item.t === 'totp'
          ? c
            ? c.code
            : ''
          : item.pass || item.notes || item.user;
    if (text) ctx.copy(text);
    return !!text;
  };
  // In the desktop window Ctrl+C belongs to the Edit menu, which runs the web view's copy
  // command; that arrives here as a copy event rather than a key press.
  scroller.addEventListener('copy', (e) => {
    if (copySelected('secret')) e.preventDefault();
  });

  scroller.addEventListener('keydown', (e) => {
    const page = Math.max(1, Math.floor(scroller.clientHeight / ROW_HEIGHT) - 1);
    const keys = {
      ArrowDown: 1,
      ArrowUp: -1,
      PageDown: page,
      PageUp: -page,
      Home: -Infinity,
      End: Infinity,
    };
    if (e.key in keys) {
      e.preventDefault();
      move(keys[e.key]);
      return;
    }
    if (startsSearch(e)) {
      e.preventDefault();
      ctx.startSearch(e.key);
      return;
    }
    const item = shown.find((it) => it.id === ctx.ui.selected) || markedItems()[0];
    if (!item) return;
    if (e.key === 'Enter') {
      e.preventDefault();
      ctx.focusDetail();
    } else if (e.key === 'Delete') {
      e.preventDefault();
      const which = ctx.ui.marked.size ? markedItems() : [item];
      if (isTrashed(item)) ctx.purge(which);
      else ctx.trash(which);
    } else if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === 'c') {
      e.preventDefault();
      copySelected('secret');
    } else if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === 'b') {
      e.preventDefault();
      copySelected('user');
    }
  });

  detail.addEventListener('keydown', (e) => {
    if (e.key === 'Escape' && !ctx.ui.editing && !e.defaultPrevented) {
      e.preventDefault();
      ctx.select(null);
    }
  });

  return {
    el,
    moveFromSearch() {
      settle();
      scroller.focus();
      if (!shown.some((i) => i.id === ctx.ui.selected)) move(0);
    },
    focusList,
    // Brings the chosen item into view with the keyboard on the list, however far down a big
    // vault has it (opened from elsewhere: the health check, the search).
    revealSelected() {
      if (indexedFrom !== ctx.store.get().items || indexedSort !== ctx.ui.sort) refilter();
      settle();
      revealChosen();
    },
    update() {
      renderTools();
      refilter({ now: false });
      el.classList.toggle('has-detail', !!(ctx.ui.selected || ctx.ui.editing));
      const sel = ctx.ui.selected
        ? ctx.store.get().items.find((i) => i.id === ctx.ui.selected)
        : undefined;
      const ed = ctx.ui.editing;
      // Re-rendering an open form would throw away what the user is typing, so the detail is
      // rebuilt only when what it shows has really changed.
      const key = ed
        ? `edit:${ed.seq}`
        : `view:${ctx.ui.selected}:${sel ? sel.updated : ''}:${ctx.store.get().settings.icons}:${!!sel}:${ctx.store.get().items.length === 0}`;
      if (key !== detailKey) {
        detailKey = key;
        renderDetail(detail, ctx);
      }
    },
    redrawDetail() {
      detailKey = null;
    },
    dispose() {
      disposed = true;
      closeItemMenu();
      stopSearch();
      search = null;
      list.dispose();
      shown = [];
      index = [];
      indexedFrom = null;
      indexedSort = null;
    },
    refilter,
    repaint() {
      list.draw();
    },
    paintCodes() {
      for (const node of el.querySelectorAll('[data-code]'))
        paintCode(node, ctx.codes.get(node.dataset.code));
    },
  };
}
