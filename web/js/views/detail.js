import { h, icon, field, busy, nextId } from '../dom.js';
import {
  FIELDS,
  buildItem,
  saveItem,
  blankItem,
  addFromLink,
  addFromQr,
  historyRows,
  codeProblemText,
} from '../items.js';
import { itemTitle } from '../filter.js';
import { KIND_SINGULAR, trashLeftText } from '../i18n.js';
import { errorText } from '../bridge.js';
import { avatar, codeBadge, starButton, strengthMeter } from './badges.js';
import { isTrashed } from '../filter.js';
import { generate } from '../gen.js';
import { extraEditor, extraRows, extraSections, openButton } from './item_extras.js';
import { KEYS } from '../keys.js';

function formatDate(ms) {
  if (!ms) return '';
  return new Date(ms).toLocaleString('ru-RU', {
    day: 'numeric',
    month: 'long',
    year: 'numeric',
    hour: '2-digit',
    minute: '2-digit',
  });
}

function back(ctx) {
  return h(
    'button',
    { class: 'btn btn-ghost back', type: 'button', onclick: () => ctx.select(null) },
    icon('back'),
    'Назад',
  );
}

export function renderDetail(box, ctx) {
  const { editing, selected } = ctx.ui;
  if (editing) return renderEditor(box, ctx, editing);
  // No editor, no unsaved edit for a lock to save.
  ctx.draft.clear();
  const empty = ctx.store.get().items.length === 0;
  const item = ctx.store.get().items.find((i) => i.id === selected);
  if (!item) {
    const keys = KEYS.filter(([k]) => !['Ctrl+S', 'Escape', 'Delete', 'Enter'].includes(k));
    box.replaceChildren(
      h(
        'div',
        { class: 'detail-empty' },
        h('div', { class: 'logo faint', 'aria-hidden': 'true' }),
        h('p', {
          class: empty ? 'muted' : 'muted detail-hint',
          text: empty ? 'Хранилище пока пустое — добавьте первую запись' : 'Выберите запись слева',
        }),
        h(
          'dl',
          { class: 'keys' },
          keys.map(([k, what]) => [h('dt', {}, h('kbd', { text: k })), h('dd', { text: what })]),
        ),
      ),
    );
    return;
  }
  const rows = [];
  for (const f of FIELDS[item.t] || []) {
    if (f.key === 'title') continue;
    const v = item[f.key];
    if (v === undefined || v === null || v === '') continue;
    if (item.t === 'totp' && ['digits', 'period', 'algo', 'secret'].includes(f.key)) continue;
    rows.push(valueRow(ctx, f, String(v)));
  }
  rows.push(...extraRows(ctx, item));
  if (item.t === 'totp') {
    rows.unshift(
      h(
        'div',
        { class: 'vrow' },
        h('span', { class: 'vlabel', text: 'Код' }),
        h('span', { class: 'vvalue big' }, codeBadge(ctx, item)),
        h(
          'span',
          { class: 'vbtns' },
          codeProblemText(item)
            ? null
            : h(
                'button',
                {
                  class: 'icon-btn',
                  type: 'button',
                  title: 'Скопировать код',
                  'aria-label': 'Скопировать код',
                  onclick: () => {
                    const c = ctx.codes.get(item.id);
                    if (c) ctx.copy(c.code);
                  },
                },
                icon('copy'),
              ),
        ),
      ),
    );
  }
  const trashed = isTrashed(item);
  // A trashed item is only looked at: it comes back first, or goes for good.
  const actions = trashed
    ? [
        h(
          'button',
          { class: 'btn btn-primary', type: 'button', onclick: () => ctx.restore([item]) },
          icon('restore'),
          'Восстановить',
        ),
        h(
          'button',
          { class: 'btn btn-danger-ghost', type: 'button', onclick: () => ctx.purge([item]) },
          icon('trash'),
          'Удалить навсегда',
        ),
      ]
    : [
        h(
          'button',
          { class: 'btn', type: 'button', onclick: () => ctx.edit(item) },
          icon('edit'),
          'Изменить',
        ),
        h(
          'button',
          { class: 'btn btn-danger-ghost', type: 'button', onclick: () => ctx.deleteItem(item) },
          icon('trash'),
          'Удалить',
        ),
      ];
  box.replaceChildren(
    h(
      'article',
      { class: 'detail', tabindex: '-1' },
      back(ctx),
      trashed
        ? h('p', {
            class: 'trash-note',
            role: 'note',
            text: `В корзине. ${trashLeftText(item.trashed, Date.now())} до удаления навсегда.`,
          })
        : null,
      h(
        'header',
        { class: 'detail-head' },
        avatar(ctx, item, 'big'),
        h(
          'div',
          { class: 'detail-title' },
          h('h2', { text: itemTitle(item) }),
          h('p', { class: 'muted', text: KIND_SINGULAR[item.t] || item.t }),
        ),
        trashed ? null : reachable(starButton(ctx, item, 'icon-btn star-btn detail-star')),
      ),
      h('div', { class: 'vrows' }, rows),
      extraSections(ctx, item),
      item.t === 'login' ? passwordHistory(ctx, item) : null,
      item.updated
        ? h('p', { class: 'muted small', text: `Изменено ${formatDate(item.updated)}` })
        : null,
      h('div', { class: 'detail-actions' }, actions),
    ),
  );
}

