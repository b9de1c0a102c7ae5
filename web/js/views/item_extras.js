import { h, icon, field, nextId } from '../dom.js';
import { allPaths, folderOf, folderTree } from '../folders.js';
import { hostOf } from '../icons.js';
import { errorText } from '../bridge.js';
import { hasOwnCode, isTrashed, itemTitle } from '../filter.js';
import { codeBadge } from './badges.js';

// What an item holds beyond its kind's own fields, in the detail view and in the editor: its
// folder and its custom fields. Kept apart from detail.js so that each addition stays in one
// place.

const MASK = '••••••••••';

// The custom fields as stored: [{name, value, hidden}], anything malformed left out.
export function customFields(item) {
  const list = Array.isArray(item.fields) ? item.fields : [];
  return list
    .filter((f) => f && typeof f === 'object' && typeof f.name === 'string')
    .map((f) => ({
      name: f.name,
      value: typeof f.value === 'string' ? f.value : '',
      hidden: f.hidden === true,
    }));
}

function button(label, ic, onclick, extra = {}) {
  return h(
    'button',
    { class: 'icon-btn', type: 'button', title: label, 'aria-label': label, onclick, ...extra },
    icon(ic),
  );
}

// A login's own code, live, copied like a code item's.
function ownCodeRow(ctx, item) {
  return h(
    'div',
    { class: 'vrow' },
    h('span', { class: 'vlabel', text: 'Код' }),
    h('span', { class: 'vvalue big' }, codeBadge(ctx, item.id)),
    h(
      'span',
      { class: 'vbtns' },
      button('Скопировать код', 'copy', () => {
        const c = ctx.codes.get(item.id);
        if (c) ctx.copy(c.code);
      }),
    ),
  );
}

// The login a code item was imported beside: same title and account, no code of its own.
export function loginBeside(ctx, code) {
  const title = itemTitle(code);
  return ctx.store
    .get()
    .items.find(
      (i) =>
        i.t === 'login' &&
        !isTrashed(i) &&
        !hasOwnCode(i) &&
        itemTitle(i) === title &&
        (i.user || '') === (code.account || ''),
    );
}

function foldOffer(ctx, code, login) {
  const go = h('button', { class: 'btn btn-small', type: 'button', text: 'Перенести в логин' });
  go.addEventListener('click', () =>
    ctx.bridge
      .call('totp.fold', { code: code.id, login: login.id })
      .then(() => {
        ctx.toast('Код перенесён в логин, запись с кодом — в корзине');
        ctx.select(login.id);
      })
      .catch((e) => ctx.toast(errorText(e), 'error')),
  );
  return h(
    'div',
    { class: 'offer', role: 'note' },
    h('span', {
      text: `Рядом есть логин «${itemTitle(login)}» с той же учётной записью: код может жить в нём.`,
    }),
    go,
  );
}

// "Открыть сайт": the address in the system browser.
export function openButton(ctx, url) {
  return button('Открыть сайт', 'external', () => ctx.openSite(url));
}

// The further addresses of a login, each with its site's icon once the cache has it.
function addressRow(ctx, url) {
  const host = hostOf(url);
  const pic = h('span', { class: 'site-icon', 'aria-hidden': 'true' });
  if (host && ctx.store.get().settings.icons) {
    ctx.icons.get(host).then((src) => {
      if (src) pic.appendChild(h('img', { src, alt: '' }));
    });
  }
  return h(
    'div',
    { class: 'vrow' },
    h('span', { class: 'vlabel', text: 'Ещё адрес' }),
    h('span', { class: 'vvalue' }, pic, url),
    h(
      'span',
      { class: 'vbtns' },
      openButton(ctx, url),
      button('Скопировать адрес', 'copy', () => ctx.copy(url)),
    ),
  );
}

// One row of the detail view: a hidden value is masked until the eye is pressed, and every value
// is copied through ctx.copy, which clears the clipboard after the set time.
function fieldRow(ctx, label, value, hidden) {
  const val = h('span', { class: 'vvalue', text: hidden ? MASK : value });
  const btns = h('span', { class: 'vbtns' });
  if (hidden) {
    const eye = button('Показать', 'eye', () => {
      const on = eye.getAttribute('aria-pressed') !== 'true';
      eye.setAttribute('aria-pressed', String(on));
      eye.title = on ? 'Скрыть' : 'Показать';
      val.textContent = on ? value : MASK;
      val.classList.toggle('mono', on);
    });
    eye.setAttribute('aria-pressed', 'false');
    btns.appendChild(eye);
  }
  btns.appendChild(button(`Скопировать: ${label}`, 'copy', () => ctx.copy(value)));
  return h(
    'div',
    { class: 'vrow vrow-field' },
    h('span', { class: 'vlabel', text: label }),
    val,
    btns,
  );
}

