import { realClock } from '../clock.js';
import { screenFor } from '../store.js';
import { createHealthWatch } from '../health.js';
import { renderStart, renderUnlock } from '../views/auth.js';
import { renderDamaged } from '../views/damaged.js';
import { renderGenerator } from '../views/generator.js';
import { renderSettings } from '../views/settings.js';
import { renderAccount } from '../views/account.js';
import { renderHealth } from '../views/health.js';
import { buildVault } from './vault_screen.js';
import { createNav } from './nav.js';
import { browserPageKey } from '../browsers.js';

// Which screen the page shows (the first, damaged, unlock or vault screen) and, in the vault,
// which section. `render()` follows the store's snapshot and the view state in `app.ui`.
export function createRouter(app) {
  const { doc, bridge, store, ui, root, ctx } = app;
  const nav = createNav(app);

  // Pages with form controls are rebuilt only when what they show changed: the periodic
  // snapshots would otherwise close an open drop-down or wipe half-typed text.
  let pageKey = null;
  function renderSection() {
    const vault = app.vault;
    const m = vault.main;
    const snap = store.get();
    if (ui.section === 'items') {
      pageKey = null;
      if (m.firstChild !== vault.items.el) m.replaceChildren(vault.items.el);
      vault.items.update();
      return;
    }
    const key =
      ui.section === 'settings'
        ? `s:${JSON.stringify(snap.settings)}:${snap.tray}:${browserPageKey(snap)}`
        : ui.section === 'account'
          ? `a:${snap.signedIn}:${snap.hubReady}:${snap.email}:${JSON.stringify(snap.sync)}:${snap.remembered}`
          : ui.section === 'health'
            ? `h:${app.healthSeq}:${snap.settings.icons}`
            : 'g';
    if (key === pageKey) return;
    pageKey = key;
    if (ui.section === 'generator') renderGenerator(m, ctx);
    else if (ui.section === 'settings') {
      // Drawn anew while the user may be far down it (a browser connected or forgotten): the
      // page stays where it was.
      const top = m.querySelector('.page')?.scrollTop || 0;
      renderSettings(m, ctx);
      const page = m.querySelector('.page');
      if (page) page.scrollTop = top;
    } else if (ui.section === 'account') renderAccount(m, ctx);
    else if (ui.section === 'health') renderHealth(m, ctx, app.health && app.health.report());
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
        // The item open when the vault locked is open again after the unlock.
        const resume = app.vault ? ui.selected : null;
        if (app.vault) app.vault.dispose();
        app.vault = null;
        if (app.health) app.health.stop();
        app.health = null;
        app.ticker.stop();
        ctx.codes = new Map();
        Object.assign(ui, {
          section: 'items',
          kind: 'all',
          query: '',
          selected: null,
          editing: null,
          marked: new Set(),
          anchor: null,
          expanded: new Set(),
          resume,
          // The generator's last results are secrets like any other: gone with the lock.
          genRecent: [],
        });
        for (const d of doc.querySelectorAll('dialog')) d.remove();
        if (screen === 'damaged') renderDamaged(root, ctx, snap.damaged);
        else if (screen === 'create') authView = renderStart(root, ctx);
        else authView = renderUnlock(root, ctx);
        return;
      }
      // The vault is open: whatever joining brought it here is over.
      ui.joinSince = undefined;
      if (ui.resume && snap.items.some((i) => i.id === ui.resume)) ui.selected = ui.resume;
      ui.resume = null;
      const vault = buildVault(app);
      app.vault = vault;
      app.health = createHealthWatch({
        bridge,
        clock: realClock,
        onReport: () => {
          app.healthSeq += 1;
          if (!app.vault) return;
          nav.render(store.get());
          if (ui.section === 'health') renderSection();
        },
      });
      nav.reset();
      root.replaceChildren(vault.shell);
      app.ticker.start();
      nav.render(snap);
      vault.shell.dataset.section = ui.section;
      renderSection();
      // Only now is the list in the document and able to take the focus, so the arrow keys work
      // at once.
      if (ui.selected) vault.items.revealSelected();
      else vault.items.focusList();
      return;
    }
    if (authView) {
      authView.update();
      return;
    }
    if (!app.vault) return;
    nav.render(snap);
    app.vault.shell.dataset.section = ui.section;
    renderSection();
  }

  return { render };
}
