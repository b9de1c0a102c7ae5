// The first time the vault's screen is drawn, WebKit looks up a font for every weight, size and
// script it shows, the collator loads its tables and the loops over every item start out
// interpreted: well over 100 ms that would otherwise fall between "Открыть" and the list. While
// the unlock screen waits for the master password, a hidden sketch of the vault's screen is laid
// out once and those loops run over made-up items, so the real screen finds all of it ready.
import { h, icon } from './dom.js';
import { KINDS, countKinds, firstRows } from './filter.js';

// Latin, Cyrillic and digits: each script may come from a different font.
const SAMPLE = 'Тайник Site 0123456789 user@mail.example';

function sketchRow(selected, extra) {
  return h('div', { class: selected ? 'row is-selected' : 'row' },
    h('span', { class: 'avatar ph', text: 'Т' }),
    h('span', { class: 'row-text' },
      h('span', { class: 'row-title', text: SAMPLE }),
      h('span', { class: 'row-sub', text: SAMPLE })),
    h('span', { class: 'row-actions' }, extra, h('button', { class: 'icon-btn', type: 'button' }, icon('copy'))));
}

// The vault's screen in outline, with the same classes as the real one (app.js, views/items.js).
export function sketch() {
  const nav = (on) => h('button', { class: on ? 'nav-item is-on' : 'nav-item', type: 'button' },
    icon('key'), h('span', { class: 'nav-label', text: SAMPLE }), h('span', { class: 'nav-count', text: '10000' }));
  const code = h('span', { class: 'code' }, h('span', { class: 'code-text', text: '123 456' }), h('span', { class: 'ring', text: '30' }));
  const el = h('div', { class: 'app warmup', 'aria-hidden': 'true', inert: true },
    h('header', { class: 'topbar' },
      h('div', { class: 'brand' }, h('div', { class: 'logo small' }), h('span', { text: SAMPLE })),
      h('div', { class: 'search-wrap' }, icon('search'), h('input', { class: 'search', type: 'search', tabindex: '-1', placeholder: SAMPLE })),
      h('button', { class: 'btn btn-primary', type: 'button' }, icon('plus'), h('span', { text: SAMPLE }))),
    h('nav', { class: 'nav' },
      h('div', { class: 'nav-group' }, nav(true), nav(false)),
      h('div', { class: 'nav-sync' }, h('span', { class: 'dot' }), h('span', { class: 'nav-label', text: SAMPLE }))),
    h('main', { class: 'content' },
      h('div', { class: 'items-view' },
        h('section', { class: 'list-pane' },
          h('div', { class: 'pane-head' }, h('div', { class: 'pane-heading' },
            h('h2', { class: 'pane-title', text: SAMPLE }), h('span', { class: 'muted count', text: SAMPLE }))),
          h('div', { class: 'vlist' }, sketchRow(true, code), sketchRow(false, null))),
        h('section', { class: 'detail-pane' },
          h('span', { class: 'vlabel', text: SAMPLE }), h('span', { class: 'mono', text: SAMPLE })))));
  return el;
}

// Made-up items, enough for the engine to compile the loops that later run over real ones.
function madeUpItems(count) {
  return Array.from({ length: count }, (_, i) => ({ id: `w${i}`, t: KINDS[i % KINDS.length], title: `${SAMPLE} ${(i * 7919) % count}` }));
}

export function warmUp(doc) {
  const items = madeUpItems(3000);
  countKinds(items);
  firstRows(items, 'all', 30);
  const el = sketch();
  doc.body.appendChild(el);
  el.getBoundingClientRect();
  el.remove();
}
