import { installFeed } from '../feed.js';
import { hasOwnCode } from '../filter.js';
import { skippedText } from '../views/damaged.js';
import { shouldAskEarlier, askEarlier } from '../views/earlier.js';
import { lockSavedNotice } from '../draft.js';

// Every snapshot that reaches the store is shown: the look, the screen, the health check and the
// codes follow it. Snapshots come from the desktop app's state events (feed.js) or, from a
// plain host, whole through window.__vault.
export function wireFeed(app, applyLook) {
  const { win, bridge, store, ui, ctx } = app;
  let lastTotp = '';
  store.subscribe((snap, prev) => {
    applyLook(snap);
    // Records under an earlier password are not lost: they have a prompt of their own below.
    const unreadable = snap.skipped - snap.stale;
    if (unreadable > 0 && (!prev || prev.skipped - prev.stale !== unreadable))
      ctx.toast(skippedText(unreadable), 'error');
    // Two devices changed one password: the later one won and the other went into its history.
    const merged = snap.sync && snap.sync.notice;
    if (merged && (!prev || !prev.sync || prev.sync.notice !== merged)) ctx.toast(merged);
    // A locked vault lists nothing: the item open at the lock stays chosen for the unlock.
    if (ui.selected && !snap.locked && !snap.items.some((i) => i.id === ui.selected))
      ui.selected = null;
    app.render();
    if (app.health) app.health.changed(snap.items);
    if (ui.screen === 'vault' && shouldAskEarlier(snap, prev)) askEarlier(ctx, snap.stale);
    const saved = ui.screen === 'vault' ? lockSavedNotice(snap, prev) : null;
    if (saved) {
      ctx.toast(saved.text, saved.tone);
      ctx.draft.seen();
    }
    let totpIds = '';
    for (const i of snap.items)
      if (i.t === 'totp' || hasOwnCode(i)) totpIds += `${i.id}:${i.updated},`;
    if (ui.screen === 'vault' && totpIds !== lastTotp) {
      lastTotp = totpIds;
      app.ticker.refresh();
    }
  });

  win.__vault = (event, payload) => {
    if (event === 'state') store.set(payload);
  };
  // The desktop app's state events (feed.js); the snapshots it shows share their items.
  installFeed(win, { show: (s) => store.set(s), askState: () => bridge.call('state') });
}
