import { h, fill } from '../dom.js';
import { errorText } from '../bridge.js';
import { confirmDialog } from '../dialog.js';
import { browserState, manifestRow, setManifest, switchBrowser, clientLine } from '../browsers.js';

const ABOUT =
  'Тайник заполняет пароли в Firefox и браузерах на Chromium через расширение KeePassXC-Browser из магазина дополнений браузера. Браузер связывается с Тайником, только пока Тайник запущен и хранилище открыто; каждый браузер один раз просит разрешения.';

function askReplace(q) {
  return confirmDialog({ title: q.title, text: q.text, ok: q.ok, danger: false });
}

// The card on screen, and the last look at the manifests asked for. The settings page is drawn
// anew when a snapshot changes what it shows, possibly while a manifest is being written: the
// answer of the look that follows the write goes to the card shown by then, never to one gone.
let drawn = null;
let looks = 0;

function refresh(ctx) {
  looks += 1;
  const look = looks;
  return ctx.bridge
    .call('browser.manifests')
    .then((found) => {
      if (look === looks && drawn) drawn.show(Array.isArray(found) ? found : []);
    })
    .catch((e) => ctx.toast(errorText(e), 'error'));
}

// The settings' card "Браузеры": the switch, a manifest switch for each browser found on this
// computer (with what stands in its way), and the browsers connected to the vault.
export function browsersSection(ctx) {
  const snap = ctx.store.get();
  const state = browserState(snap);
  const fail = (e) => ctx.toast(errorText(e), 'error');
  const list = h('div', { class: 'browser-list', 'aria-live': 'polite' });
  let manifests = [];
  // The switch as the user left it: the snapshot that says so may come after the manifests do.
  let on = state.on;

  const rows = () => {
    if (!manifests.length)
      return [
        h('p', {
          class: 'muted small',
          text: 'На этом компьютере не нашлось ни Firefox, ни браузеров на Chromium.',
        }),
      ];
    return manifests.map((m) => {
      const row = manifestRow(m);
      const toggle = h('input', {
        type: 'checkbox',
        class: 'switch',
        checked: row.on,
        disabled: !row.canToggle || !on,
        'aria-label': row.name,
        'data-browser': row.id,
      });
      toggle.addEventListener('change', () => {
        toggle.disabled = true;
        setManifest(ctx.bridge, m, toggle.checked, askReplace)
          .catch(fail)
          .finally(() => refresh(ctx));
      });
      return h(
        'div',
        { class: 'browser-row' },
        h('label', { class: 'set-row' }, h('span', { text: row.name }), toggle),
        row.notes.map((text) => h('p', { class: 'muted small', text })),
      );
    });
  };

  const main = h('input', {
    type: 'checkbox',
    class: 'switch',
    checked: state.on,
    'aria-label': 'Заполнять пароли в браузере',
    id: 'browser-switch',
  });
  main.addEventListener('change', () => {
    main.disabled = true;
    on = main.checked;
    switchBrowser(ctx.bridge, on, manifests)
      .catch(fail)
      .finally(() => {
        main.disabled = false;
        refresh(ctx);
      });
  });

  const clients = state.clients.length
    ? h(
        'ul',
        { class: 'browser-clients' },
        state.clients.map((c) =>
          h(
            'li',
            { class: 'set-row' },
            h(
              'div',
              {},
              h('div', { text: c.name || c.id }),
              h('div', { class: 'muted small', text: clientLine(c) }),
            ),
            h('button', {
              class: 'btn',
              type: 'button',
              text: 'Забыть',
              onclick: () => ctx.bridge.call('browser.forget', { id: c.id }).catch(fail),
            }),
          ),
        ),
      )
    : h('p', { class: 'muted small', text: 'Ни один браузер ещё не подключён.' });

  drawn = {
    show(found) {
      manifests = found;
      fill(list, ...rows());
    },
  };
  refresh(ctx);
  return h(
    'section',
    { class: 'card', id: 'browsers' },
    h('h3', { text: 'Браузеры' }),
    h('p', { class: 'muted small', text: ABOUT }),
    h('label', { class: 'set-row' }, h('span', { text: 'Заполнять пароли в браузере' }), main),
    state.on && state.error
      ? h('p', { class: 'form-error', role: 'alert', text: state.error })
      : null,
    list,
    h('h4', { text: 'Подключённые браузеры' }),
    clients,
  );
}
