import { h } from '../dom.js';
import { CLOSE_CHOICES, ICONS_TEXT, NO_TRAY_TEXT } from '../settings.js';

// The row "При закрытии окна" and, without a tray, why closing then locks.
export function closeRow(ctx, set) {
  const snap = ctx.store.get();
  const value = snap.settings.close;
  const s = h(
    'select',
    { class: 'input', 'aria-label': 'При закрытии окна' },
    CLOSE_CHOICES.map(([v, text]) =>
      h('option', { value: v, text, selected: v === value ? true : null }),
    ),
  );
  s.addEventListener('change', () => set(ctx.settings.close(s.value)));
  const rows = [h('div', { class: 'set-row' }, h('span', { text: 'При закрытии окна' }), s)];
  if (!snap.tray && value !== 'quit')
    rows.push(h('p', { class: 'muted small', text: NO_TRAY_TEXT }));
  return rows;
}

// What the site-icons switch sets going: requests from this computer and a cache by site name.
export function iconsNote() {
  return h('p', { class: 'muted small', text: ICONS_TEXT });
}
