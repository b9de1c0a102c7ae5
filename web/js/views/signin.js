import { h, field, busy } from '../dom.js';
import { errorText } from '../bridge.js';

export const SIGN_IN_TABS = {
  login: 'Вход',
  register: 'Регистрация',
  code: 'По коду',
};
// One term for the key the hub's administrator hands out, here and in the hub's refusals.
export const INVITE_LABEL = 'Ключ регистрации';
export const CODE_HINT = 'Одноразовый код входа выдаёт администратор сервера синхронизации.';

// The account sign-in form, shared by the account view and the first screen. `tabs` lists which
// ways in it offers; `onStart` runs as a sign-in is sent, `onDone` after it succeeded. Switching
// tabs rebuilds only this box.
export function signInForm(ctx, { tabs, onDone, onStart }) {
  const box = h('div', { class: 'sign-in-box' });
  const build = () => {
    const { el } = signInContent(ctx, {
      tabs,
      onDone,
      onStart,
      rebuild: () => {
        build();
        box.querySelector('[role=tab][aria-selected=true]')?.focus();
      },
    });
    box.replaceChildren(...el);
  };
  build();
  return { el: box, focus: () => box.querySelector('form input')?.focus() };
}

function signInContent(ctx, { tabs, onDone, onStart, rebuild }) {
  const tab = tabs.includes(ctx.ui.accountTab) ? ctx.ui.accountTab : tabs[0];
  const tabBar =
    tabs.length < 2
      ? null
      : h(
          'div',
          { class: 'tabs', role: 'tablist' },
          tabs.map((k) =>
            h('button', {
              class: k === tab ? 'tab is-on' : 'tab',
              type: 'button',
              role: 'tab',
              'aria-selected': String(k === tab),
              text: SIGN_IN_TABS[k],
              onclick: () => {
                ctx.ui.accountTab = k;
                rebuild();
              },
            }),
          ),
        );
  const inputs = {};
  const mk = (key, label, type = 'text', ac = 'off') => {
    inputs[key] = h('input', {
      class: 'input',
      type,
      autocomplete: ac,
      spellcheck: 'false',
      name: key,
    });
    return field(label, inputs[key]);
  };
  const fields =
    tab === 'code'
      ? [
          h('p', { class: 'muted small', text: CODE_HINT }),
          mk('code', 'Код входа', 'text', 'one-time-code'),
        ]
      : [
          mk('login', 'Логин (e-mail)', 'email', 'username'),
          mk(
            'password',
            'Пароль аккаунта',
            'password',
            tab === 'register' ? 'new-password' : 'current-password',
          ),
          tab === 'register'
            ? mk('password2', 'Пароль аккаунта ещё раз', 'password', 'new-password')
            : null,
          tab === 'register' ? mk('invite', INVITE_LABEL) : null,
          h('p', {
            class: 'muted small',
            text: 'Пароль аккаунта не уходит на сервер, а мастер-пароль не нужен для входа.',
          }),
        ];
  const err = h('p', { class: 'form-error', role: 'alert' });
  const submit = h('button', {
    class: 'btn btn-primary btn-wide',
    type: 'submit',
    text: tab === 'register' ? 'Создать аккаунт' : 'Войти',
  });
  const form = h('form', { class: 'stack sign-in', novalidate: true }, fields, err, submit);
  form.addEventListener('submit', (e) => {
    e.preventDefault();
    const v = Object.fromEntries(Object.entries(inputs).map(([k, i]) => [k, i.value]));
    // A mistyped new account password would lock the user out of the account on every device.
    if (tab === 'register' && v.password !== v.password2) {
      err.textContent = 'Пароли не совпадают';
      inputs.password2.focus();
      return;
    }
    delete v.password2;
    if (onStart) onStart();
    const call =
      tab === 'code'
        ? ctx.account.code(v)
        : tab === 'register'
          ? ctx.account.register(v)
          : ctx.account.login(v);
    err.textContent = '';
    busy(
      submit,
      call
        .then(() => {
          for (const i of Object.values(inputs)) i.value = '';
          if (onDone) onDone();
        })
        .catch((x) => {
          err.textContent = errorText(x);
        }),
    );
  });
  return { el: [tabBar, form].filter(Boolean) };
}