function folderPaths(ctx) {
  const snap = ctx.store.get();
  return allPaths(folderTree(snap.items, snap.folders));
}

export const MAX_FILE_BYTES = 20 * 1024 * 1024;
export const TOO_LARGE = 'Файл больше 20 МБ';

// The attached files as stored: [{id, name, size, type, added}], anything malformed left out.
export function attachedFiles(item) {
  const list = Array.isArray(item.files) ? item.files : [];
  return list.filter(
    (f) => f && typeof f === 'object' && typeof f.id === 'string' && typeof f.name === 'string',
  );
}

export function sizeText(bytes) {
  const n = Number(bytes) || 0;
  if (n < 1024) return `${n} Б`;
  if (n < 1024 * 1024) return `${(n / 1024).toFixed(n < 10240 ? 1 : 0)} КБ`;
  return `${(n / 1024 / 1024).toFixed(1)} МБ`;
}

// A file the user chose or dropped, as file.add takes it: its name and base64 content.
export function readForUpload(file) {
  if (file.size > MAX_FILE_BYTES) return Promise.reject(new Error(TOO_LARGE));
  return new Promise((resolve, reject) => {
    const r = new FileReader();
    r.onload = () => {
      const url = String(r.result);
      resolve({ name: file.name, data: url.slice(url.indexOf(',') + 1) });
    };
    r.onerror = () => reject(new Error('Не удалось прочитать файл'));
    r.readAsDataURL(file);
  });
}

function saveAs(ctx, item, f) {
  ctx.bridge
    .call('file.get', { item: item.id, file: f.id })
    .then((data) => {
      const raw = atob(data);
      const bytes = new Uint8Array(raw.length);
      for (let i = 0; i < raw.length; i += 1) bytes[i] = raw.charCodeAt(i);
      const url = URL.createObjectURL(new Blob([bytes], { type: f.type || '' }));
      const a = h('a', { href: url, download: f.name });
      document.body.appendChild(a);
      a.click();
      a.remove();
      setTimeout(() => URL.revokeObjectURL(url), 60000);
    })
    .catch((e) => ctx.toast(errorText(e), 'error'));
}

// The files of the detail view: each opened with the desktop's handler, saved elsewhere or
// removed (after asking).
function filesSection(ctx, item) {
  const files = attachedFiles(item);
  if (!files.length) return null;
  const trashed = isTrashed(item);
  return h(
    'section',
    { class: 'files', 'aria-label': 'Файлы' },
    h('h3', { class: 'history-title', text: 'Файлы' }),
    h(
      'div',
      { class: 'vrows' },
      files.map((f) =>
        h(
          'div',
          { class: 'vrow file-row' },
          h('span', { class: 'vlabel' }, icon('clip')),
          h(
            'span',
            { class: 'vvalue' },
            h('span', { class: 'file-name', text: f.name }),
            h('span', { class: 'muted small', text: ` ${sizeText(f.size)}` }),
          ),
          h(
            'span',
            { class: 'vbtns' },
            button('Открыть', 'external', () =>
              ctx.bridge
                .call('file.open', { item: item.id, file: f.id })
                .catch((e) => ctx.toast(errorText(e), 'error')),
            ),
            button('Сохранить как…', 'out', () => saveAs(ctx, item, f)),
            trashed
              ? null
              : button('Удалить файл', 'trash', async () => {
                  const ok = await ctx.confirm({
                    title: 'Удалить файл?',
                    text: `«${f.name}» будет удалён из записи.`,
                  });
                  if (!ok) return;
                  ctx.bridge
                    .call('file.remove', { item: item.id, file: f.id })
                    .then(() => ctx.toast('Файл удалён'))
                    .catch((e) => ctx.toast(errorText(e), 'error'));
                }),
          ),
        ),
      ),
    ),
  );
}

// What the detail view shows below its rows: the attached files.
export function extraSections(ctx, item) {
  return filesSection(ctx, item);
}