// The list's star stays out of the Tab order (the row has the keys); the detail's is in it.
function reachable(button) {
  button.removeAttribute('tabindex');
  return button;
}

// Earlier passwords of a login, each hidden until asked for and copied like the password itself.
function passwordHistory(ctx, item) {
  const rows = historyRows(item);
  if (!rows.length) return null;
  return h(
    'section',
    { class: 'history', 'aria-label': 'История паролей' },
    h('h3', { class: 'history-title', text: 'История паролей' }),
    h(
      'div',
      { class: 'vrows' },
      rows.map((e) =>
        valueRow(
          ctx,
          {
            label: `Заменён ${formatDate(e.replaced)}`,
            type: 'password',
            copyLabel: 'Скопировать прежний пароль',
          },
          e.pass,
        ),
      ),
    ),
  );
}

// The button that shows or hides a secret; the caller decides what pressing it reveals.
function eyeButton() {
  return h(
    'button',
    {
      class: 'icon-btn',
      type: 'button',
      title: 'Показать',
      'aria-label': 'Показать',
      'aria-pressed': 'false',
    },
    icon('eye'),
  );
}

function valueRow(ctx, f, v) {
  const secret = f.type === 'password';
  const val = h('span', {
    class: f.type === 'textarea' ? 'vvalue pre' : 'vvalue',
    text: secret ? '••••••••••' : v,
  });
  const btns = h('span', { class: 'vbtns' });
  if (secret) {
    const eye = eyeButton();
    eye.addEventListener('click', () => {
      const on = eye.getAttribute('aria-pressed') !== 'true';
      eye.setAttribute('aria-pressed', String(on));
      eye.title = on ? 'Скрыть' : 'Показать';
      val.textContent = on ? v : '••••••••••';
      val.classList.toggle('mono', on);
    });
    btns.appendChild(eye);
  }
  if (f.type === 'url' && ctx.openSite) btns.appendChild(openButton(ctx, v));
  if (f.copy || secret || f.type === 'url') {
    const label = f.copyLabel || `Скопировать: ${f.label.toLowerCase()}`;
    btns.appendChild(
      h(
        'button',
        {
          class: 'icon-btn',
          type: 'button',
          title: label,
          'aria-label': label,
          onclick: () => ctx.copy(v),
        },
        icon('copy'),
      ),
    );
  }
  return h('div', { class: 'vrow' }, h('span', { class: 'vlabel', text: f.label }), val, btns);
}

function input(f, value) {
  const id = nextId();
  if (f.type === 'textarea')
    return h('textarea', { class: 'input', id, rows: '4', value: value ?? '' });
  if (f.type === 'select')
    return h(
      'select',
      { class: 'input', id },
      f.options.map((o) => h('option', { value: o, text: o, selected: o === value ? true : null })),
    );
  const type = f.type === 'number' ? 'number' : f.type === 'password' ? 'password' : 'text';
  return h('input', {
    class: 'input',
    id,
    type,
    value: value ?? '',
    spellcheck: 'false',
    autocomplete: 'off',
    min: f.type === 'number' ? '1' : null,
    inputmode: f.type === 'url' ? 'url' : null,
  });
}

