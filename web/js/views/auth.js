import { h, busy, fill } from '../dom.js';
import { masterCheck } from '../forms.js';
import { errorText } from '../bridge.js';
import {
  joinPhase,
  lockReason,
  notRemembered,
  NOT_CONFIGURED,
  NOT_REMEMBERED,
} from '../account.js';
import { signInForm } from './signin.js';
import { wipeDialog, FORGOT_TEXT } from './wipe.js';
import { strengthMeter } from './badges.js';
import { secretField } from './secret_field.js';

function passwordInput(autocomplete) {
  return h('input', { type: 'password', autocomplete, spellcheck: 'false', class: 'input' });
}

function brand(subtitle) {
  const sub = h('p', { class: 'muted', text: subtitle });
  const el = h(
    'div',
    { class: 'auth-brand' },
    h('div', { class: 'logo', 'aria-hidden': 'true' }),
    h('h1', { text: 'Тайник' }),
    sub,
  );
  return { el, sub };
}

function notice(tone, text) {
  return h('p', {
    class: `notice tone-${tone}`,
    role: tone === 'error' ? 'alert' : 'status',
    text,
  });
}

// The form that makes a new vault: master password twice, with the strength meter.
function createForm(ctx) {
  const pw = passwordInput('new-password');
  const pw2 = passwordInput('new-password');
  const meter = strengthMeter(ctx.bridge);
  const rule = h('p', { class: 'rule', id: nextRuleId() });
  const err = h('p', { class: 'form-error', role: 'alert' });
  const submit = h('button', {
    class: 'btn btn-primary btn-wide',
    type: 'submit',
    text: 'Создать хранилище',
  });
  pw.setAttribute('aria-describedby', rule.id);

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

  const form = h(
    'form',
    { class: 'stack create', novalidate: true },
    secretField('Мастер-пароль', pw, meter.el),
    rule,
    secretField('Ещё раз', pw2),
    err,
    submit,
  );
  form.addEventListener('submit', (e) => {
    e.preventDefault();
    const c = masterCheck(pw.value, pw2.value);
    if (!c.ok) {
      err.textContent = c.message;
      return;
    }
    busy(
      submit,
      ctx.bridge
        .call('vault.create', { password: pw.value })
        .then(() => {
          pw.value = '';
          pw2.value = '';
        })
        .catch((x) => {
          err.textContent = errorText(x);
        }),
    );
  });
  refresh();
  return { el: form, focus: () => pw.focus() };
}

let ruleSeq = 0;
function nextRuleId() {
  ruleSeq += 1;
  return `create-rule-${ruleSeq}`;
}

const START_TABS = [
  ['create', 'Новое хранилище'],
  ['join', 'Войти в аккаунт'],
];
const CREATE_TEXT =
  'Придумайте мастер-пароль. Он открывает хранилище и нигде не сохраняется — восстановить его нельзя.';
const JOIN_TEXT =
  'Хранилище уже есть на другом компьютере? Войдите в тот же аккаунт: хранилище придёт сюда и откроется тем же мастер-паролем.';

