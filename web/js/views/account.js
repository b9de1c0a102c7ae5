import { h, field, busy, icon } from '../dom.js';
import { syncStatus, NOT_CONFIGURED, agoText } from '../account.js';
import { errorText } from '../bridge.js';
import { confirmDialog } from '../dialog.js';

const TABS = [['login', 'Вход'], ['register', 'Регистрация'], ['code', 'По коду']];

export function renderAccount(root, ctx) {
  const snap = ctx.store.get();
  const fail = (e) => ctx.toast(errorText(e), 'error');
  const parts = [h('h2', { class: 'page-title', text: 'Аккаунт и синхронизация' })];

  if (!snap.hubReady) {
    parts.push(h('div', { class: 'notice' }, icon('info'), h('span', { text: `${NOT_CONFIGURED}. Хранилище работает только на этом компьютере.` })));
  }

  if (snap.signedIn) {
    const st = syncStatus(snap, Date.now());
    const now = h('button', { class: 'btn btn-primary', type: 'button', disabled: snap.sync.state === 'syncing' }, icon('sync'), 'Синхронизировать');
    now.addEventListener('click', () => busy(now, ctx.account.syncNow().catch(fail)));
    const out = h('button', { class: 'btn', type: 'button' }, icon('logout'), 'Выйти');
    out.addEventListener('click', async () => {
      if (await confirmDialog({ title: 'Выйти из аккаунта?', text: 'Записи останутся на этом компьютере, но перестанут синхронизироваться.', ok: 'Выйти', danger: false })) {
        busy(out, ctx.account.signout().catch(fail));
      }
    });
    parts.push(h('section', { class: 'card' },
      h('div', { class: 'acct' },
        h('div', { class: 'acct-avatar', 'aria-hidden': 'true', text: (snap.email || '?').slice(0, 1).toUpperCase() }),
        h('div', {}, h('strong', { text: snap.email || 'Аккаунт' }), h('p', { class: `sync-line tone-${st.tone}`, text: st.text }))),
      st.tone === 'ok' ? null : h('p', { class: 'muted small', text: `Последняя удачная синхронизация: ${agoText(snap.sync.last, Date.now())}` }),
      h('div', { class: 'btn-row' }, now, out)));
  } else {
    parts.push(signInCard(ctx));
  }
  root.replaceChildren(h('div', { class: 'page narrow' }, parts));
}

function signInCard(ctx) {
  const tab = ctx.ui.accountTab || 'login';
  const tabs = h('div', { class: 'tabs', role: 'tablist' }, TABS.map(([k, text]) => h('button', {
    class: k === tab ? 'tab is-on' : 'tab', type: 'button', role: 'tab', 'aria-selected': String(k === tab), text,
    onclick: () => { ctx.ui.accountTab = k; ctx.render(); },
  })));
  const inputs = {};
  const mk = (key, label, type = 'text', ac = 'off') => {
    inputs[key] = h('input', { class: 'input', type, autocomplete: ac, spellcheck: 'false' });
    return field(label, inputs[key]);
  };
  const fields = tab === 'code'
    ? [h('p', { class: 'muted small', text: 'Код входа можно получить на другом устройстве, где вы уже вошли.' }), mk('code', 'Код входа', 'text', 'one-time-code')]
    : [mk('login', 'Логин (e-mail)', 'email', 'username'), mk('password', 'Пароль аккаунта', 'password', tab === 'register' ? 'new-password' : 'current-password'),
      tab === 'register' ? mk('invite', 'Ключ приглашения') : null,
      h('p', { class: 'muted small', text: 'Пароль аккаунта не уходит на сервер, а мастер-пароль не нужен для входа.' })];
  const err = h('p', { class: 'form-error', role: 'alert' });
  const submit = h('button', { class: 'btn btn-primary btn-wide', type: 'submit', text: tab === 'register' ? 'Создать аккаунт' : 'Войти' });
  const form = h('form', { class: 'stack', novalidate: true }, fields, err, submit);
  form.addEventListener('submit', (e) => {
    e.preventDefault();
    const v = Object.fromEntries(Object.entries(inputs).map(([k, i]) => [k, i.value]));
    const call = tab === 'code' ? ctx.account.code(v) : tab === 'register' ? ctx.account.register(v) : ctx.account.login(v);
    err.textContent = '';
    busy(submit, call.then(() => ctx.toast('Вы вошли в аккаунт')).catch((x) => { err.textContent = errorText(x); }));
  });
  return h('section', { class: 'card' }, h('h3', { text: 'Синхронизация между устройствами' }), tabs, form);
}
