import { h, field, busy } from '../dom.js';
import { wipeConfirmed, WIPE_WORD } from '../forms.js';
import { errorText } from '../bridge.js';
import { openDialog } from '../dialog.js';

export const WIPE_TEXT =
  'Все записи на этом компьютере будут удалены без возможности восстановления.';
export const FORGOT_TEXT =
  'Мастер-пароль нигде не хранится, и восстановить его нельзя. Без него записи не открыть: остаётся стереть хранилище на этом компьютере и начать заново — создать новое или войти в аккаунт. Записи, которые не синхронизированы, пропадут навсегда.';

// Wiping asks for the word typed out, from the vault's settings and from the unlock screen
// alike: a click alone must never lose a vault.
export function wipeDialog(ctx, { title = 'Стереть хранилище?', text = WIPE_TEXT } = {}) {
  const typed = h('input', {
    class: 'input',
    type: 'text',
    autocomplete: 'off',
    spellcheck: 'false',
  });
  openDialog({
    title,
    body: h(
      'div',
      { class: 'stack' },
      h('p', { text }),
      field(`Чтобы подтвердить, введите «${WIPE_WORD}»`, typed),
    ),
    actions: (close) => {
      const ok = h('button', {
        class: 'btn btn-danger',
        type: 'button',
        text: 'Стереть',
        disabled: true,
      });
      typed.addEventListener('input', () => {
        ok.disabled = !wipeConfirmed(typed.value);
      });
      typed.addEventListener('keydown', (e) => {
        if (e.key === 'Enter' && !ok.disabled) {
          e.preventDefault();
          ok.click();
        }
      });
      ok.addEventListener('click', () => {
        if (!wipeConfirmed(typed.value)) return;
        busy(
          ok,
          ctx.bridge
            .call('vault.wipe')
            .then(() => {
              close(true);
              ctx.toast('Хранилище стёрто');
            })
            .catch((e) => ctx.toast(errorText(e), 'error')),
        );
      });
      return [
        h('button', { class: 'btn', type: 'button', text: 'Отмена', onclick: () => close(false) }),
        ok,
      ];
    },
  });
  typed.focus();
}