function renderEditor(box, ctx, editing) {
  const { kind, original } = editing;
  const values = original ? { ...original } : blankItem(kind);
  const inputs = {};
  const parts = [];
  for (const f of FIELDS[kind]) {
    const inp = input(f, values[f.key]);
    inputs[f.key] = inp;
    if (f.type === 'password') {
      const meter = kind === 'login' ? strengthMeter(ctx.bridge) : null;
      const eye = eyeButton();
      eye.addEventListener('click', () => {
        const on = inp.type === 'password';
        inp.type = on ? 'text' : 'password';
        eye.setAttribute('aria-pressed', String(on));
      });
      const tools = [eye];
      if (kind === 'login') {
        const gen = h(
          'button',
          {
            class: 'icon-btn',
            type: 'button',
            title: 'Сгенерировать',
            'aria-label': 'Сгенерировать пароль',
          },
          icon('dice'),
        );
        gen.addEventListener('click', () =>
          busy(
            gen,
            generate(ctx.bridge, ctx.ui.gen)
              .then((p) => {
                inp.value = p;
                // As if typed: the draft and the strength meter follow.
                inp.dispatchEvent(new Event('input', { bubbles: true }));
                inp.type = 'text';
                eye.setAttribute('aria-pressed', 'true');
                if (meter) meter.update(p);
              })
              .catch((e) => ctx.toast(errorText(e), 'error')),
          ),
        );
        tools.push(gen);
      }
      if (meter) {
        inp.addEventListener('input', () => meter.update(inp.value));
        meter.update(inp.value);
      }
      parts.push(
        h(
          'div',
          { class: 'field' },
          h('label', { for: inp.id, text: f.label }),
          h('div', { class: 'input-group' }, inp, tools),
          meter ? meter.el : null,
        ),
      );
    } else if (f.type === 'number' || f.type === 'select') {
      // Code length, period and algorithm are short values: one row keeps the form compact.
      const last = parts[parts.length - 1];
      const group =
        last && last.classList.contains('field-row') ? last : h('div', { class: 'field-row' });
      if (group !== last) parts.push(group);
      group.appendChild(field(f.label, inp));
    } else {
      parts.push(field(f.label, inp));
    }
  }
  const extras = extraEditor(ctx, editing, values);
  parts.push(...extras.parts);
  const err = h('p', { class: 'form-error', role: 'alert' });
  const save = h('button', {
    class: 'btn btn-primary',
    type: 'submit',
    text: 'Сохранить',
    title: 'Сохранить (Ctrl+S)',
  });
  const cancel = h('button', {
    class: 'btn',
    type: 'button',
    text: 'Отмена',
    onclick: () => ctx.cancelEdit(),
  });

  let linkBox = null;
  if (kind === 'totp' && !original) {
    const link = h('input', {
      class: 'input',
      type: 'text',
      placeholder: 'otpauth://totp/…',
      spellcheck: 'false',
      autocomplete: 'off',
    });
    const addLink = h('button', { class: 'btn', type: 'button', text: 'Добавить' });
    const qr = h('button', { class: 'btn', type: 'button' }, icon('qr'), 'Из QR-картинки');
    const linkErr = h('p', { class: 'form-error', role: 'alert' });
    addLink.addEventListener('click', () =>
      busy(
        addLink,
        addFromLink(ctx.bridge, link.value)
          .then((id) => ctx.saved(id, 'Код добавлен'))
          .catch((e) => {
            linkErr.textContent = errorText(e);
          }),
      ),
    );
    link.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') {
        e.preventDefault();
        addLink.click();
      }
    });
    qr.addEventListener('click', () =>
      busy(
        qr,
        addFromQr(ctx.bridge)
          .then((id) => {
            if (id) ctx.saved(id, 'Код добавлен');
          })
          .catch((e) => {
            linkErr.textContent = errorText(e);
          }),
      ),
    );
    linkBox = h(
      'div',
      { class: 'card soft' },
      // The label names the field itself, not the group it sits in with its button.
      h(
        'div',
        { class: 'field' },
        h('label', { for: (link.id = nextId()), text: 'Ссылка otpauth://' }),
        h('div', { class: 'input-group' }, link, addLink),
      ),
      h('div', { class: 'row-gap' }, qr),
      linkErr,
      h('p', { class: 'muted small', text: 'Или заполните поля вручную:' }),
    );
  }

  const form = h(
    'form',
    { class: 'editor', novalidate: true },
    back(ctx),
    h('h2', {
      text: original
        ? `Изменить: ${itemTitle(original)}`
        : `Новая запись — ${KIND_SINGULAR[kind].toLowerCase()}`,
    }),
    linkBox,
    parts,
    err,
    h('div', { class: 'detail-actions' }, save, cancel),
  );
  const build = () => {
    const vals = {};
    for (const [k, inp] of Object.entries(inputs)) vals[k] = inp.value;
    const item = buildItem(kind, vals, original);
    extras.apply(item);
    return item;
  };
  // Resolves true once saved; false when refused, the reason shown in the form.
  editing.save = () => {
    const item = build();
    // The draft goes first: a lock between the save and its reply must not add the new item
    // a second time.
    ctx.draft.clear();
    const run = saveItem(ctx.bridge, item).then(
      async (id) => {
        // The item is saved whatever happens to its new files: a refusal is shown, and the
        // editor closes on the saved item rather than offering to save it twice.
        try {
          await extras.afterSave(id);
        } catch (x) {
          ctx.toast(errorText(x), 'error');
        }
        ctx.saved(id, 'Сохранено');
        return true;
      },
      (x) => {
        err.textContent = errorText(x);
        ctx.draft.changed(build);
        return false;
      },
    );
    busy(save, run);
    return run;
  };
  form.addEventListener('submit', (e) => {
    e.preventDefault();
    editing.save();
  });
  form.addEventListener('input', () => {
    if (editing.dirty()) ctx.draft.changed(build);
    else ctx.draft.clear();
  });
  form.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      ctx.cancelEdit();
    }
    const mod = e.ctrlKey || e.metaKey;
    if (mod && (e.key === 'Enter' || (e.key.toLowerCase() === 's' && !e.shiftKey))) {
      e.preventDefault();
      form.requestSubmit();
    }
  });
  box.replaceChildren(form);
  // What the form held when it opened: leaving it asks first once this differs.
  const current = () =>
    JSON.stringify([Object.entries(inputs).map(([k, inp]) => [k, inp.value]), extras.state()]);
  const opened = current();
  editing.dirty = () => form.isConnected && current() !== opened;
  const first = kind === 'totp' && !original ? form.querySelector('input') : inputs.title;
  if (first) first.focus();
}
