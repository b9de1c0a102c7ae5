import { h, icon } from '../dom.js';
import { KIND_SINGULAR } from '../i18n.js';
import { createItemsView } from '../views/items.js';
import { topBar, addButton, vaultFrame } from '../bars.js';
import { KIND_ICONS } from './nav.js';

// The open vault's screen: the top bar with the search and the add menu, the navigation and the
// content beside it. Built anew each time the vault opens.
export function buildVault(app) {
  const { doc, ui, ctx } = app;
  const search = h('input', {
    class: 'search',
    type: 'search',
    placeholder: 'Поиск',
    'aria-label': 'Поиск по названию, имени пользователя, адресу, заметкам и полям',
    spellcheck: 'false',
    autocomplete: 'off',
    value: ui.query,
  });
  search.addEventListener('input', () => {
    const started = !ui.query && search.value;
    ui.query = search.value;
    // A search looks through everything, not just the category chosen last.
    if (started && ui.kind !== 'all') ui.kind = 'all';
    ui.section = 'items';
    app.render();
  });
  search.addEventListener('keydown', (e) => {
    if (e.key === 'Escape' && search.value) {
      e.preventDefault();
      search.value = '';
      ui.query = '';
      app.vault.items.update();
    }
    if (e.key === 'ArrowDown' || e.key === 'Enter') {
      e.preventDefault();
      app.vault.items.moveFromSearch();
    }
  });
  const addMenu = h(
    'div',
    { class: 'menu', role: 'menu', hidden: true },
    ['login', 'note', 'totp', 'passkey'].map((k) =>
      h(
        'button',
        {
          class: 'menu-item',
          type: 'button',
          role: 'menuitem',
          onclick: () => {
            showAddMenu(false);
            ctx.newItem(k);
          },
        },
        icon(KIND_ICONS[k]),
        KIND_SINGULAR[k],
      ),
    ),
  );
  const addBtn = addButton('Добавить', {
    'aria-haspopup': 'menu',
    'aria-expanded': 'false',
    title: 'Добавить (Ctrl+N)',
  });
  const showAddMenu = (on) => {
    addMenu.hidden = !on;
    addBtn.setAttribute('aria-expanded', String(on));
  };
  addBtn.addEventListener('click', (e) => {
    e.stopPropagation();
    showAddMenu(addMenu.hidden);
    if (!addMenu.hidden) addMenu.querySelector('button').focus();
  });
  addMenu.addEventListener('keydown', (e) => {
    const btns = [...addMenu.querySelectorAll('button')];
    const i = btns.indexOf(doc.activeElement);
    if (e.key === 'ArrowDown') {
      e.preventDefault();
      btns[(i + 1) % btns.length].focus();
    }
    if (e.key === 'ArrowUp') {
      e.preventDefault();
      btns[(i - 1 + btns.length) % btns.length].focus();
    }
    if (e.key === 'Escape') {
      e.preventDefault();
      showAddMenu(false);
      addBtn.focus();
    }
  });
  // Dropped with the vault's screen: a listener left behind would keep the locked vault's
  // items reachable.
  const lifetime = new AbortController();
  doc.addEventListener('click', () => showAddMenu(false), { signal: lifetime.signal });
  const lockBtn = h(
    'button',
    {
      class: 'icon-btn',
      type: 'button',
      title: 'Заблокировать (Ctrl+L)',
      'aria-label': 'Заблокировать',
      onclick: () => ctx.lock(),
    },
    icon('lock'),
  );

  const top = topBar({ search, add: [addBtn, addMenu], end: lockBtn });

  const nav = h('nav', { class: 'nav', 'aria-label': 'Разделы' });
  const main = h('main', { class: 'content' });
  const items = createItemsView(ctx);
  const shell = vaultFrame({}, top, nav, main);
  return {
    shell,
    nav,
    main,
    items,
    search,
    dispose: () => {
      lifetime.abort();
      items.dispose();
    },
  };
}
