import { h, field, busy, icon } from '../dom.js';
import { openDialog } from '../dialog.js';
import { errorText } from '../bridge.js';
import { readFileText, rowLines } from '../csv.js';
import { backupPasswordProblem, makeBackup, restoreBackup, backupFileName } from '../backup.js';

function rowList(title, rows) {
  if (!rows.length) return null;
  return h(
    'div',
    { class: 'stack' },
    h('h3', { text: title }),
    h(
      'ul',
      { class: 'import-rows' },
      rowLines(rows).map((line) => h('li', { text: line })),
    ),
  );
}

// What an import did, row by row, when there is more to say than the count.
export function importReportDialog(result) {
  const { report } = result;
  if (!report.duplicates && !report.skipped.length && !report.warnings.length) return null;
  return openDialog({
    title: 'Итоги импорта',
    wide: true,
    body: h(
      'div',
      { class: 'stack import-report' },
      h('p', { role: 'status', text: result.message }),
      report.duplicates
        ? h('p', {
            class: 'muted small',
            text: 'Записи с тем же названием, именем пользователя и адресом, что уже есть в хранилище, не добавлены повторно.',
          })
        : null,
      rowList('Пропущенные строки', report.skipped),
      rowList('Замечания', report.warnings),
    ),
    actions: (close) => [
      h('button', {
        class: 'btn btn-primary',
        type: 'button',
        text: 'Готово',
        autofocus: true,
        onclick: () => close(true),
      }),
    ],
  });
}

function passwordInput(autocomplete) {
  return h('input', { class: 'input', type: 'password', autocomplete });
}

// A backup is saved the way the CSV export is: as the page's own file, through the save dialog.
export function backupDialog(ctx) {
  const pw = passwordInput('new-password');
  const pw2 = passwordInput('new-password');
  const err = h('p', { class: 'form-error', role: 'alert' });
  const status = h('p', { class: 'ok-text', role: 'status' });
  let url = null;
  const dlg = openDialog({
    title: 'Резервная копия',
    body: h(
      'form',
      { class: 'stack', novalidate: true, onsubmit: (e) => e.preventDefault() },
      h('p', {
        text: 'В копию попадают все записи: логины, заметки, коды и ключи доступа, в том числе из корзины. Файл зашифрован паролем, который вы зададите сейчас.',
      }),
      h('p', {
        class: 'warn-text',
        text: 'Без этого пароля копию не открыть. Он не обязан совпадать с мастер-паролем.',
      }),
      field('Пароль резервной копии', pw),
      field('Пароль ещё раз', pw2),
      err,
      status,
    ),
    onClose: () => {
      pw.value = '';
      pw2.value = '';
      if (url) URL.revokeObjectURL(url);
      window.__saved = undefined;
    },
    actions: (close) => {
      const ok = h(
        'button',
        { class: 'btn btn-primary', type: 'button' },
        icon('out'),
        'Сохранить копию',
      );
      ok.addEventListener('click', () => {
        const problem = backupPasswordProblem(pw.value, pw2.value);
        err.textContent = problem;
        status.textContent = '';
        if (problem) return;
        busy(
          ok,
          makeBackup(ctx.bridge, pw.value)
            .then((text) => {
              if (url) URL.revokeObjectURL(url);
              url = URL.createObjectURL(new Blob([text], { type: 'application/json' }));
              window.__saved = (name) => {
                if (!name) return;
                status.textContent = `Резервная копия сохранена: ${name}`;
                ctx.toast(`Резервная копия сохранена: ${name}`);
              };
              const a = h('a', { href: url, download: backupFileName() });
              document.body.appendChild(a);
              a.click();
              a.remove();
            })
            .catch((e) => {
              err.textContent = errorText(e);
            }),
        );
      });
      return [
        h('button', { class: 'btn', type: 'button', text: 'Закрыть', onclick: () => close(false) }),
        ok,
      ];
    },
  });
  pw.focus();
  return dlg;
}

export function restoreDialog(ctx) {
  const file = h('input', {
    type: 'file',
    accept: '.json,application/json',
    class: 'visually-hidden',
    tabindex: '-1',
  });
  const fileName = h('span', { class: 'muted small', text: 'Файл не выбран' });
  const pick = h(
    'button',
    { class: 'btn', type: 'button', onclick: () => file.click() },
    icon('in'),
    'Выбрать файл…',
  );
  const pw = passwordInput('off');
  const err = h('p', { class: 'form-error', role: 'alert' });
  let text = '';
  file.addEventListener('change', () => {
    const f = file.files && file.files[0];
    if (!f) return;
    fileName.textContent = f.name;
    readFileText(f)
      .then((t) => {
        text = t;
      })
      .catch((e) => {
        err.textContent = errorText(e);
      });
  });
  return openDialog({
    title: 'Восстановление из копии',
    body: h(
      'form',
      { class: 'stack', novalidate: true, onsubmit: (e) => e.preventDefault() },
      h('p', {
        class: 'muted small',
        text: 'Записи из копии добавляются к хранилищу. Ничего не заменяется: запись, изменённая после копии, остаётся, а её версия из копии появляется рядом.',
      }),
      h('div', { class: 'file-row' }, pick, fileName, file),
      field('Пароль резервной копии', pw),
      err,
    ),
    onClose: () => {
      pw.value = '';
      text = '';
    },
    actions: (close) => {
      const ok = h('button', { class: 'btn btn-primary', type: 'button', text: 'Восстановить' });
      ok.addEventListener('click', () => {
        err.textContent = '';
        busy(
          ok,
          restoreBackup(ctx.bridge, text, pw.value)
            .then((r) => {
              close(true);
              ctx.toast(r.message);
            })
            .catch((e) => {
              err.textContent = errorText(e);
            }),
        );
      });
      return [
        h('button', { class: 'btn', type: 'button', text: 'Отмена', onclick: () => close(false) }),
        ok,
      ];
    },
  });
}