// The first screen, with no vault on this computer: make a new one, or sign in to an account and
// take over the vault it holds. Returns an updater for the snapshots that follow, which carry the
// vault's arrival.
export function renderStart(root, ctx) {
  const { el: brandEl, sub } = brand('');
  const tabs = h('div', { class: 'tabs start-tabs', role: 'tablist' });
  const panel = h('div', { class: 'start-panel' });
  const card = h('div', { class: 'auth-card' }, brandEl, tabs, panel);
  root.replaceChildren(h('div', { class: 'auth' }, card));
  let shown = null;

  const draw = (focus) => {
    const snap = ctx.store.get();
    const phase = joinPhase(snap, ctx.ui.joinSince);
    // While signed in, the account decides what is left to do here.
    const mode = phase === 'none' ? ctx.ui.start || 'create' : `join-${phase}`;
    const key = `${mode}:${snap.hubReady}:${snap.email}:${snap.sync.error}:${notRemembered(snap)}`;
    if (key === shown) return;
    shown = key;
    tabs.hidden = phase !== 'none';
    tabs.replaceChildren(
      ...START_TABS.map(([k, text]) =>
        h('button', {
          class: k === mode ? 'tab is-on' : 'tab',
          type: 'button',
          role: 'tab',
          'aria-selected': String(k === mode),
          text,
          onclick: () => {
            ctx.ui.start = k;
            draw(true);
          },
        }),
      ),
    );
    const parts = [];
    let first = null;
    const account = snap.email || 'аккаунт';
    if (mode === 'create') {
      sub.textContent = CREATE_TEXT;
      const f = createForm(ctx);
      parts.push(f.el);
      first = f.focus;
    } else if (mode === 'join') {
      sub.textContent = JOIN_TEXT;
      if (!snap.hubReady) {
        parts.push(notice('info', `${NOT_CONFIGURED}. Создайте новое хранилище.`));
      } else {
        const f = signInForm(ctx, {
          tabs: ['login', 'code'],
          onStart: () => {
            ctx.ui.joinSince = ctx.store.get().sync.last || 0;
          },
        });
        parts.push(f.el);
        first = f.focus;
      }
    } else if (mode === 'join-arriving') {
      sub.textContent = `Вы вошли: ${account}`;
      parts.push(
        h(
          'div',
          { class: 'arriving', role: 'status' },
          h('div', { class: 'progress', 'aria-hidden': 'true' }, h('span')),
          h('p', { text: 'Получаю хранилище из аккаунта…' }),
        ),
      );
    } else if (mode === 'join-error') {
      sub.textContent = `Вы вошли: ${account}`;
      const again = h('button', { class: 'btn btn-primary', type: 'button', text: 'Повторить' });
      again.addEventListener('click', () => {
        ctx.ui.joinSince = ctx.store.get().sync.last || 0;
        busy(
          again,
          ctx.account.syncNow().catch(() => {}),
        );
      });
      parts.push(
        notice('error', `Хранилище не пришло: ${snap.sync.error || 'ошибка синхронизации'}`),
        h('div', { class: 'btn-row' }, again, signOutButton(ctx)),
      );
      first = () => again.focus();
    } else if (mode === 'join-signed-in') {
      // Signed in without a vault here (wiped, or started so): the account's vault is one click
      // away; a new one would need signing out first, as it could not join an account that has
      // another.
      sub.textContent = `Вы вошли: ${account}`;
      const get = h('button', {
        class: 'btn btn-primary',
        type: 'button',
        text: 'Получить хранилище из аккаунта',
      });
      get.addEventListener('click', () => {
        ctx.ui.joinSince = ctx.store.get().sync.last || 0;
        draw(false);
        ctx.account.syncNow().catch(() => {});
      });
      parts.push(
        h('p', { class: 'muted', text: 'На этом компьютере хранилища нет.' }),
        h('div', { class: 'btn-row' }, get, signOutButton(ctx)),
      );
      first = () => get.focus();
    } else {
      // The account has no vault yet: the one made here goes up with the first sync.
      sub.textContent = `В аккаунте ${account} пока нет хранилища. Придумайте мастер-пароль: хранилище появится и на других компьютерах этого аккаунта.`;
      const f = createForm(ctx);
      parts.push(f.el, h('div', { class: 'btn-row' }, signOutButton(ctx)));
      first = f.focus;
    }
    if (notRemembered(snap)) parts.unshift(notice('warn', NOT_REMEMBERED));
    panel.replaceChildren(...parts);
    if (focus && first) first();
  };
  draw(true);
  return { update: () => draw(false) };
}

function signOutButton(ctx) {
  const out = h('button', { class: 'btn btn-ghost', type: 'button', text: 'Выйти из аккаунта' });
  out.addEventListener('click', () => {
    ctx.ui.joinSince = undefined;
    busy(out, ctx.account.signout());
  });
  return out;
}

// The unlock screen. Says why the vault closed when another device changed the master password,
// and offers the only way out for a forgotten one: wiping. Returns an updater for later
// snapshots that leaves the typed password alone.
export function renderUnlock(root, ctx) {
  const pw = passwordInput('current-password');
  const err = h('p', { class: 'form-error', role: 'alert' });
  const notes = h('div', { class: 'notes' });
  const submit = h('button', {
    class: 'btn btn-primary btn-wide',
    type: 'submit',
    text: 'Открыть',
  });
  const forgot = h('button', { class: 'link-btn', type: 'button', text: 'Забыли мастер-пароль?' });
  forgot.addEventListener('click', () =>
    wipeDialog(ctx, { title: 'Забыли мастер-пароль?', text: FORGOT_TEXT }),
  );
  const { el: brandEl } = brand('Хранилище закрыто');
  const form = h(
    'form',
    { class: 'auth-card unlock', novalidate: true },
    brandEl,
    notes,
    secretField('Мастер-пароль', pw),
    err,
    submit,
    h('div', { class: 'auth-foot' }, forgot),
  );
  form.addEventListener('submit', (e) => {
    e.preventDefault();
    if (!pw.value) {
      err.textContent = 'Введите мастер-пароль';
      pw.focus();
      return;
    }
    err.textContent = '';
    submit.textContent = 'Открываю…';
    busy(
      submit,
      ctx.bridge
        .call('vault.unlock', { password: pw.value })
        .then(() => {
          pw.value = '';
        })
        .catch((x) => {
          err.textContent = errorText(x);
          pw.select();
        })
        .finally(() => {
          submit.textContent = 'Открыть';
        }),
    );
  });
  let shown = null;
  const update = () => {
    const snap = ctx.store.get();
    const reason = lockReason(snap);
    const joined = ctx.ui.joinSince !== undefined && snap.signedIn;
    const key = `${reason}:${joined}:${notRemembered(snap)}`;
    if (key === shown) return;
    shown = key;
    fill(
      notes,
      reason ? notice('warn', reason) : null,
      !reason && joined
        ? notice(
            'info',
            `Хранилище пришло из аккаунта ${snap.email || ''}. Введите его мастер-пароль — тот же, что на другом компьютере.`.replace(
              '  ',
              ' ',
            ),
          )
        : null,
      notRemembered(snap) ? notice('warn', NOT_REMEMBERED) : null,
    );
  };
  root.replaceChildren(h('div', { class: 'auth' }, form));
  update();
  pw.focus();
  return { update };
}