// The rows the detail view shows after the kind's own fields.
export function extraRows(ctx, item) {
  const rows = [];
  if (hasOwnCode(item)) rows.push(ownCodeRow(ctx, item));
  if (item.t === 'totp' && !isTrashed(item)) {
    const login = loginBeside(ctx, item);
    if (login) rows.push(foldOffer(ctx, item, login));
  }
  if (item.t === 'login' || item.t === 'passkey') {
    for (const u of moreAddresses(item)) rows.push(addressRow(ctx, u));
  }
  for (const f of customFields(item)) {
    if (f.name || f.value) rows.push(fieldRow(ctx, f.name || 'Поле', f.value, f.hidden));
  }
  const folder = folderOf(item);
  // Shown also without a folder: its button is how one item is moved from the detail view.
  if (item.trashed === undefined) {
    rows.push(
      h(
        'div',
        { class: 'vrow' },
        h('span', { class: 'vlabel', text: 'Папка' }),
        folder
          ? h('span', { class: 'vvalue' }, icon('folder'), ` ${folder.split('/').join(' › ')}`)
          : h('span', { class: 'vvalue muted', text: 'Без папки' }),
        h(
          'span',
          { class: 'vbtns' },
          h(
            'button',
            {
              class: 'icon-btn',
              type: 'button',
              title: 'Переместить в…',
              'aria-label': 'Переместить в…',
              onclick: () => ctx.folders.moveAsked([item], folderPaths(ctx)),
            },
            icon('folder'),
          ),
        ),
      ),
    );
  }
  return rows;
}

// The editor's part: `parts` to show, `apply(item)` to put what was typed into the item to save,
// `state()` for telling whether anything changed.
export function extraEditor(ctx, editing, values) {
  const folder = h('input', {
    class: 'input',
    id: nextId(),
    type: 'text',
    value: editing.original ? folderOf(values) : editing.folder || '',
    spellcheck: 'false',
    autocomplete: 'off',
    placeholder: 'Без папки',
    list: nextId('folders'),
  });
  const choices = h(
    'datalist',
    { id: folder.getAttribute('list') },
    folderPaths(ctx).map((p) => h('option', { value: p })),
  );
  const otp =
    editing.kind === 'login'
      ? h('input', {
          class: 'input',
          id: nextId(),
          type: 'text',
          value: typeof values.otp === 'string' ? values.otp : '',
          placeholder: 'otpauth://totp/… или steam://…',
          spellcheck: 'false',
          autocomplete: 'off',
        })
      : null;
  const fields = fieldsEditor(customFields(values));
  const urls = editing.kind === 'login' ? urlsEditor(moreAddresses(values)) : null;
  const uploads = filesEditor(ctx, attachedFiles(values));
  const parts = [
    uploads.el,
    urls?.el,
    otp ? field('Одноразовый код (ссылка)', otp) : null,
    fields.el,
    field('Папка', h('div', {}, folder, choices)),
  ];
  return {
    parts,
    apply(item) {
      const list = fields.read();
      if (list.length) item.fields = list;
      else delete item.fields;
      if (otp) {
        if (otp.value.trim()) item.otp = otp.value.trim();
        else delete item.otp;
      }
      if (urls) {
        const more = urls.read();
        if (more.length) item.urls = more;
        else delete item.urls;
      }
      // What the user typed is tidied as the native side would refuse it otherwise.
      const path = folder.value
        .split('/')
        .map((s) => s.trim())
        .filter(Boolean)
        .join('/');
      if (path) item.folder = path;
      else delete item.folder;
    },
    state: () => [folder.value, fields.read(), urls?.read(), otp?.value, uploads.pending.length],
    // The files chosen or dropped, attached once the item has its id; the first refusal stops.
    async afterSave(id) {
      for (const f of uploads.pending) await ctx.bridge.call('file.add', { item: id, ...f });
    },
  };
}

// The files in the editor: those attached already, and the ones to attach, chosen or dropped.
function filesEditor(ctx, existing) {
  const pending = [];
  const list = h('div', { class: 'custom-fields' });
  const err = h('p', { class: 'form-error', role: 'alert' });
  const chooser = h('input', { type: 'file', multiple: true, hidden: true });
  const draw = () => {
    list.replaceChildren(
      ...existing.map((f) =>
        h(
          'div',
          { class: 'cf-row' },
          icon('clip'),
          h('span', { text: `${f.name} (${sizeText(f.size)})` }),
        ),
      ),
      ...pending.map((f, i) => {
        const row = h('div', { class: 'cf-row is-new' }, icon('clip'), h('span', { text: f.name }));
        row.appendChild(
          button('Не прикреплять', 'trash', () => {
            pending.splice(i, 1);
            draw();
          }),
        );
        return row;
      }),
    );
  };
  const take = async (files) => {
    err.textContent = '';
    for (const file of files) {
      try {
        pending.push(await readForUpload(file));
      } catch (e) {
        err.textContent = `${file.name}: ${errorText(e)}`;
      }
    }
    draw();
  };
  chooser.addEventListener('change', () => {
    take([...chooser.files]);
    chooser.value = '';
  });
  const zone = h(
    'div',
    { class: 'drop-zone' },
    h('span', { class: 'muted small', text: 'Перетащите файлы сюда или ' }),
    h('button', {
      class: 'btn btn-small',
      type: 'button',
      text: 'Выбрать файл…',
      onclick: () => chooser.click(),
    }),
    chooser,
  );
  zone.addEventListener('dragover', (e) => {
    if (!e.dataTransfer || !e.dataTransfer.types.includes('Files')) return;
    e.preventDefault();
    zone.classList.add('is-drop');
  });
  zone.addEventListener('dragleave', () => zone.classList.remove('is-drop'));
  zone.addEventListener('drop', (e) => {
    zone.classList.remove('is-drop');
    if (!e.dataTransfer || !e.dataTransfer.files.length) return;
    e.preventDefault();
    take([...e.dataTransfer.files]);
  });
  draw();
  return {
    pending,
    el: h(
      'div',
      { class: 'field' },
      h('span', { class: 'field-label', text: 'Файлы' }),
      list,
      zone,
      err,
    ),
  };
}

