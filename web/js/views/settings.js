import { h, field, busy, icon } from '../dom.js';
import { AUTOLOCK_CHOICES, CLEAR_CHOICES, THEMES, ACCENTS, ACCENT_NAMES } from '../settings.js';
import { closeRow, iconsNote } from './window_settings.js';
import {
  importCsv,
  importFile,
  isWholeFile,
  readFileBytes,
  FILE_PASSWORD_ERRORS,
  exportCsvChecked,
  exportSavedText,
  exportFileName,
  CSV_COLUMNS,
} from '../csv.js';
import { masterCheck } from '../forms.js';
import { wipeDialog } from './wipe.js';
import { errorText } from '../bridge.js';
import { openDialog } from '../dialog.js';
import { strengthMeter } from './badges.js';
import { plural } from '../i18n.js';
import { importReportDialog, backupDialog, restoreDialog } from './transfer.js';
import { browsersSection } from './browsers.js';

function select(choices, value, onChange, label) {
  const known = choices.some(([v]) => v === value);
  const all = known ? choices : [...choices, [value, String(value)]];
  const s = h(
    'select',
    { class: 'input', 'aria-label': label },
    all.map(([v, text]) =>
      h('option', { value: String(v), text, selected: v === value ? true : null }),
    ),
  );
  s.addEventListener('change', () => onChange(s.value));
  return s;
}

function section(title, ...body) {
  return h('section', { class: 'card' }, h('h3', { text: title }), ...body);
}

export function renderSettings(root, ctx) {
  const st = ctx.store.get().settings;
  const fail = (e) => ctx.toast(errorText(e), 'error');
  const set = (p) => p.catch(fail);

  const themeGroup = h(
    'div',
    { class: 'seg', role: 'radiogroup', 'aria-label': 'Тема' },
    THEMES.map(([v, text]) => {
      const r = h('input', {
        type: 'radio',
        name: 'theme',
        value: v,
        checked: st.theme === v || (v === 'system' && !THEMES.some(([k]) => k === st.theme)),
      });
      r.addEventListener('change', () => set(ctx.settings.theme(v)));
      return h('label', { class: 'seg-item' }, r, h('span', { text }));
    }),
  );

  const swatches = h(
    'div',
    { class: 'swatches', role: 'radiogroup', 'aria-label': 'Акцентный цвет' },
    ACCENTS.map((c, i) => {
      const r = h('input', {
        type: 'radio',
        name: 'accent',
        value: c,
        checked: st.accent.toLowerCase() === c,
        'aria-label': ACCENT_NAMES[i],
        title: ACCENT_NAMES[i],
      });
      r.addEventListener('change', () => set(ctx.settings.accent(c)));
      const sw = h('label', { class: 'swatch' }, r, h('span', { class: 'dot' }));
      sw.style.setProperty('--sw', c);
      return sw;
    }),
    (() => {
      const custom = h('input', {
        type: 'color',
        class: 'color',
        value: /^#[0-9a-f]{6}$/i.test(st.accent) ? st.accent : '#4f6bed',
        'aria-label': 'Свой цвет',
        title: 'Свой цвет',
      });
      custom.addEventListener('change', () => set(ctx.settings.accent(custom.value)));
      return custom;
    })(),
  );

  const icons = h('input', { type: 'checkbox', class: 'switch', checked: st.icons });
  icons.addEventListener('change', () => set(ctx.settings.icons(icons.checked)));

  root.replaceChildren(
    h(
      'div',
      { class: 'page' },
      h('h2', { class: 'page-title', text: 'Настройки' }),
      section(
        'Безопасность',
        h(
          'div',
          { class: 'set-row' },
          h('span', { text: 'Закрывать хранилище, если не пользуюсь' }),
          select(
            AUTOLOCK_CHOICES,
            st.autolock,
            (v) => set(ctx.settings.autolock(v)),
            'Автоблокировка',
          ),
        ),
        h(
          'div',
          { class: 'set-row' },
          h('span', { text: 'Очищать буфер обмена после копирования' }),
          select(CLEAR_CHOICES, st.clear, (v) => set(ctx.settings.clear(v)), 'Очистка буфера'),
        ),
        ...closeRow(ctx, set),
        h(
          'div',
          { class: 'btn-row' },
          h(
            'button',
            { class: 'btn', type: 'button', onclick: () => changeMaster(ctx) },
            icon('key'),
            'Сменить мастер-пароль',
          ),
          h(
            'button',
            { class: 'btn', type: 'button', onclick: () => ctx.lock() },
            icon('lock'),
            'Закрыть сейчас',
          ),
        ),
      ),
      section(
        'Оформление',
        h('div', { class: 'set-row' }, h('span', { text: 'Тема' }), themeGroup),
        h('div', { class: 'set-row' }, h('span', { text: 'Акцентный цвет' }), swatches),
        h('label', { class: 'set-row' }, h('span', { text: 'Значки сайтов' }), icons),
        iconsNote(),
      ),
      browsersSection(ctx),
      section(
        'Импорт и экспорт',
        h('p', {
          class: 'muted small',
          text: `Импортируются логины, заметки и одноразовые коды; в CSV экспортируются только логины. ${CSV_COLUMNS}`,
        }),
        h(
          'div',
          { class: 'btn-row' },
          h(
            'button',
            { class: 'btn', type: 'button', onclick: () => importDialog(ctx) },
            icon('in'),
            'Импорт из CSV',
          ),
          h(
            'button',
            { class: 'btn', type: 'button', onclick: () => exportDialog(ctx) },
            icon('out'),
            'Экспорт в CSV',
          ),
        ),
        h('p', {
          class: 'muted small',
          text: 'Резервная копия хранит все записи всех видов, зашифрованные паролем, который вы зададите.',
        }),
        h(
          'div',
          { class: 'btn-row' },
          h(
            'button',
            { class: 'btn', type: 'button', onclick: () => backupDialog(ctx) },
            icon('out'),
            'Резервная копия…',
          ),
          h(
            'button',
            { class: 'btn', type: 'button', onclick: () => restoreDialog(ctx) },
            icon('in'),
            'Восстановить из копии…',
          ),
        ),
      ),
      section(
        'Опасная зона',
        h('p', {
          class: 'muted small',
          text: 'Стирание удаляет хранилище и значки сайтов с этого компьютера. Записи, которые не синхронизированы, пропадут навсегда.',
        }),
        h(
          'button',
          { class: 'btn btn-danger', type: 'button', onclick: () => wipeDialog(ctx) },
          icon('trash'),
          'Стереть хранилище',
        ),
      ),
    ),
  );
}

