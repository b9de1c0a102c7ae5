// Filling passwords in the browser, as the page sees it: the settings' browsers and clients, and
// the requests the app puts to the user. The app decides everything; the page only shows what
// the snapshot and `browser.manifests` say and passes the user's answers back.

const EMPTY = Object.freeze({ enabled: false, requests: [], clients: [], error: '' });

// The snapshot's `browser` member, whole even when the app sends none, with the setting: `on` is
// what the user chose, `enabled` whether the app serves the browsers now, `error` why not.
export function browserState(snap) {
  const b = snap && snap.browser && typeof snap.browser === 'object' ? snap.browser : EMPTY;
  const settings = snap && snap.settings && typeof snap.settings === 'object' ? snap.settings : {};
  return {
    on: settings.browser === true,
    enabled: b.enabled === true,
    requests: Array.isArray(b.requests) ? b.requests : [],
    clients: Array.isArray(b.clients) ? b.clients : [],
    error: typeof b.error === 'string' ? b.error : '',
  };
}

const SANDBOX_NAMES = { flatpak: 'Flatpak', snap: 'Snap' };

// One row of the settings' browser list: whether our manifest is there, whether the user can
// change that, and what to say beside it.
export function manifestRow(m) {
  const ours = m.state === 'ours' || m.state === 'outdated';
  const notes = [];
  if (m.sandbox) {
    const how = SANDBOX_NAMES[m.sandbox] || m.sandbox;
    notes.push(
      m.present
        ? `Есть и ${m.name} из ${how}: из песочницы браузер не может запустить программу Тайника, в нём пароли заполняться не будут.`
        : `${m.name} установлен из ${how}: из песочницы браузер не может запустить программу Тайника, поэтому заполнять в нём пароли Тайник не может. Установите браузер из пакета дистрибутива.`,
    );
  }
  if (m.state === 'outdated')
    notes.push(
      `Браузер запускает Тайник из другой папки (${m.points}). Выключите и включите его, чтобы он запускал этот.`,
    );
  if (m.state === 'foreign')
    notes.push(
      m.points
        ? `Сейчас браузер связан с другой программой: ${m.points}.`
        : 'В папке браузера уже лежит чужой манифест.',
    );
  return { id: m.id, name: m.name, on: ours, canToggle: m.present === true, notes };
}

// The question asked before our manifest takes the place of another program's.
export function replaceQuestion(m) {
  return {
    title: 'Заменить манифест другой программы?',
    text: `${m.name} сейчас передаёт запросы расширения KeePassXC-Browser программе ${m.points || 'другой программе'}. Если заменить, браузер будет обращаться к Тайнику, а та программа перестанет получать запросы.`,
    ok: 'Заменить',
  };
}

// Turns our manifest for one browser on or off. `ask(question)` resolves true when the user
// agrees to replace another program's manifest; false when they did not (nothing changed).
export async function setManifest(bridge, m, on, ask) {
  if (!on) {
    await bridge.call('browser.remove', { id: m.id });
    return true;
  }
  let replace = false;
  if (m.state === 'foreign') {
    if (!(await ask(replaceQuestion(m)))) return false;
    replace = true;
  }
  await bridge.call('browser.install', { id: m.id, replace });
  return true;
}

// The main switch. Turned on, it gives every browser found a manifest where there is none or ours
// names a Tainik elsewhere (never replacing another program's unasked); turned off, it takes
// ours away, so no browser starts the host for nothing.
export async function switchBrowser(bridge, on, manifests) {
  await bridge.call('set', { key: 'browser', value: on });
  for (const m of manifests) {
    if (on && m.present && (m.state === 'none' || m.state === 'outdated'))
      await bridge.call('browser.install', { id: m.id, replace: false });
    if (!on && (m.state === 'ours' || m.state === 'outdated'))
      await bridge.call('browser.remove', { id: m.id });
  }
}

// Which request dialogs to open and which to close, given the ids already shown: the requests new
// in the snapshot (each shown once, even after the user answered and until the app drops it),
// and the shown ones the app no longer asks (answered, timed out, the vault locked).
export function reconcileRequests(shownIds, requests) {
  const asked = new Set(requests.map((r) => r.id));
  return {
    open: requests.filter((r) => r && typeof r.id === 'string' && !shownIds.has(r.id)),
    close: [...shownIds].filter((id) => !asked.has(id)),
  };
}

// The access prompt's question: the site and the title of the login it asks for.
export function accessQuestion(request, items) {
  const item = items.find((i) => i.id === request.item);
  const title = item && item.title ? item.title : request.item;
  return `Разрешить сайту ${request.site} доступ к записи «${title}»?`;
}

// The name the association dialog offers: what the extension calls itself, else "Браузер".
export function suggestedName(request) {
  const c = typeof request.client === 'string' ? request.client.trim() : '';
  return c || 'Браузер';
}

function dateText(ms) {
  const d = new Date(ms);
  const p = (n) => String(n).padStart(2, '0');
  return `${p(d.getDate())}.${p(d.getMonth() + 1)}.${d.getFullYear()}`;
}

// A client's line under its name: when it was added and last used.
export function clientLine(client) {
  const added = client.added ? `добавлен ${dateText(client.added)}` : '';
  const used = client.used ? `последний раз ${dateText(client.used)}` : 'ещё не заполнял пароли';
  return [added, used].filter(Boolean).join(', ');
}

// The user's answer to a request; `name` for an association, `remember` for a site's access.
export function answerRequest(bridge, request, allow, { name = '', remember = false } = {}) {
  return bridge.call('browser.answer', { request: request.id, allow, name, remember });
}

// What of the snapshot's `browser` member the settings page shows: it is drawn again when this
// changes (the questions have dialogs of their own).
export function browserPageKey(snap) {
  const b = browserState(snap);
  return JSON.stringify([b.enabled, b.error, b.clients]);
}
