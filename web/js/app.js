import { h, icon } from './dom.js';
import { nativeBridge, errorText, haptic } from './bridge.js';
import { realClock } from './clock.js';
import { createStore, screenFor } from './store.js';
import { createCopyHint, copySensitive } from './hint.js';
import { createToucher } from './touch.js';
import { createIconCache } from './icons.js';
import { createCodeTicker } from './totp.js';
import { createSettings, createChromeSync, effectiveDark, validAccent, DEFAULT_ACCENT, accentFill, accentInk, accentText } from './settings.js';
import { createAccount, syncStatus } from './account.js';
import { GEN_DEFAULTS } from './gen.js';
import { countKinds } from './filter.js';
import { KIND_LABELS, KIND_SINGULAR, VIEW_LABELS } from './i18n.js';
import { createTrashActions, loadSort } from './trash.js';
import { SORTS } from './filter.js';
import { confirmDialog, openDialog } from './dialog.js';
import { addFromLink, addFromQr } from './items.js';
import { renderStart, renderUnlock } from './views/auth.js';
import { renderDamaged, skippedText } from './views/damaged.js';
import { shouldAskEarlier, askEarlier } from './views/earlier.js';
import { warmUp } from './warmup.js';
import { installFeed } from './feed.js';
import { createItemsView } from './views/items.js';
import { renderGenerator } from './views/generator.js';
import { renderSettings } from './views/settings.js';
import { renderAccount } from './views/account.js';
import { createHealthWatch, healthCounts, healthLabel } from './health.js';
import { renderHealth } from './views/health.js';

const KIND_ICONS = { all: 'all', login: 'key', note: 'note', totp: 'clock', passkey: 'passkey', fav: 'star', trash: 'trash' };
// Views beside the kinds: starred items and the trash.
const VIEWS = ['fav', 'trash'];
const localStore = (win) => { try { return win.localStorage; } catch { return null; } };
const SECTIONS = [['generator', 'Генератор', 'dice'], ['account', 'Аккаунт', 'cloud'], ['settings', 'Настройки', 'gear']];

