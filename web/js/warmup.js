// The first time the vault's screen is drawn, WebKit looks up a font for every weight, size and
// script it shows, the collator loads its tables and the page's code and loops over every item
// start out interpreted: over 100 ms that would otherwise fall between "Открыть" and the list.
// While the unlock screen waits for the master password, the vault's screen is rehearsed out of
// sight: an outline of its bars around the real list and detail views, over made-up items, laid
// out once and dropped, so the real screen finds all of it ready.
import { h, icon } from './dom.js';
import { KINDS, countKinds } from './filter.js';
import { normalizeSnapshot } from './store.js';

// Latin, Cyrillic and digits: each script may come from a different font.
const SAMPLE = 'Тайник Site 0123456789 user@mail.example';

// The vault's bars in outline, with the same classes as the real ones (app.js), around `view`.
function sketch(view) {
  const nav = (on) => h('button', { class: on ? 'nav-item is-on' : 'nav-item', type: 'button' },
    icon('key'), h('span', { class: 'nav-label', text: SAMPLE }), h('span', { class: 'nav-count', text: '10000' }));
  return h('div', { class: 'app warmup', 'aria-hidden': 'true', inert: true },
    h('header', { class: 'topbar' },
      h('div', { class: 'brand' }, h('div', { class: 'logo small' }), h('span', { text: SAMPLE })),
      h('div', { class: 'search-wrap' }, icon('search'), h('input', { class: 'search', type: 'search', tabindex: '-1', placeholder: SAMPLE })),
      h('button', { class: 'btn btn-primary', type: 'button' }, icon('plus'), h('span', { text: SAMPLE }))),
    h('nav', { class: 'nav' },
      h('div', { class: 'nav-group' }, nav(true), nav(false)),
      h('div', { class: 'nav-sync' }, h('span', { class: 'dot' }), h('span', { class: 'nav-label', text: SAMPLE }))),
    h('main', { class: 'content' }, view));
}

// Made-up items of every kind, enough for the engine to compile the loops that later run over
// real ones.
function madeUpItems(count) {
  return Array.from({ length: count }, (_, i) => ({
    // The members in the order the app writes them, so the page's code meets the same shapes.
    t: KINDS[i % KINDS.length], title: `${SAMPLE} ${(i * 7919) % count}`, user: SAMPLE, pass: SAMPLE,
    url: '', notes: '', id: `w${i}`, coll: 'vault', updated: i,
  }));
}

// `itemsViewFor(snapshot)` makes the real items view (views/items.js) over `snapshot`.
export function warmUp(doc, itemsViewFor) {
  const items = madeUpItems(3000);
  countKinds(items);
  const view = itemsViewFor(normalizeSnapshot({ hasVault: true, locked: false, settings: { icons: false }, items }));
  const el = sketch(view.el);
  doc.body.appendChild(el);
  view.update();
  el.getBoundingClientRect();
  view.dispose();
  el.remove();
}