function changeMaster(ctx) {
  const old = h('input', { class: 'input', type: 'password', autocomplete: 'current-password' });
  const pw = h('input', { class: 'input', type: 'password', autocomplete: 'new-password' });
  const pw2 = h('input', { class: 'input', type: 'password', autocomplete: 'new-password' });
  const meter = strengthMeter(ctx.bridge);
  const err = h('p', { class: 'form-error', role: 'alert' });
  const rule = h('p', { class: 'rule' });
  const check = () => {
    const c = masterCheck(pw.value, pw2.value);
    meter.update(pw.value);
    rule.textContent = c.tooShort ? c.message : '';
    return c;
  };
  pw.addEventListener('input', check);
  pw2.addEventListener('input', check);
  check();
  const dlg = openDialog({
    title: 'Смена мастер-пароля',
    body: h(
      'form',
      {
        class: 'stack',
        novalidate: true,
        onsubmit: (e) => {
          e.preventDefault();
        },
      },
      field('Текущий мастер-пароль', old),
      field('Новый мастер-пароль', pw, meter.el),
      rule,
      field('Новый ещё раз', pw2),
      err,
    ),
    actions: (close) => {
      const ok = h('button', { class: 'btn btn-primary', type: 'button', text: 'Сменить' });
      ok.addEventListener('click', () => {
        const c = check();
        if (!old.value) {
          err.textContent = 'Введите текущий мастер-пароль';
          return;
        }
        if (!c.ok) {
          err.textContent = c.message;
          return;
        }
        err.textContent = '';
        ok.textContent = 'Перешифровываю…';
        busy(
          ok,
          ctx.bridge
            .call('vault.change', { old: old.value, new: pw.value })
            .then(() => {
              close(true);
              ctx.toast('Мастер-пароль изменён');
            })
            .catch((e) => {
              err.textContent = errorText(e);
              ok.textContent = 'Сменить';
            }),
        );
      });
      return [
        h('button', { class: 'btn', type: 'button', text: 'Отмена', onclick: () => close(false) }),
        ok,
      ];
    },
  });
  dlg.el.querySelector('form').addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      dlg.el.querySelector('.btn-primary').click();
    }
  });
  old.focus();
}

