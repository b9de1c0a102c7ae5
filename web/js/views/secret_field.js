import { h, icon, nextId } from '../dom.js';

// Whether a key event says Caps Lock is on; events without the method (synthetic ones) say no.
export function capsLockOn(e) {
  return !!(e && typeof e.getModifierState === 'function' && e.getModifierState('CapsLock'));
}

// A password field with its show button and, while Caps Lock is on, a warning under it: a master
// password typed in capitals fails without saying why.
export function secretField(label, input, hint = null) {
  if (!input.id) input.id = nextId();
  const eye = h(
    'button',
    {
      class: 'icon-btn',
      type: 'button',
      title: 'Показать пароль',
      'aria-label': 'Показать пароль',
      'aria-pressed': 'false',
      'aria-controls': input.id,
    },
    icon('eye'),
  );
  eye.addEventListener('click', () => {
    const on = input.type === 'password';
    input.type = on ? 'text' : 'password';
    eye.setAttribute('aria-pressed', String(on));
    input.focus();
  });
  const caps = h('p', { class: 'warn-text caps', role: 'status', hidden: true });
  const follow = (e) => {
    const on = capsLockOn(e);
    caps.hidden = !on;
    caps.textContent = on ? 'Включён Caps Lock' : '';
  };
  input.addEventListener('keydown', follow);
  input.addEventListener('keyup', follow);
  input.addEventListener('blur', () => {
    caps.hidden = true;
  });
  return h(
    'div',
    { class: 'field' },
    h('label', { for: input.id, text: label }),
    h('div', { class: 'input-group' }, input, eye),
    caps,
    hint,
  );
}
