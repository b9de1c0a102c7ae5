import { h } from '../dom.js';
import { errorText } from '../bridge.js';
import { warmUp } from '../warmup.js';
import { createItemsView } from '../views/items.js';

// Asks for the state once at start and draws the first screen from it; then, while the vault is
// still to be opened, rehearses the vault's screen out of sight (warmup.js).
export function showFirstScreen(app) {
  const { win, doc, bridge, store, ui, root, ctx } = app;

  // The vault's screen rehearsed out of sight: its own list and detail views over a made-up
  // snapshot, with a view state of their own and nothing that reaches the app.
  function rehearse() {
    warmUp(doc, (snapshot) =>
      createItemsView({
        ...ctx,
        store: { get: () => snapshot },
        ui: { ...ui, section: 'items', kind: 'all', query: '', selected: null, editing: null },
        codes: new Map(),
        draft: { changed() {}, flush: async () => {}, clear: async () => {}, seen: async () => {} },
        repaintList() {},
      }),
    );
  }

  // An event may already have brought a newer snapshot than this reply.
  // The mark lets a benchmark tell when the first screen was drawn, from outside the page.
  bridge
    .call('state')
    .then((s) => {
      if (!store.ready()) store.set(s);
      if (win.requestAnimationFrame && win.performance && win.performance.mark) {
        win.requestAnimationFrame(() => win.performance.mark('first-screen'));
      }
      // Once the first screen is up, and only while the vault is still to be opened.
      if (ui.screen !== 'vault')
        win.requestAnimationFrame(() =>
          win.setTimeout(() => {
            if (ui.screen !== 'vault') rehearse();
          }, 0),
        );
    })
    .catch((e) => {
      root.replaceChildren(
        h(
          'div',
          { class: 'auth' },
          h(
            'div',
            { class: 'auth-card' },
            h('h1', { text: 'Тайник' }),
            h('p', { class: 'form-error', text: errorText(e) }),
          ),
        ),
      );
    });
}
