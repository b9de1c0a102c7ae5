// The small pieces the list, the detail and other views share: an item's picture, its star, its
// one-time code, and the strength meter under a new password.
import { h, icon } from '../dom.js';
import { itemTitle } from '../filter.js';
import { hostOf, placeholderHue, initial } from '../icons.js';
import { siteAddresses } from '../items.js';
import { groupCode } from '../totp.js';
import { codeProblemText } from '../items.js';
import { createStrengthCheck, strengthText } from '../strength.js';

export function avatar(ctx, item, size = '') {
  const title = itemTitle(item);
  // The first address with a host gives the picture: a login whose `url` is empty may have more.
  const host =
    item.t === 'login' || item.t === 'passkey'
      ? siteAddresses(item).map(hostOf).find(Boolean) || ''
      : '';
  const box = h('span', { class: `avatar ${size} kind-${item.t}`, 'aria-hidden': 'true' });
  const placeholder = () => {
    box.classList.add('ph');
    box.style.setProperty('--hue', String(placeholderHue(host || title)));
    box.textContent = item.t === 'totp' ? '' : initial(title);
    if (item.t === 'totp') box.appendChild(icon('clock'));
    if (item.t === 'note') {
      box.textContent = '';
      box.appendChild(icon('note'));
    }
  };
  if (!ctx.store.get().settings.icons || !host) {
    placeholder();
    return box;
  }
  const known = ctx.icons.peek(host);
  if (known) {
    box.appendChild(h('img', { src: known, alt: '' }));
  } else {
    placeholder();
    if (known === undefined) {
      ctx.icons.get(host).then((url) => {
        if (url) ctx.repaintList();
      });
    }
  }
  return box;
}

// The star of an item: shown pressed when it is among the favourites.
export function starButton(ctx, item, cls = 'icon-btn') {
  const on = item.fav === true;
  const label = on ? 'Убрать из избранного' : 'В избранное';
  return h(
    'button',
    {
      class: `${cls}${on ? ' is-on' : ''}`,
      type: 'button',
      title: label,
      'aria-label': label,
      'aria-pressed': on ? 'true' : 'false',
      tabindex: '-1',
      onclick: (e) => {
        e.stopPropagation();
        ctx.toggleFav(item);
      },
    },
    icon(on ? 'star-on' : 'star'),
  );
}

// An item that yields no code says why instead of showing dots that never fill.
// In the list, where the title needs the room, the words are short and the reason is the hint.
export function codeBadge(ctx, item, { brief = false } = {}) {
  const id = item.id;
  const problem = codeProblemText(item);
  if (problem)
    return h('span', {
      class: 'code code-none',
      role: 'note',
      title: problem,
      'aria-label': problem,
      text: brief ? 'Код не вычисляется' : problem,
    });
  const c = ctx.codes.get(id);
  const ring = h('span', { class: 'ring', 'aria-hidden': 'true' });
  const txt = h('span', { class: 'code-text', text: c ? groupCode(c.code) : '••• •••' });
  const el = h('span', { class: 'code', 'data-code': id }, txt, ring);
  paintCode(el, c);
  return el;
}

export function paintCode(el, c) {
  if (!c) return;
  el.firstChild.textContent = groupCode(c.code);
  el.style.setProperty('--p', String(c.fraction));
  el.lastChild.textContent = String(c.left);
  el.classList.toggle('low', c.left <= 5);
  el.title = `Осталось ${c.left} с`;
}

// The bar and the words under a new password, from the native estimator (strength.js).
export function strengthMeter(bridge) {
  const bar = h(
    'div',
    { class: 'meter', 'aria-hidden': 'true' },
    h('span'),
    h('span'),
    h('span'),
    h('span'),
  );
  const label = h('span', { class: 'meter-label' });
  const el = h('div', { class: 'strength' }, bar, label);
  const check = createStrengthCheck(bridge, (r) => {
    el.dataset.score = r ? String(r.score) : '';
    label.textContent = strengthText(r);
  });
  return { el, update: check };
}
