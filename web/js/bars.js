// The bars of the vault's screen: the top bar, the navigation's buttons and its sync line, and
// the frame around them. The screen itself (app/) and its rehearsal out of sight (warmup.js)
// both build them here, so the rehearsal lays out exactly the real markup. warmup.js is loaded
// with the first screen, so this module stays small and imports nothing but dom.js.
import { h, icon } from './dom.js';

const BRAND = 'Тайник';

// `add` goes into the add button's wrap (the button and its menu); `end` closes the bar.
export function topBar({ search, add, end = null, brand = BRAND }) {
  return h(
    'header',
    { class: 'topbar' },
    h(
      'div',
      { class: 'brand' },
      h('div', { class: 'logo small', 'aria-hidden': 'true' }),
      h('span', { class: 'hide-narrow', text: brand }),
    ),
    h('div', { class: 'search-wrap' }, icon('search'), search),
    h('div', { class: 'add-wrap' }, add),
    end,
  );
}

export function addButton(label, props = {}) {
  return h(
    'button',
    { class: 'btn btn-primary', type: 'button', ...props },
    icon('plus'),
    h('span', { class: 'hide-narrow', text: label }),
  );
}

// One button of the navigation; `count`, where given, is shown beside the label.
export function navButton({ label, ic, on, count, props = {} }) {
  return h(
    'button',
    {
      class: on ? 'nav-item is-on' : 'nav-item',
      type: 'button',
      'aria-current': on ? 'page' : null,
      title: label,
      'aria-label': count !== undefined ? `${label}: ${count}` : label,
      ...props,
    },
    icon(ic),
    h('span', { class: 'nav-label', text: label }),
    count !== undefined ? h('span', { class: 'nav-count', text: String(count) }) : null,
  );
}

export function navGroup(...buttons) {
  return h('div', { class: 'nav-group' }, ...buttons);
}

// The sync status under the navigation; `tone` is one of syncStatus's (account.js).
export function syncLine(tone, text, props = {}) {
  return h(
    'button',
    { class: `nav-sync tone-${tone}`, type: 'button', title: text, ...props },
    h('span', { class: 'dot' }),
    h('span', { class: 'nav-sync-text', text }),
  );
}

export function vaultFrame(props, top, nav, main) {
  return h('div', { class: 'app', ...props }, top, nav, main);
}
