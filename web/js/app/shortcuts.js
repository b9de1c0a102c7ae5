import { KIND_SINGULAR } from '../i18n.js';
import { keyAction, firstUrl } from '../keys.js';

// The vault screen's keys (keys.js says which does what). The editor keeps its own: Ctrl+S and
// Ctrl+Enter save, Escape leaves.
export function installShortcuts(app) {
  const { doc, ui, ctx } = app;
  const chosen = () =>
    ui.selected && !ui.editing
      ? app.store.get().items.find((i) => i.id === ui.selected)
      : undefined;
  doc.addEventListener('keydown', (e) => {
    if (ui.screen !== 'vault' || !app.vault) return;
    // A dialog over the screen has the keys to itself.
    if (doc.querySelector('dialog[open]')) return;
    const typing = /^(INPUT|TEXTAREA|SELECT)$/.test(doc.activeElement && doc.activeElement.tagName);
    const action = keyAction(e, { typing });
    if (!action) return;
    const item = chosen();
    if (action === 'search') {
      e.preventDefault();
      app.vault.search.focus();
      app.vault.search.select();
    } else if (action === 'new') {
      e.preventDefault();
      ctx.newItem(KIND_SINGULAR[ui.kind] ? ui.kind : 'login');
    } else if (action === 'lock') {
      e.preventDefault();
      ctx.lock();
    } else if (action === 'copy-url' || action === 'open-site') {
      const url = firstUrl(item);
      if (!url) return;
      e.preventDefault();
      if (action === 'copy-url') ctx.copy(url);
      else ctx.openSite(url);
    } else if (action === 'copy-code') {
      const c = item && ctx.codes.get(item.id);
      if (!c) return;
      e.preventDefault();
      ctx.copy(c.code);
    }
  });
}
