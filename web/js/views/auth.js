import { h, field, busy } from '../dom.js';
import { masterCheck, strength } from '../forms.js';
import { errorText } from '../bridge.js';

function passwordInput(autocomplete) {
  return h('input', { type: 'password', autocomplete, spellcheck: 'false', class: 'input' });
}

function brand(subtitle) {
  return h('div', { class: 'auth-brand' },
    h('div', { class: 'logo', 'aria-hidden': 'true' }),
    h('h1', { text: 'Тайник' }),
    h('p', { class: 'muted', text: subtitle }));
}

export function strengthMeter() {
  const bar = h('div', { class: 'meter', 'aria-hidden': 'true' }, h('span'), h('span'), h('span'), h('span'));
  const label = h('span', { class: 'meter-label' });
  const el = h('div', { class: 'strength' }, bar, label);
  return {
    el,
    update(pw) {
      const s = strength(pw);
      el.dataset.score = pw ? String(s.score) : '';
      label.textContent = pw ? `Надёжность: ${s.label.toLowerCase()}` : '';
    },
  };
}

export function renderCreate(root, ctx) {
  const pw = passwordInput('new-password');
  const pw2 = passwordInput('new-password');
  const meter = strengthMeter();
  const rule = h('p', { class: 'rule', id: 'create-rule' });
  const err = h('p', { class: 'form-error', role: 'alert' });
  const submit = h('button', { class: 'btn btn-primary btn-wide', type: 'submit', text: 'Создать хранилище' });
  pw.setAttribute('aria-describedby', 'create-rule');

  const refresh = () => {
    const c = masterCheck(pw.value, pw2.value);
    meter.update(pw.value);
    rule.textContent = c.tooShort ? c.message : `Длина: ${c.count} — достаточно`;
    rule.classList.toggle('ok', !c.tooShort);
    submit.disabled = !c.ok;
    if (c.ok) err.textContent = '';
    else if (!c.tooShort && pw2.value && c.mismatch) err.textContent = 'Пароли не совпадают';
    else err.textContent = '';
  };
  pw.addEventListener('input', refresh);
  pw2.addEventListener('input', refresh);

  const form = h('form', { class: 'auth-card', novalidate: true },
    brand('Придумайте мастер-пароль. Он открывает хранилище и нигде не сохраняется — восстановить его нельзя.'),
    field('Мастер-пароль', pw, meter.el),
    rule,
    field('Ещё раз', pw2),
    err,
    submit);
  form.addEventListener('submit', (e) => {
    e.preventDefault();
    const c = masterCheck(pw.value, pw2.value);
    if (!c.ok) { err.textContent = c.message; return; }
    busy(submit, ctx.bridge.call('vault.create', { password: pw.value })
      .then(() => { pw.value = ''; pw2.value = ''; })
      .catch((x) => { err.textContent = errorText(x); }));
  });
  root.replaceChildren(h('div', { class: 'auth' }, form));
  refresh();
  pw.focus();
}

export function renderUnlock(root, ctx) {
  const pw = passwordInput('current-password');
  const err = h('p', { class: 'form-error', role: 'alert' });
  const submit = h('button', { class: 'btn btn-primary btn-wide', type: 'submit', text: 'Открыть' });
  const form = h('form', { class: 'auth-card', novalidate: true },
    brand('Хранилище закрыто'),
    field('Мастер-пароль', pw),
    err,
    submit);
  form.addEventListener('submit', (e) => {
    e.preventDefault();
    if (!pw.value) { err.textContent = 'Введите мастер-пароль'; pw.focus(); return; }
    err.textContent = '';
    submit.textContent = 'Открываю…';
    busy(submit, ctx.bridge.call('vault.unlock', { password: pw.value })
      .then(() => { pw.value = ''; })
      .catch((x) => { err.textContent = errorText(x); pw.select(); })
      .finally(() => { submit.textContent = 'Открыть'; }));
  });
  root.replaceChildren(h('div', { class: 'auth' }, form));
  pw.focus();
}
