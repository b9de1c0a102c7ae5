import { h, field, busy } from '../dom.js';
import { openDialog } from '../dialog.js';
import { errorText } from '../bridge.js';

// Changes made on this computer and not yet sent when the master password was changed on another
// device stay sealed under the old password, and unsent: nobody else could open them either.
// The user opens them once with that password; they are then sealed under the current one and
// sent as usual.
export function earlierText(n) {
  return (
    `Записей, сохранённых на этом компьютере до смены мастер-пароля на другом устройстве: ${n}. ` +
    'Они ещё не отправлены. Введите прежний мастер-пароль, чтобы открыть их.'
  );
}

export function recoveredText(n) {
  return n > 0 ? `Открыто записей: ${n}` : 'Этим паролем не открылась ни одна запись';
}

// Asked once each time the vault opens with such records: never over the lock screen, and not
// again on every state event while the user works.
export function shouldAskEarlier(snap, prev) {
  return !snap.locked && snap.stale > 0 && (!prev || prev.locked);
}

export function askEarlier(ctx, count) {
  const pw = h('input', {
    type: 'password',
    autocomplete: 'off',
    spellcheck: 'false',
    class: 'input',
  });
  const err = h('p', { class: 'form-error', role: 'alert' });
  const form = h(
    'form',
    { novalidate: true },
    h('p', { text: earlierText(count) }),
    field('Прежний мастер-пароль', pw),
    err,
  );
  openDialog({
    title: 'Записи под прежним паролем',
    body: form,
    actions: (close) => {
      const open = h('button', {
        class: 'btn btn-primary',
        type: 'button',
        text: 'Открыть записи',
      });
      const submit = () => {
        if (!pw.value) {
          err.textContent = 'Введите прежний мастер-пароль';
          pw.focus();
          return;
        }
        err.textContent = '';
        busy(
          open,
          ctx.bridge
            .call('vault.recover', { password: pw.value })
            .then((n) => {
              pw.value = '';
              close(true);
              ctx.toast(recoveredText(n));
            })
            .catch((x) => {
              err.textContent = errorText(x);
              pw.select();
            }),
        );
      };
      open.addEventListener('click', submit);
      form.addEventListener('submit', (e) => {
        e.preventDefault();
        submit();
      });
      return [
        h('button', {
          class: 'btn',
          type: 'button',
          text: 'Позже',
          onclick: () => {
            pw.value = '';
            close(false);
          },
        }),
        open,
      ];
    },
  });
  pw.focus();
}
