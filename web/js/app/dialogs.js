import { h } from '../dom.js';
import { errorText } from '../bridge.js';
import { confirmDialog, openDialog } from '../dialog.js';
import { addFromLink } from '../items.js';
import { KEYS } from '../keys.js';

// `leaveEditing(then)` runs `then` unless the open editor holds changes and the user would
// rather keep editing.
export function createLeaveEditing(ui) {
  return function leaveEditing(then) {
    const ed = ui.editing;
    if (!ed || typeof ed.dirty !== 'function' || !ed.dirty()) {
      then();
      return;
    }
    confirmDialog({
      title: 'Не сохранять изменения?',
      text: 'В записи есть несохранённые изменения. Если уйти, они пропадут.',
      ok: 'Не сохранять',
      cancel: 'Продолжить правку',
    }).then((ok) => {
      if (!ok || ui.editing !== ed) return;
      ui.editing = null;
      then();
    });
  };
}

// "Клавиши" from the help menu: every key of the vault screen.
export function showKeys() {
  if (document.querySelector('dialog.keys-dlg')) return;
  const dlg = openDialog({
    title: 'Клавиши',
    body: h(
      'dl',
      { class: 'keys keys-all' },
      KEYS.map(([k, what]) => [h('dt', {}, h('kbd', { text: k })), h('dd', { text: what })]),
    ),
    actions: (close) => [
      h('button', {
        class: 'btn btn-primary',
        type: 'button',
        text: 'Закрыть',
        autofocus: true,
        onclick: () => close(null),
      }),
    ],
  });
  dlg.el.classList.add('keys-dlg');
}

// Asks for an otpauth:// link and adds its code; `added(id)` follows once the code is saved.
export function askTotpLink(bridge, added) {
  const link = h('input', {
    class: 'input',
    type: 'text',
    placeholder: 'otpauth://totp/…',
    spellcheck: 'false',
    'aria-label': 'Ссылка otpauth://',
  });
  const err = h('p', { class: 'form-error', role: 'alert' });
  openDialog({
    title: 'Добавить код по ссылке',
    body: h('div', { class: 'stack' }, link, err),
    actions: (close) => {
      const ok = h('button', { class: 'btn btn-primary', type: 'button', text: 'Добавить' });
      ok.addEventListener('click', () =>
        addFromLink(bridge, link.value)
          .then((id) => {
            close(true);
            added(id);
          })
          .catch((e) => {
            err.textContent = errorText(e);
          }),
      );
      return [
        h('button', { class: 'btn', type: 'button', text: 'Отмена', onclick: () => close(false) }),
        ok,
      ];
    },
  });
  link.focus();
}

// Asked when the user locks while the editor holds changes: 'save', 'discard', or null to stay.
export function askLockWithChanges(title) {
  return new Promise((resolve) => {
    openDialog({
      title: 'Сохранить изменения?',
      body: h('p', {
        text: `В «${title}» есть несохранённые изменения. Хранилище закроется после ответа.`,
      }),
      onClose: (v) => resolve(v === 'save' || v === 'discard' ? v : null),
      actions: (close) => [
        h('button', { class: 'btn', type: 'button', text: 'Отмена', onclick: () => close(null) }),
        h('button', {
          class: 'btn',
          type: 'button',
          text: 'Не сохранять',
          onclick: () => close('discard'),
        }),
        h('button', {
          class: 'btn btn-primary',
          type: 'button',
          text: 'Сохранить',
          autofocus: true,
          onclick: () => close('save'),
        }),
      ],
    });
  });
}
