// Development stand-in for the native side: lets the page run in a plain browser.
// Loaded only by tests/dev.html, never by index.html.
(function () {
  const q = new URLSearchParams(location.search);
  const n = Number(q.get('n') || 40);
  const sites = [
    'github.com',
    'mail.ru',
    'yandex.ru',
    'gosuslugi.ru',
    'habr.com',
    'ozon.ru',
    'wikipedia.org',
    'sberbank.ru',
  ];
  const items = [];
  for (let i = 0; i < n; i += 1) {
    const s = sites[i % sites.length];
    const kind = i % 9 === 4 ? 'note' : i % 9 === 7 ? 'totp' : i % 17 === 3 ? 'passkey' : 'login';
    const it = {
      id: `id${i}`,
      t: kind,
      title: `${s.split('.')[0][0].toUpperCase()}${s.split('.')[0].slice(1)} ${i}`,
      coll: kind === 'totp' ? 'totp' : 'vault',
      updated: Date.now() - i * 3600e3,
    };
    if (kind === 'login')
      Object.assign(it, {
        user: `ivan${i}@mail.ru`,
        pass: `пароль-${i}`,
        url: `https://${s}/login`,
      });
    if (kind === 'note') Object.assign(it, { notes: 'Код от домофона 1234\nВторая строка' });
    if (kind === 'totp')
      Object.assign(it, { issuer: s, account: `ivan${i}`, secret: 'JBSWY3DPEHPK3PXP' });
    if (kind === 'passkey') Object.assign(it, { url: s, user: `ivan${i}` });
    items.push(it);
  }
  const state = {
    platform: 'linux',
    hasVault: q.get('screen') !== 'create',
    locked: q.get('screen') === 'unlock' || q.get('screen') === 'create',
    email: q.get('signed') ? 'ivan@example.ru' : null,
    signedIn: !!q.get('signed'),
    hubReady: !!q.get('hub'),
    googleReady: false,
    sync: {
      state: q.get('signed') ? 'idle' : 'off',
      error: '',
      last: q.get('signed') ? Date.now() - 240e3 : 0,
    },
    settings: {
      autolock: 5,
      clear: 30,
      accent: q.get('accent') || '#4f6bed',
      theme: q.get('theme') || 'light',
      icons: true,
      browser: !!q.get('browser'),
    },
    damaged:
      q.get('screen') === 'damaged'
        ? {
            path: '/home/ivan/.local/share/tainik/vault.json',
            message: 'Файл хранилища повреждён',
            backup: true,
          }
        : null,
    skipped: 0,
    // ?browser=associate or ?browser=access shows a browser's question waiting.
    browser: {
      enabled: !!q.get('browser'),
      requests:
        q.get('browser') === 'associate'
          ? [{ id: 'b1', kind: 'associate', client: 'Браузер', site: null, item: null }]
          : q.get('browser') === 'access'
            ? [{ id: 'b2', kind: 'access', client: 'Firefox', site: 'github.com', item: 'id0' }]
            : [],
      clients: q.get('browser')
        ? [{ id: '3f2a9c0d1e4b5a6c', name: 'Firefox', added: Date.now() - 864e5, used: Date.now() }]
        : [],
      error: '',
    },
    lockSaved: null,
    items,
  };
  // The editor's unsaved item (item.draft), which a lock saves first, as the app does.
  let draft = null;
  const manifests = [
    { id: 'firefox', name: 'Firefox', present: true, sandbox: null, state: 'ours', points: null },
    {
      id: 'chromium',
      name: 'Chromium',
      present: true,
      sandbox: null,
      state: 'foreign',
      points: '/usr/bin/keepassxc-proxy',
    },
    {
      id: 'chrome',
      name: 'Google Chrome',
      present: false,
      sandbox: 'flatpak',
      state: 'none',
      points: null,
    },
  ];
  const snap = () =>
    JSON.parse(JSON.stringify({ ...state, items: state.locked ? [] : state.items }));
  const emit = () => setTimeout(() => window.__vault && window.__vault('state', snap()), 50);
  const h = {
    state: () => snap(),
    'vault.setaside': () => {
      state.damaged = null;
      state.hasVault = false;
      state.locked = true;
      emit();
      return '/home/ivan/.local/share/tainik/vault.json.damaged-20261216-190512';
    },
    'vault.restore': () => {
      state.damaged = null;
      state.hasVault = true;
      state.locked = true;
      emit();
      return '/home/ivan/.local/share/tainik/vault.json.damaged-20261216-190512';
    },
    'vault.create': () => {
      state.hasVault = true;
      state.locked = false;
      emit();
      return null;
    },
    'vault.unlock': (a) => {
      if (a.password !== '12345678') throw new Error('Неверный мастер-пароль');
      state.locked = false;
      emit();
      return null;
    },
    'vault.check': (a) => a.password === '12345678',
    'site.open': () => null,
    'item.draft': (a) => {
      if (state.locked) return null;
      draft = a.item && typeof a.item === 'object' ? a.item : null;
      state.lockSaved = null;
      return null;
    },
    'vault.lock': () => {
      if (draft) {
        const it = { ...draft, id: draft.id || Math.random().toString(16).slice(2) };
        it.updated = Date.now();
        const i = state.items.findIndex((x) => x.id === it.id);
        if (i >= 0) state.items[i] = it;
        else state.items.push(it);
        state.lockSaved = { id: it.id };
        draft = null;
      }
      state.locked = true;
      emit();
      return null;
    },
    'item.save': (a) => {
      const it = { ...a.item };
      if (!it.id) it.id = Math.random().toString(16).slice(2);
      it.updated = Date.now();
      const i = state.items.findIndex((x) => x.id === it.id);
      if (i >= 0) state.items[i] = it;
      else state.items.push(it);
      emit();
      return it.id;
    },
    'item.delete': (a) => {
      const gone = new Set(a.ids || [a.id]);
      state.items = state.items.filter((x) => !gone.has(x.id));
      emit();
      return null;
    },
    'item.trash': (a) => {
      let n = 0;
      for (const x of state.items)
        if (a.ids.includes(x.id) && x.trashed === undefined) {
          x.trashed = Date.now();
          x.updated = Date.now();
          n += 1;
        }
      emit();
      return n;
    },
    'item.restore': (a) => {
      let n = 0;
      for (const x of state.items)
        if (a.ids.includes(x.id) && x.trashed !== undefined) {
          delete x.trashed;
          x.updated = Date.now();
          n += 1;
        }
      emit();
      return n;
    },
    'totp.codes': () => {
      const now = Date.now() / 1000;
      return state.items
        .filter((x) => x.t === 'totp')
        .map((x) => ({
          id: x.id,
          code: String((Math.floor(now / 30) * 7919) % 1000000).padStart(6, '0'),
          remaining: 30 - Math.floor(now % 30),
          period: 30,
        }));
    },
    'totp.parse': (a) => {
      if (!a.uri.startsWith('otpauth://totp/')) throw new Error('Это не ссылка otpauth://totp');
      return { t: 'totp', issuer: 'Пример', account: 'ivan', secret: 'JBSWY3DP' };
    },
    'qr.image': () => null,
    gen: (a) =>
      Array.from(
        { length: a.length },
        () =>
          'abcdefghkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789!#%&*'[
            Math.floor(Math.random() * 58)
          ],
      ).join(''),
    'password.strength': (a) => {
      const bits = String(a.password || '').length * 4;
      const score = bits < 28 ? 0 : bits < 40 ? 1 : bits < 60 ? 2 : bits < 80 ? 3 : 4;
      return {
        score,
        bits,
        text: ['очень низкая', 'низкая', 'средняя', 'высокая', 'очень высокая'][score],
      };
    },
    'health.check': () => {
      const logins = state.items.filter((x) => x.t === 'login' && x.pass);
      return {
        logins: logins.length,
        weak: logins.slice(0, 2).map((x) => ({ id: x.id, score: 0, bits: 10 })),
        reused: logins.length > 3 ? [[logins[2].id, logins[3].id]] : [],
        old: logins.slice(-1).map((x) => ({ id: x.id, changed: x.updated - 400 * 864e5 })),
      };
    },
    copy: () => null,
    touch: () => null,
    theme: () => null,
    'sync.now': () => null,
    set: (a) => {
      state.settings[a.key] = a.value;
      if (a.key === 'browser') state.browser.enabled = a.value === true;
      emit();
      return null;
    },
    'browser.answer': (a) => {
      const r = state.browser.requests.find((x) => x.id === a.request);
      if (!r) throw new Error('Запрос уже закрыт');
      state.browser.requests = state.browser.requests.filter((x) => x !== r);
      if (r.kind === 'associate' && a.allow) {
        const name = (a.name || '').trim() || r.client;
        state.browser.clients.push({
          id: `c${Date.now()}`,
          name,
          added: Date.now(),
          used: Date.now(),
        });
      }
      emit();
      return null;
    },
    'browser.forget': (a) => {
      state.browser.clients = state.browser.clients.filter((x) => x.id !== a.id);
      emit();
      return null;
    },
    'favicon.get': () => null,
    'browser.manifests': () => JSON.parse(JSON.stringify(manifests)),
    'browser.install': (a) => {
      const m = manifests.find((x) => x.id === a.id);
      if (!m) throw new Error('Неизвестный браузер');
      if (m.state === 'foreign' && !a.replace)
        throw new Error('В браузере уже есть манифест другой программы');
      Object.assign(m, { state: 'ours', points: null });
      return null;
    },
    'browser.remove': (a) => {
      const m = manifests.find((x) => x.id === a.id);
      if (m && m.state !== 'foreign') m.state = 'none';
      return null;
    },
    'csv.import': () => 2,
    'csv.export': () => 'title,url,username,password\n"Почта","https://mail.ru","ivan","x"\n',
    'account.login': () => {
      throw new Error('Сервер не настроен в этой сборке');
    },
    'account.register': () => {
      throw new Error('Сервер не настроен в этой сборке');
    },
    'account.code': () => {
      throw new Error('Сервер не настроен в этой сборке');
    },
    'account.signout': () => {
      state.signedIn = false;
      emit();
      return null;
    },
    'vault.change': () => null,
    'vault.wipe': () => {
      state.hasVault = false;
      state.locked = true;
      state.items = [];
      emit();
      return null;
    },
  };
  window.webkit = {
    messageHandlers: {
      vault: {
        postMessage: async (m) => {
          const f = h[m.method];
          if (!f) throw new Error('unknown method');
          const v = await f(m.args || {});
          return v === undefined ? null : JSON.stringify(v);
        },
      },
    },
  };
})();
// Screenshots: ?click=<selector>&click=<selector> clicks in order once the page has drawn.
window.addEventListener('load', () => {
  const q = new URLSearchParams(location.search);
  const sels = q.getAll('click');
  let i = 0;
  const next = () => {
    if (i >= sels.length) return;
    const el = document.querySelector(sels[i]);
    i += 1;
    if (el) el.click();
    setTimeout(next, 300);
  };
  setTimeout(next, 400);
});
// ?perf=1 times search keystrokes over the loaded items and writes the result into the page.
window.addEventListener('load', () => {
  if (!new URLSearchParams(location.search).get('perf')) return;
  setTimeout(() => {
    const s = document.querySelector('.search');
    const times = [];
    for (const q of ['g', 'gi', 'git', 'gith', 'github 9', 'github 99', 'ivan1', '']) {
      const t0 = performance.now();
      s.value = q;
      s.dispatchEvent(new Event('input'));
      document.body.offsetHeight; // include style and layout in the measurement
      times.push(performance.now() - t0);
    }
    const out = document.createElement('pre');
    out.id = 'perf';
    out.textContent = `keystroke ms: ${times.map((t) => t.toFixed(1)).join(' ')} rows in DOM: ${document.querySelectorAll('.row').length}`;
    document.body.appendChild(out);
  }, 1500);
});
