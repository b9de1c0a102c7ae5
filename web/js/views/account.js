import { h, busy, icon } from '../dom.js';
import {
  syncStatus,
  NOT_CONFIGURED,
  agoText,
  signedOutByService,
  notRemembered,
  SIGN_IN_AGAIN,
  SIGNED_OUT_BY_SERVICE,
  NOT_REMEMBERED,
} from '../account.js';
import { signInForm } from './signin.js';
import { errorText } from '../bridge.js';
import { confirmDialog } from '../dialog.js';

export function renderAccount(root, ctx) {
  const snap = ctx.store.get();
  const fail = (e) => ctx.toast(errorText(e), 'error');
  const parts = [h('h2', { class: 'page-title', text: 'Аккаунт и синхронизация' })];

  if (!snap.hubReady) {
    parts.push(
      h(
        'div',
        { class: 'notice' },
        icon('info'),
        h('span', { text: `${NOT_CONFIGURED}. Хранилище работает только на этом компьютере.` }),
      ),
    );
  }

  if (signedOutByService(snap)) {
    parts.push(
      h(
        'div',
        { class: 'notice tone-error', role: 'alert' },
        icon('info'),
        h(
          'div',
          {},
          h('strong', { text: SIGN_IN_AGAIN }),
          h('p', { class: 'small', text: SIGNED_OUT_BY_SERVICE }),
        ),
      ),
    );
  }
  if (notRemembered(snap)) {
    parts.push(
      h(
        'div',
        { class: 'notice tone-warn', role: 'status' },
        icon('info'),
        h('span', { text: NOT_REMEMBERED }),
      ),
    );
  }

  if (snap.signedIn) {
    const st = syncStatus(snap, Date.now());
    const now = h(
      'button',
      { class: 'btn btn-primary', type: 'button', disabled: snap.sync.state === 'syncing' },
      icon('sync'),
      'Синхронизировать',
    );
    now.addEventListener('click', () => busy(now, ctx.account.syncNow().catch(fail)));
    const out = h('button', { class: 'btn', type: 'button' }, icon('logout'), 'Выйти');
    out.addEventListener('click', async () => {
      if (
        await confirmDialog({
          title: 'Выйти из аккаунта?',
          text: 'Записи останутся на этом компьютере, но перестанут синхронизироваться.',
          ok: 'Выйти',
          danger: false,
        })
      ) {
        busy(out, ctx.account.signout().catch(fail));
      }
    });
    parts.push(
      h(
        'section',
        { class: 'card' },
        h(
          'div',
          { class: 'acct' },
          h('div', {
            class: 'acct-avatar',
            'aria-hidden': 'true',
            text: (snap.email || '?').slice(0, 1).toUpperCase(),
          }),
          h(
            'div',
            {},
            h('strong', { text: snap.email || 'Аккаунт' }),
            h('p', { class: `sync-line tone-${st.tone}`, text: st.text }),
          ),
        ),
        st.tone === 'ok'
          ? null
          : h('p', {
              class: 'muted small',
              text: `Последняя удачная синхронизация: ${agoText(snap.sync.last, Date.now())}`,
            }),
        h('div', { class: 'btn-row' }, now, out),
      ),
    );
  } else {
    parts.push(signInCard(ctx));
  }
  root.replaceChildren(h('div', { class: 'page narrow' }, parts));
}

function signInCard(ctx) {
  const f = signInForm(ctx, {
    tabs: ['login', 'register', 'code'],
    onDone: () => ctx.toast('Вы вошли в аккаунт'),
  });
  return h(
    'section',
    { class: 'card' },
    h('h3', { text: 'Синхронизация между устройствами' }),
    f.el,
  );
}