export function startApp(win = window) {
  const doc = win.document;
  const bridge = nativeBridge(win);
  const store = createStore();
  const root = doc.getElementById('app');
  const toasts = doc.getElementById('toasts');
  const hintEl = doc.getElementById('copy-hint');
  const media = win.matchMedia ? win.matchMedia('(prefers-color-scheme: dark)') : null;
  const chrome = createChromeSync(bridge);

  const ui = { screen: null, section: 'items', kind: 'all', query: '', selected: null, editing: null, gen: { ...GEN_DEFAULTS }, accountTab: 'login', start: 'create', joinSince: undefined, marked: new Set(), anchor: null, sort: loadSort(localStore(win), SORTS.map(([k]) => k)) };
  let editSeq = 0;

  const ctx = {
    bridge, store, ui,
    icons: createIconCache(bridge),
    settings: createSettings(bridge),
    account: createAccount(bridge),
    codes: new Map(),
    hint: createCopyHint({ clock: realClock, onChange: (t) => { hintEl.textContent = t || ''; hintEl.hidden = !t; } }),
    // `action` ({label, run}) puts one button on the note, which then stays a little longer.
    toast(text, tone = 'info', action = null) {
      const t = h('div', { class: `toast tone-${tone}`, role: tone === 'error' ? 'alert' : 'status', text });
      if (action) {
        t.classList.add('has-action');
        t.appendChild(h('button', { class: 'toast-action', type: 'button', text: action.label, onclick: () => { t.remove(); action.run(); } }));
      }
      toasts.appendChild(t);
      setTimeout(() => t.remove(), tone === 'error' || action ? 6000 : 3000);
    },
    copy(text) {
      if (!text) return;
      copySensitive(bridge, text, store.get().settings.clear, ctx.hint)
        .then(() => haptic(win))
        .catch((e) => ctx.toast(errorText(e), 'error'));
    },
    select(id, { keepFocus = false } = {}) {
      leaveEditing(() => {
        ui.selected = id; ui.editing = null;
        if (ui.section !== 'items') { ui.section = 'items'; render(); } else if (vault) vault.items.update();
        if (!keepFocus && id === null && vault) vault.items.focusList();
      });
    },
    edit(item) { ui.editing = { kind: item.t, original: item, seq: ++editSeq }; vault.items.update(); },
    newItem(kind) {
      leaveEditing(() => {
        ui.section = 'items';
        // The new item must be visible in the list once saved.
        if (ui.kind !== 'all' && ui.kind !== kind) ui.kind = kind;
        ui.editing = { kind, original: null, seq: ++editSeq };
        render();
      });
    },
    cancelEdit() {
      leaveEditing(() => { ui.editing = null; if (vault) { vault.items.update(); vault.items.focusList(); } });
    },
    saved(id, text) {
      // A search the saved item may not match would hide it.
      if (ui.query && vault) { ui.query = ''; vault.search.value = ''; }
      ui.editing = null; ui.selected = id;
      ctx.toast(text);
      vault.items.redrawDetail();
      vault.items.update();
      ticker.refresh();
    },
    focusDetail() {
      const d = root.querySelector('.detail');
      if (d) d.focus();
    },
    // To the trash; deleting for good is the trash's (trash.js).
    deleteItem(item) { return ctx.trash([item]); },
    addTotpLink() {
      const link = h('input', { class: 'input', type: 'text', placeholder: 'otpauth://totp/…', spellcheck: 'false', 'aria-label': 'Ссылка otpauth://' });
      const err = h('p', { class: 'form-error', role: 'alert' });
      openDialog({
        title: 'Добавить код по ссылке',
        body: h('div', { class: 'stack' }, link, err),
        actions: (close) => {
          const ok = h('button', { class: 'btn btn-primary', type: 'button', text: 'Добавить' });
          ok.addEventListener('click', () => addFromLink(bridge, link.value).then((id) => { close(true); ctx.saved(id, 'Код добавлен'); }).catch((e) => { err.textContent = errorText(e); }));
          link.addEventListener('keydown', (e) => { if (e.key === 'Enter') { e.preventDefault(); ok.click(); } });
          return [h('button', { class: 'btn', type: 'button', text: 'Отмена', onclick: () => close(false) }), ok];
        },
      });
      link.focus();
    },
    addTotpQr() {
      addFromQr(bridge).then((id) => { if (id) ctx.saved(id, 'Код добавлен'); }).catch((e) => ctx.toast(errorText(e), 'error'));
    },
    // Shows one item in the list, whatever category or search hid it.
    openItem(id) {
      leaveEditing(() => {
        if (vault) vault.search.value = '';
        Object.assign(ui, { section: 'items', kind: 'all', query: '', selected: id, editing: null });
        render();
      });
    },
    lock() { bridge.call('vault.lock').catch((e) => ctx.toast(errorText(e), 'error')); },
    repaintList() { scheduleRepaint(); },
    render: () => render(),
  };
  Object.assign(ctx, createTrashActions({
    bridge, ui, toast: (...a) => ctx.toast(...a), confirm: confirmDialog,
    changed: () => { if (vault) { vault.items.redrawDetail(); vault.items.update(); } },
  }));

  // Runs `then` unless the open editor holds changes and the user would rather keep editing.
  function leaveEditing(then) {
    const ed = ui.editing;
    if (!ed || typeof ed.dirty !== 'function' || !ed.dirty()) { then(); return; }
    confirmDialog({
      title: 'Не сохранять изменения?',
      text: 'В записи есть несохранённые изменения. Если уйти, они пропадут.',
      ok: 'Не сохранять', cancel: 'Продолжить правку',
    }).then((ok) => {
      if (!ok || ui.editing !== ed) return;
      ui.editing = null;
      then();
    });
  }

  let repaintQueued = false;
  function scheduleRepaint() {
    if (repaintQueued) return;
    repaintQueued = true;
    win.requestAnimationFrame(() => { repaintQueued = false; if (vault) vault.items.repaint(); });
  }

  const ticker = createCodeTicker({
    bridge, clock: realClock,
    onUpdate: (codes) => { ctx.codes = codes; if (vault) vault.items.paintCodes(); },
  });

  // Activity for auto-lock.
  const poke = createToucher({ bridge, clock: realClock });
  for (const ev of ['pointerdown', 'keydown', 'wheel', 'pointermove']) {
    win.addEventListener(ev, () => { if (ui.screen === 'vault') poke(); }, { passive: true, capture: true });
  }

  // The desktop's own preference, as the app reads it (window.__desktopDark). The media query
  // would echo the window's chrome, which this page itself switches; it serves only where no
  // app tells (a plain browser).
  const desktopDark = () => (typeof win.__desktopDark === 'boolean' ? win.__desktopDark : !!(media && media.matches));
  function applyLook(snap) {
    const dark = effectiveDark(snap.settings.theme, desktopDark());
    const html = doc.documentElement;
    html.dataset.theme = dark ? 'dark' : 'light';
    const accent = validAccent(snap.settings.accent) ? snap.settings.accent.toLowerCase() : DEFAULT_ACCENT;
    const fill = accentFill(accent);
    html.style.setProperty('--accent', accent);
    // Text on the accent and the accent as text are derived so both read (WCAG AA) whatever
    // colour the user picked.
    html.style.setProperty('--accent-fill', fill);
    html.style.setProperty('--accent-ink', accentInk(fill));
    html.style.setProperty('--accent-text', accentText(accent, dark));
    chrome(dark);
  }
  win.__desktop = (dark) => { win.__desktopDark = !!dark; applyLook(store.get()); };
  if (media && media.addEventListener) media.addEventListener('change', () => { if (typeof win.__desktopDark !== 'boolean') applyLook(store.get()); });

  let vault = null;
  // The password health check of the open vault, and how many reports it brought.
  let health = null;
  let healthSeq = 0;

  function buildVault() {
    const search = h('input', { class: 'search', type: 'search', placeholder: 'Поиск', 'aria-label': 'Поиск по названию, имени пользователя и адресу', spellcheck: 'false', autocomplete: 'off', value: ui.query });
    search.addEventListener('input', () => {
      const started = !ui.query && search.value;
      ui.query = search.value;
      // A search looks through everything, not just the category chosen last.
      if (started && ui.kind !== 'all') ui.kind = 'all';
      ui.section = 'items';
      render();
    });
    search.addEventListener('keydown', (e) => {
      if (e.key === 'Escape' && search.value) { e.preventDefault(); search.value = ''; ui.query = ''; vault.items.update(); }
      if (e.key === 'ArrowDown' || e.key === 'Enter') { e.preventDefault(); vault.items.moveFromSearch(); }
    });
    const addMenu = h('div', { class: 'menu', role: 'menu', hidden: true },
      ['login', 'note', 'totp', 'passkey'].map((k) => h('button', {
        class: 'menu-item', type: 'button', role: 'menuitem',
        onclick: () => { addMenu.hidden = true; ctx.newItem(k); },
      }, icon(KIND_ICONS[k]), KIND_SINGULAR[k])));
    const addBtn = h('button', { class: 'btn btn-primary', type: 'button', 'aria-haspopup': 'menu', title: 'Добавить (Ctrl+N)' }, icon('plus'), h('span', { class: 'hide-narrow', text: 'Добавить' }));
    addBtn.addEventListener('click', (e) => {
      e.stopPropagation();
      addMenu.hidden = !addMenu.hidden;
      if (!addMenu.hidden) addMenu.querySelector('button').focus();
    });
    addMenu.addEventListener('keydown', (e) => {
      const btns = [...addMenu.querySelectorAll('button')];
      const i = btns.indexOf(doc.activeElement);
      if (e.key === 'ArrowDown') { e.preventDefault(); btns[(i + 1) % btns.length].focus(); }
      if (e.key === 'ArrowUp') { e.preventDefault(); btns[(i - 1 + btns.length) % btns.length].focus(); }
      if (e.key === 'Escape') { e.preventDefault(); addMenu.hidden = true; addBtn.focus(); }
    });
    // Dropped with the vault's screen: a listener left behind would keep the locked vault's
    // items reachable.
    const lifetime = new AbortController();
    doc.addEventListener('click', () => { addMenu.hidden = true; }, { signal: lifetime.signal });
    const lockBtn = h('button', { class: 'icon-btn', type: 'button', title: 'Закрыть хранилище (Ctrl+L)', 'aria-label': 'Закрыть хранилище', onclick: () => ctx.lock() }, icon('lock'));

    const top = h('header', { class: 'topbar' },
      h('div', { class: 'brand' }, h('div', { class: 'logo small', 'aria-hidden': 'true' }), h('span', { class: 'hide-narrow', text: 'Тайник' })),
      h('div', { class: 'search-wrap' }, icon('search'), search),
      h('div', { class: 'add-wrap' }, addBtn, addMenu),
      lockBtn);

    const nav = h('nav', { class: 'nav', 'aria-label': 'Разделы' });
    const main = h('main', { class: 'content' });
    const items = createItemsView(ctx);
    const shell = h('div', { class: 'app' }, top, nav, main);
    return { shell, nav, main, items, search, dispose: () => { lifetime.abort(); items.dispose(); } };
  }

  // The navigation is rebuilt only when what it shows changed, and keeps the keyboard focus
  // on the same button when it is: snapshots arrive while the user moves through it.
  let navKey = null;
  let navShape = null;
  function renderNav(snap) {
    const counts = countKinds(snap.items);
    const st = syncStatus(snap, Date.now());
    const hc = health && health.report() ? healthCounts(health.report()) : null;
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
    const btn = (key, label, ic, on, onclick, count) => h('button', {
      class: on ? 'nav-item is-on' : 'nav-item', type: 'button', 'aria-current': on ? 'page' : null, onclick, title: label, 'aria-label': count !== undefined ? `${label}: ${count}` : label,
      'data-kind': count !== undefined ? key : null,
    }, icon(ic), h('span', { class: 'nav-label', text: label }), count !== undefined ? h('span', { class: 'nav-count', text: String(count) }) : null);
    const viewBtn = (k) => btn(k, VIEW_LABELS[k], KIND_ICONS[k], ui.section === 'items' && ui.kind === k,
      () => leaveEditing(() => { ui.section = 'items'; ui.kind = k; ui.selected = null; ui.editing = null; ui.marked.clear(); render(); }), counts[k]);
    vault.nav.replaceChildren(
      h('div', { class: 'nav-group' }, Object.keys(KIND_LABELS).map(viewBtn)),
      h('div', { class: 'nav-group' }, VIEWS.map(viewBtn)),
      h('div', { class: 'nav-group' }, healthButton(btn, hc), SECTIONS.map(([k, label, ic]) => btn(k, label, ic, ui.section === k, () => leaveEditing(() => { ui.section = k; render(); })))),
      h('button', { class: `nav-sync tone-${st.tone}`, type: 'button', title: st.text, onclick: () => leaveEditing(() => { ui.section = 'account'; render(); }) }, h('span', { class: 'dot' }), h('span', { class: 'nav-sync-text', text: st.text })));
    if (focused >= 0) vault.nav.querySelectorAll('button')[focused]?.focus();
  }

  // "Проверка паролей" in the sidebar: the count is the logins with any finding, each once.
  function healthButton(btn, hc) {
    const b = btn('health', 'Проверка паролей', 'shield', ui.section === 'health', () => leaveEditing(() => { ui.section = 'health'; render(); }));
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

  // Pages with form controls are rebuilt only when what they show changed: the periodic
  // snapshots would otherwise close an open drop-down or wipe half-typed text.
  let pageKey = null;
  function renderSection() {
    const m = vault.main;
    const snap = store.get();
    if (ui.section === 'items') {
      pageKey = null;
      if (m.firstChild !== vault.items.el) m.replaceChildren(vault.items.el);
      vault.items.update();
      return;
    }
    const key = ui.section === 'settings' ? `s:${JSON.stringify(snap.settings)}:${snap.tray}`
      : ui.section === 'account' ? `a:${snap.signedIn}:${snap.hubReady}:${snap.email}:${JSON.stringify(snap.sync)}:${snap.remembered}`
        : ui.section === 'health' ? `h:${healthSeq}:${snap.settings.icons}`
          : 'g';
    if (key === pageKey) return;
    pageKey = key;
    if (ui.section === 'generator') renderGenerator(m, ctx);
    else if (ui.section === 'settings') renderSettings(m, ctx);
    else if (ui.section === 'account') renderAccount(m, ctx);
    else if (ui.section === 'health') renderHealth(m, ctx, health && health.report());
  }

  // The first and the unlock screen follow later snapshots through this, without being rebuilt.
  let authView = null;

  function render() {
    const snap = store.get();
    const screen = screenFor(snap);
    if (screen !== ui.screen) {
      authView = null;
      ui.screen = screen;
      pageKey = null;
      if (screen !== 'vault') {
        if (vault) vault.dispose();
        vault = null;
        if (health) health.stop();
        health = null;
        ticker.stop();
        ctx.codes = new Map();
        Object.assign(ui, { section: 'items', kind: 'all', query: '', selected: null, editing: null, marked: new Set(), anchor: null });
        for (const d of doc.querySelectorAll('dialog')) d.remove();
        if (screen === 'damaged') renderDamaged(root, ctx, snap.damaged);
        else if (screen === 'create') authView = renderStart(root, ctx); else authView = renderUnlock(root, ctx);
        return;
      }
      // The vault is open: whatever joining brought it here is over.
      ui.joinSince = undefined;
      vault = buildVault();
      health = createHealthWatch({
        bridge, clock: realClock,
        onReport: () => { healthSeq += 1; if (!vault) return; renderNav(store.get()); if (ui.section === 'health') renderSection(); },
      });
      navKey = null;
      navShape = null;
      root.replaceChildren(vault.shell);
      ticker.start();
      renderNav(snap);
      vault.shell.dataset.section = ui.section;
      renderSection();
      // Only now is the list in the document and able to take the focus, so the arrow keys work
      // at once.
      vault.items.focusList();
      return;
    }
    if (authView) { authView.update(); return; }
    if (!vault) return;
    renderNav(snap);
    vault.shell.dataset.section = ui.section;
    renderSection();
  }

  let lastTotp = '';
  store.subscribe((snap, prev) => {
    applyLook(snap);
    // Records under an earlier password are not lost: they have a prompt of their own below.
    const unreadable = snap.skipped - snap.stale;
    if (unreadable > 0 && (!prev || prev.skipped - prev.stale !== unreadable)) ctx.toast(skippedText(unreadable), 'error');
    if (ui.selected && !snap.items.some((i) => i.id === ui.selected)) ui.selected = null;
    render();
    if (health) health.changed(snap.items);
    if (ui.screen === 'vault' && shouldAskEarlier(snap, prev)) askEarlier(ctx, snap.stale);
    const totpIds = snap.items.filter((i) => i.t === 'totp').map((i) => `${i.id}:${i.updated}`).join(',');
    if (ui.screen === 'vault' && totpIds !== lastTotp) { lastTotp = totpIds; ticker.refresh(); }
  });

  win.__vault = (event, payload) => { if (event === 'state') store.set(payload); };
  // The desktop app's state events (feed.js); the snapshots it shows share their items.
  installFeed(win, { show: (s) => store.set(s), askState: () => bridge.call('state') });

  doc.addEventListener('keydown', (e) => {
    if (ui.screen !== 'vault' || !vault) return;
    const mod = e.ctrlKey || e.metaKey;
    const typing = /^(INPUT|TEXTAREA|SELECT)$/.test(doc.activeElement && doc.activeElement.tagName);
    if ((mod && e.key.toLowerCase() === 'f') || (e.key === '/' && !typing)) { e.preventDefault(); vault.search.focus(); vault.search.select(); }
    else if (mod && e.key.toLowerCase() === 'n') { e.preventDefault(); ctx.newItem(KIND_SINGULAR[ui.kind] ? ui.kind : 'login'); }
    else if (mod && e.key.toLowerCase() === 'l') { e.preventDefault(); ctx.lock(); }
  });

  // The vault's screen rehearsed out of sight (warmup.js): its own list and detail views over a
  // made-up snapshot, with a view state of their own and nothing that reaches the app.
  function rehearse() {
    warmUp(doc, (snapshot) => createItemsView({
      ...ctx,
      store: { get: () => snapshot },
      ui: { ...ui, section: 'items', kind: 'all', query: '', selected: null, editing: null },
      codes: new Map(),
      repaintList() {},
    }));
  }

  // An event may already have brought a newer snapshot than this reply.
  // The mark lets a benchmark tell when the first screen was drawn, from outside the page.
  bridge.call('state').then((s) => {
    if (!store.ready()) store.set(s);
    if (win.requestAnimationFrame && win.performance && win.performance.mark) {
      win.requestAnimationFrame(() => win.performance.mark('first-screen'));
    }
    // Once the first screen is up, and only while the vault is still to be opened.
    if (ui.screen !== 'vault') win.requestAnimationFrame(() => win.setTimeout(() => { if (ui.screen !== 'vault') rehearse(); }, 0));
  }).catch((e) => {
    root.replaceChildren(h('div', { class: 'auth' }, h('div', { class: 'auth-card' }, h('h1', { text: 'Тайник' }), h('p', { class: 'form-error', text: errorText(e) }))));
  });
}
