// The first time the vault's screen is drawn, WebKit looks up a font for every weight, size and
// script it shows, the collator loads its tables and the page's code and loops over every item
// start out interpreted: over 100 ms that would otherwise fall between "Открыть" and the list.
// While the unlock screen waits for the master password, the vault's screen is rehearsed out of
// sight: an outline of its bars around the real list and detail views, over made-up items, laid
// out once and dropped, so the real screen finds all of it ready.
import { h } from './dom.js';
import { topBar, addButton, navButton, navGroup, syncLine, vaultFrame } from './bars.js';
import { KINDS, countKinds } from './filter.js';
import { normalizeSnapshot } from './store.js';

// Latin, Cyrillic and digits: each script may come from a different font.
const SAMPLE = 'Тайник Site 0123456789 user@mail.example';

// The vault's bars (bars.js, as the real screen builds them) around `view`, with sample text.
function sketch(view) {
  const nav = (on) => navButton({ label: SAMPLE, ic: 'key', on, count: 10000 });
  return vaultFrame(
    { class: 'app warmup', 'aria-hidden': 'true', inert: true },
    topBar({
      brand: SAMPLE,
      search: h('input', { class: 'search', type: 'search', tabindex: '-1', placeholder: SAMPLE }),
      add: addButton(SAMPLE),
    }),
    h('nav', { class: 'nav' }, navGroup(nav(true), nav(false)), syncLine('ok', SAMPLE)),
    h('main', { class: 'content' }, view),
  );
}

// Made-up items of every kind, enough for the engine to compile the loops that later run over
// real ones.
function madeUpItems(count) {
  return Array.from({ length: count }, (_, i) => ({
    // The members in the order the app writes them, so the page's code meets the same shapes.
    t: KINDS[i % KINDS.length],
    title: `${SAMPLE} ${(i * 7919) % count}`,
    user: SAMPLE,
    pass: SAMPLE,
    url: '',
    notes: '',
    id: `w${i}`,
    coll: 'vault',
    updated: i,
  }));
}

// `itemsViewFor(snapshot)` makes the real items view (views/items.js) over `snapshot`.
export function warmUp(doc, itemsViewFor) {
  const items = madeUpItems(3000);
  countKinds(items);
  const view = itemsViewFor(
    normalizeSnapshot({ hasVault: true, locked: false, settings: { icons: false }, items }),
  );
  const el = sketch(view.el);
  doc.body.appendChild(el);
  view.update();
  el.getBoundingClientRect();
  view.dispose();
  el.remove();
}