function importDialog(ctx) {
  // The browser's own file control would speak English; a button of ours opens it instead.
  const file = h('input', {
    type: 'file',
    accept: '.csv,.kdbx,.json,.backup,text/csv,text/plain',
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
  const text = h('textarea', {
    class: 'input mono',
    rows: '8',
    placeholder: 'name,url,username,password\n…',
    spellcheck: 'false',
  });
  const err = h('p', { class: 'form-error', role: 'alert' });
  // A KeePass database, a backup or a JSON export is read whole by the native side; its
  // password is asked for when the file needs one.
  let whole = null;
  const filePassword = h('input', { class: 'input', type: 'password', autocomplete: 'off' });
  // A KeePass database may open with a key file, alone or with the password.
  let keyFile = null;
  const keyInput = h('input', { type: 'file', class: 'visually-hidden', tabindex: '-1' });
  const keyName = h('span', { class: 'muted small', text: 'Файл-ключ не выбран' });
  keyInput.addEventListener('change', () => {
    const f = keyInput.files && keyInput.files[0];
    if (!f) return;
    keyName.textContent = f.name;
    readFileBytes(f)
      .then((bytes) => {
        keyFile = bytes;
      })
      .catch((e) => {
        err.textContent = errorText(e);
      });
  });
  const passwordRow = h(
    'div',
    { class: 'stack' },
    field('Пароль файла', filePassword),
    h(
      'div',
      { class: 'file-row' },
      h('button', { class: 'btn', type: 'button', onclick: () => keyInput.click() }, 'Файл-ключ…'),
      keyName,
      keyInput,
    ),
  );
  passwordRow.hidden = true;
  file.addEventListener('change', () => {
    const f = file.files && file.files[0];
    if (f) {
      fileName.textContent = f.name;
      whole = null;
      readFileBytes(f)
        .then((bytes) => {
          if (isWholeFile(bytes)) {
            whole = { bytes, name: f.name };
            text.value = '';
            passwordRow.hidden = false;
          } else {
            text.value = new TextDecoder().decode(bytes);
          }
        })
        .catch((e) => {
          err.textContent = errorText(e);
        });
    }
  });
  openDialog({
    title: 'Импорт из CSV',
    wide: true,
    body: h(
      'div',
      { class: 'stack' },
      h('div', { class: 'file-row' }, pick, fileName, file),
      passwordRow,
      field('Или вставьте текст', text),
      err,
    ),
    actions: (close) => {
      const ok = h('button', { class: 'btn btn-primary', type: 'button', text: 'Импортировать' });
      ok.addEventListener('click', () =>
        busy(
          ok,
          (whole && !text.value
            ? importFile(ctx.bridge, whole.bytes, whole.name, filePassword.value, keyFile)
            : importCsv(ctx.bridge, text.value)
          )
            .then((r) => {
              text.value = '';
              filePassword.value = '';
              close(true);
              ctx.toast(r.message);
              importReportDialog(r);
            })
            .catch((e) => {
              err.textContent = errorText(e);
              if (FILE_PASSWORD_ERRORS.includes(e && e.message)) {
                passwordRow.hidden = false;
                filePassword.select();
              }
            }),
        ),
      );
      return [
        h('button', { class: 'btn', type: 'button', text: 'Отмена', onclick: () => close(false) }),
        ok,
      ];
    },
  });
}

// The export shows every password in the clear: it asks for the master password first.
function exportDialog(ctx) {
  const pw = h('input', { class: 'input', type: 'password', autocomplete: 'current-password' });
  const err = h('p', { class: 'form-error', role: 'alert' });
  const dlg = openDialog({
    title: 'Экспорт в CSV',
    body: h(
      'form',
      { class: 'stack', novalidate: true, onsubmit: (e) => e.preventDefault() },
      h('p', {
        text: 'В файле экспорта все пароли будут открытым текстом. Чтобы продолжить, введите мастер-пароль.',
      }),
      field('Мастер-пароль', pw),
      err,
    ),
    onClose: () => {
      pw.value = '';
    },
    actions: (close) => {
      const ok = h('button', { class: 'btn btn-primary', type: 'button', text: 'Продолжить' });
      ok.addEventListener('click', () => {
        err.textContent = '';
        // The check derives the key on a worker, which takes a moment: the button says so.
        busy(
          ok,
          exportCsvChecked(ctx.bridge, pw.value)
            .then((csv) => {
              close(true);
              csvDialog(ctx, csv);
            })
            .catch((e) => {
              err.textContent = errorText(e);
              pw.select();
            }),
        );
      });
      return [
        h('button', { class: 'btn', type: 'button', text: 'Отмена', onclick: () => close(false) }),
        ok,
      ];
    },
  });
  pw.focus();
  return dlg;
}

// Saving a file is the default; copying puts every password on the clipboard in the clear, so it
// is the lesser choice.
function csvDialog(ctx, csv) {
  const area = h('textarea', {
    class: 'input mono',
    rows: '10',
    readonly: true,
    value: csv,
    spellcheck: 'false',
    'aria-label': 'CSV',
  });
  const status = h('p', { class: 'ok-text', role: 'status' });
  let url = null;
  const dlg = openDialog({
    title: 'Экспорт в CSV',
    wide: true,
    body: h(
      'div',
      { class: 'stack' },
      h('p', {
        text: `Экспортируются только логины (${itemsCountText(csv)}): заметки, коды и ключи доступа в файл не попадают.`,
      }),
      h('p', {
        class: 'warn-text',
        text: 'В этом тексте пароли открыты. Храните файл в надёжном месте и удалите, когда он станет не нужен.',
      }),
      area,
      status,
    ),
    onClose: () => {
      area.value = '';
      if (url) URL.revokeObjectURL(url);
      window.__saved = undefined;
    },
    actions: (close) => {
      const save = h(
        'button',
        { class: 'btn btn-primary', type: 'button', autofocus: true },
        icon('out'),
        'Сохранить файл',
      );
      save.addEventListener('click', () => {
        if (url) URL.revokeObjectURL(url);
        url = URL.createObjectURL(new Blob([csv], { type: 'text/csv;charset=utf-8' }));
        status.textContent = '';
        // The app calls this when the file is written (its name and path) or the save was
        // called off (null).
        window.__saved = (name, path) => {
          if (!name) return;
          status.textContent = exportSavedText(name, path);
          ctx.toast(`Файл сохранён: ${path || name}`);
        };
        const a = h('a', { href: url, download: exportFileName() });
        document.body.appendChild(a);
        a.click();
        a.remove();
      });
      return [
        h('button', {
          class: 'btn',
          type: 'button',
          text: 'Закрыть',
          onclick: () => close(false),
        }),
        h(
          'button',
          { class: 'btn', type: 'button', onclick: () => ctx.copy(csv) },
          icon('copy'),
          'Скопировать',
        ),
        save,
      ];
    },
  });
  return dlg;
}

// How many logins the CSV text holds: its lines after the header, quoted line breaks aside.
function itemsCountText(csv) {
  let rows = 0;
  let quoted = false;
  for (const ch of csv) {
    if (ch === '"') quoted = !quoted;
    else if (ch === '\n' && !quoted) rows += 1;
  }
  if (csv && !csv.endsWith('\n')) rows += 1;
  const n = Math.max(0, rows - 1);
  return `${n} ${plural(n, 'логин', 'логина', 'логинов')}`;
}
