import { h } from '../dom.js';
import { countKinds } from '../filter.js';
import { KIND_LABELS, VIEW_LABELS } from '../i18n.js';
import { syncStatus } from '../account.js';
import { healthCounts, healthLabel } from '../health.js';
import { navButton, navGroup, syncLine } from '../bars.js';
import { createFolderNav } from './folder_nav.js';

export const KIND_ICONS = {
  all: 'all',
  login: 'key',
  note: 'note',
  totp: 'clock',
  passkey: 'passkey',
  fav: 'star',
  trash: 'trash',
};
// Views beside the kinds: starred items and the trash.
const VIEWS = ['fav', 'trash'];
const SECTIONS = [
  ['generator', 'Генератор', 'dice'],
  ['account', 'Аккаунт', 'cloud'],
  ['settings', 'Настройки', 'gear'],
];

// The sidebar of the open vault: the kinds and views with their counts, the sections, the sync
// status. `render(snap)` brings it up to date; `reset()` forgets what it showed, for a new screen.
export function createNav(app) {
  const { doc, ui, leaveEditing } = app;
  const folders = createFolderNav(app);

  // The navigation is rebuilt only when what it shows changed, and keeps the keyboard focus
  // on the same button when it is: snapshots arrive while the user moves through it.
  let navKey = null;
  let navShape = null;
  function render(snap) {
    const vault = app.vault;
    const health = app.health;
    const counts = countKinds(snap.items);
    const st = syncStatus(snap, Date.now());
    const hc = health && health.report() ? healthCounts(health.report()) : null;
    // The folder tree keeps its own account of what it shows.
    folders.render(snap);
    const key = JSON.stringify([counts, ui.section, ui.kind, st, snap.signedIn, hc]);
    if (key === navKey) return;
    navKey = key;
    // Counts and the sync status change with every import, sync and tick: they are changed in
    // place, so that a click under way when a state event arrives still lands on its button
    // (a button replaced between the press and the release gets no click). The buttons are
    // built again only when the chosen section changes.
    const shape = JSON.stringify([ui.section, ui.kind, snap.signedIn]);
    if (shape === navShape) {
      for (const b of vault.nav.querySelectorAll('.nav-item[data-kind]')) {
        const k = b.dataset.kind;
        b.setAttribute('aria-label', `${VIEW_LABELS[k]}: ${counts[k]}`);
        const count = b.querySelector('.nav-count');
        if (count) count.textContent = String(counts[k]);
      }
      updateHealthButton(vault.nav.querySelector('.nav-health'), hc);
      const sync = vault.nav.querySelector('.nav-sync');
      if (sync) {
        sync.className = `nav-sync tone-${st.tone}`;
        sync.title = st.text;
        sync.querySelector('.nav-sync-text').textContent = st.text;
      }
      return;
    }
    navShape = shape;
    const focused = [...vault.nav.querySelectorAll('button')].indexOf(doc.activeElement);
    const btn = (key, label, ic, on, onclick, count) =>
      navButton({
        label,
        ic,
        on,
        count,
        props: { onclick, 'data-kind': count !== undefined ? key : null },
      });
    const viewBtn = (k) =>
      btn(
        k,
        VIEW_LABELS[k],
        KIND_ICONS[k],
        ui.section === 'items' && ui.kind === k,
        () =>
          leaveEditing(() => {
            ui.section = 'items';
            ui.kind = k;
            ui.selected = null;
            ui.editing = null;
            ui.marked.clear();
            app.render();
          }),
        counts[k],
      );
    vault.nav.replaceChildren(
      navGroup(Object.keys(KIND_LABELS).map(viewBtn)),
      navGroup(VIEWS.map(viewBtn)),
      folders.el,
      navGroup(
        healthButton(btn, hc),
        SECTIONS.map(([k, label, ic]) =>
          btn(k, label, ic, ui.section === k, () =>
            leaveEditing(() => {
              ui.section = k;
              app.render();
            }),
          ),
        ),
      ),
      syncLine(st.tone, st.text, {
        onclick: () =>
          leaveEditing(() => {
            ui.section = 'account';
            app.render();
          }),
      }),
    );
    if (focused >= 0) vault.nav.querySelectorAll('button')[focused]?.focus();
  }

  // "Проверка паролей" in the sidebar: the count is the logins with any finding, each once.
  function healthButton(btn, hc) {
    const b = btn('health', 'Проверка паролей', 'shield', ui.section === 'health', () =>
      leaveEditing(() => {
        ui.section = 'health';
        app.render();
      }),
    );
    b.classList.add('nav-health');
    b.appendChild(h('span', { class: 'nav-count' }));
    updateHealthButton(b, hc);
    return b;
  }
  function updateHealthButton(b, hc) {
    if (!b) return;
    b.setAttribute('aria-label', hc ? healthLabel(hc) : 'Проверка паролей');
    b.querySelector('.nav-count').textContent = hc && hc.total ? String(hc.total) : '';
  }

  return {
    render,
    reset() {
      navKey = null;
      navShape = null;
      folders.reset();
    },
  };
}