// The further addresses as stored, anything but text left out.
function moreAddresses(item) {
  return (Array.isArray(item.urls) ? item.urls : []).filter((u) => typeof u === 'string' && u);
}

// The further addresses in the editor: one input each, added and removed by the user.
function urlsEditor(initial) {
  const list = h('div', { class: 'custom-fields' });
  const line = (value) => {
    const row = h(
      'div',
      { class: 'cf-row' },
      h('input', {
        class: 'input url-more',
        type: 'text',
        value,
        inputmode: 'url',
        placeholder: 'https://…',
        'aria-label': 'Ещё адрес сайта',
        spellcheck: 'false',
        autocomplete: 'off',
      }),
    );
    row.appendChild(button('Удалить адрес', 'trash', () => row.remove()));
    return row;
  };
  for (const u of initial) list.appendChild(line(u));
  const el = h(
    'div',
    { class: 'field' },
    h('span', { class: 'field-label', text: 'Другие адреса' }),
    list,
    h(
      'button',
      {
        class: 'btn btn-small',
        type: 'button',
        onclick: () => {
          list.appendChild(line(''));
          list.lastChild.querySelector('input').focus();
        },
      },
      icon('plus'),
      'Добавить адрес',
    ),
  );
  return {
    el,
    read: () => [...list.querySelectorAll('.url-more')].map((i) => i.value.trim()).filter(Boolean),
  };
}

// The custom fields in the editor: each a name, a value and whether it is hidden, in order; the
// user adds, removes and moves them. Fields left with neither name nor value are dropped.
function fieldsEditor(initial) {
  const list = h('div', { class: 'custom-fields' });
  const el = h(
    'div',
    { class: 'field' },
    h('span', { class: 'field-label', text: 'Дополнительные поля' }),
    list,
    h(
      'button',
      {
        class: 'btn btn-small',
        type: 'button',
        onclick: () => {
          list.appendChild(line({ name: '', value: '', hidden: false }));
          list.lastChild.querySelector('input').focus();
        },
      },
      icon('plus'),
      'Добавить поле',
    ),
  );
  function line(f) {
    const name = h('input', {
      class: 'input cf-name',
      type: 'text',
      value: f.name,
      placeholder: 'Название',
      'aria-label': 'Название поля',
      spellcheck: 'false',
      autocomplete: 'off',
    });
    const value = h('input', {
      class: 'input cf-value',
      type: f.hidden ? 'password' : 'text',
      value: f.value,
      placeholder: 'Значение',
      'aria-label': 'Значение поля',
      spellcheck: 'false',
      autocomplete: 'off',
    });
    const hidden = h('input', { type: 'checkbox', class: 'cf-hidden', checked: f.hidden });
    hidden.addEventListener('change', () => {
      value.type = hidden.checked ? 'password' : 'text';
    });
    const row = h(
      'div',
      { class: 'cf-row' },
      name,
      value,
      h('label', { class: 'cf-hide', title: 'Скрывать значение' }, hidden, 'Скрыто'),
      button(
        'Выше',
        'chevron',
        () => {
          if (row.previousSibling) list.insertBefore(row, row.previousSibling);
        },
        { class: 'icon-btn cf-up' },
      ),
      button(
        'Ниже',
        'chevron',
        () => {
          if (row.nextSibling) list.insertBefore(row.nextSibling, row);
        },
        { class: 'icon-btn cf-down' },
      ),
      button('Удалить поле', 'trash', () => row.remove()),
    );
    return row;
  }
  for (const f of initial) list.appendChild(line(f));
  return {
    el,
    read: () =>
      [...list.children]
        .map((row) => ({
          name: row.querySelector('.cf-name').value.trim(),
          value: row.querySelector('.cf-value').value,
          hidden: row.querySelector('.cf-hidden').checked,
        }))
        .filter((f) => f.name || f.value),
  };
}
