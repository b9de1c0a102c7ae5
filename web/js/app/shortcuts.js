import { KIND_SINGULAR } from '../i18n.js';

// The vault screen's keys: Ctrl+F or / to search, Ctrl+N for a new item, Ctrl+L to lock.
export function installShortcuts(app) {
  const { doc, ui, ctx } = app;
  doc.addEventListener('keydown', (e) => {
    if (ui.screen !== 'vault' || !app.vault) return;
    const mod = e.ctrlKey || e.metaKey;
    const typing = /^(INPUT|TEXTAREA|SELECT)$/.test(doc.activeElement && doc.activeElement.tagName);
    if ((mod && e.key.toLowerCase() === 'f') || (e.key === '/' && !typing)) {
      e.preventDefault();
      app.vault.search.focus();
      app.vault.search.select();
    } else if (mod && e.key.toLowerCase() === 'n') {
      e.preventDefault();
      ctx.newItem(KIND_SINGULAR[ui.kind] ? ui.kind : 'login');
    } else if (mod && e.key.toLowerCase() === 'l') {
      e.preventDefault();
      ctx.lock();
    }
  });
}
