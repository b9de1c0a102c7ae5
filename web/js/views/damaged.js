import { h, busy } from '../dom.js';
import { errorText } from '../bridge.js';

// The vault file exists but does not read. The app never writes over it; the user either puts
// it aside (kept beside the vault under another name) and starts again, or goes back to the copy
// of the last good write when there is one.
export function skippedText(n) {
  return n > 0 ? `Не удалось открыть записей: ${n}. Они остались в файле хранилища.` : '';
}

export function renderDamaged(root, ctx, damaged) {
  const err = h('p', { class: 'form-error', role: 'alert' });
  const act = (button, method, done) => {
    err.textContent = '';
    busy(
      button,
      ctx.bridge
        .call(method)
        .then((path) => ctx.toast(`${done}: ${path}`))
        .catch((x) => {
          err.textContent = errorText(x);
        }),
    );
  };
  const buttons = [];
  if (damaged.backup) {
    const restore = h('button', {
      class: 'btn btn-primary btn-wide',
      type: 'button',
      text: 'Восстановить из резервной копии',
    });
    restore.addEventListener('click', () =>
      act(restore, 'vault.restore', 'Повреждённый файл сохранён как'),
    );
    buttons.push(restore);
  }
  const aside = h('button', {
    class: damaged.backup ? 'btn btn-wide' : 'btn btn-primary btn-wide',
    type: 'button',
    text: 'Убрать файл в сторону',
  });
  aside.addEventListener('click', () => act(aside, 'vault.setaside', 'Файл сохранён как'));
  buttons.push(aside);
  // What the second way does, said before it is chosen: nothing is deleted.
  buttons.push(
    h('p', {
      class: 'muted small explain',
      text: '«Убрать файл в сторону» переименует повреждённый файл и оставит его в той же папке — ничего не удаляется. После этого можно создать новое хранилище или войти в аккаунт.',
    }),
  );

  const card = h(
    'div',
    { class: 'auth-card' },
    h(
      'div',
      { class: 'auth-brand' },
      h('div', { class: 'logo', 'aria-hidden': 'true' }),
      h('h1', { text: 'Тайник' }),
      h('p', { class: 'muted', text: damaged.message || 'Файл хранилища повреждён' }),
    ),
    h('p', { class: 'rule', text: damaged.path || '' }),
    h('p', {
      class: 'muted',
      text: damaged.backup
        ? 'Есть резервная копия последнего удачного сохранения. Повреждённый файл останется рядом под другим именем.'
        : 'Файл не будет перезаписан. Уберите его в сторону, чтобы создать новое хранилище; он останется рядом под другим именем.',
    }),
    err,
    ...buttons,
  );
  root.replaceChildren(h('div', { class: 'auth' }, card));
  buttons[0].focus();
}
