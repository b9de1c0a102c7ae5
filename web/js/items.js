import { hostOf } from './icons.js';

// What each kind of item shows and edits. Unknown keys of an existing item are kept on save,
// since another device may have written fields this page does not know.

export const FIELDS = {
  login: [
    { key: 'title', label: 'Название', type: 'text' },
    { key: 'user', label: 'Имя пользователя', type: 'text', copy: true },
    { key: 'pass', label: 'Пароль', type: 'password', copy: true },
    { key: 'url', label: 'Адрес сайта', type: 'url' },
    { key: 'notes', label: 'Заметки', type: 'textarea' },
  ],
  note: [
    { key: 'title', label: 'Название', type: 'text' },
    { key: 'notes', label: 'Текст', type: 'textarea', copy: true },
  ],
  totp: [
    { key: 'title', label: 'Название', type: 'text' },
    { key: 'issuer', label: 'Сервис', type: 'text' },
    { key: 'account', label: 'Учётная запись', type: 'text', copy: true },
    { key: 'secret', label: 'Секрет (Base32)', type: 'password' },
    { key: 'digits', label: 'Цифр в коде', type: 'number', def: 6 },
    { key: 'period', label: 'Период, с', type: 'number', def: 30 },
    {
      key: 'algo',
      label: 'Алгоритм',
      type: 'select',
      options: ['SHA1', 'SHA256', 'SHA512'],
      def: 'SHA1',
    },
  ],
  passkey: [
    { key: 'title', label: 'Название', type: 'text' },
    { key: 'url', label: 'Сайт', type: 'url' },
    { key: 'user', label: 'Имя пользователя', type: 'text', copy: true },
    { key: 'notes', label: 'Заметки', type: 'textarea' },
  ],
};

// A login's addresses: `url` first, then the further ones under `urls`, blanks left out.
export function siteAddresses(item) {
  const more = Array.isArray(item.urls) ? item.urls : [];
  return [item.url, ...more].filter((u) => typeof u === 'string' && u.trim()).map((u) => u.trim());
}

// Opens an address in the system browser; the native side takes only http and https.
export function openSite(bridge, url) {
  return bridge.call('site.open', { url });
}

export function blankItem(kind) {
  const item = { t: kind };
  for (const f of FIELDS[kind] || []) item[f.key] = f.def ?? '';
  return item;
}

export function buildItem(kind, values, original = null) {
  const item = { ...(original || {}), t: kind };
  delete item.coll;
  delete item.updated;
  for (const f of FIELDS[kind]) {
    let v = values[f.key];
    if (f.type === 'number') {
      // An empty field takes the default; anything else is kept as typed, for validateItem to
      // say what is wrong with it rather than saving a default the user never chose.
      const text = String(v ?? '').trim();
      v = text === '' ? f.def : Number(text);
    } else {
      v = String(v ?? '');
      if (f.key !== 'pass' && f.key !== 'notes' && f.key !== 'secret') v = v.trim();
    }
    item[f.key] = v;
  }
  // A login saved with only its address gets the site's name, so the list never shows a blank.
  if ((kind === 'login' || kind === 'passkey') && !item.title && item.url)
    item.title = hostOf(item.url) || item.url;
  if (kind === 'totp' && !item.title) item.title = item.issuer || item.account || '';
  if (kind === 'totp') item.secret = item.secret.replace(/[\s-]/g, '').toUpperCase();
  return item;
}

// What keeps a one-time-code item from yielding a code, by the native side's rules (a whole
// number of 6 to 8 digits, a whole period of at least one second, a Base32 secret of at least
// one byte; a missing or mistyped number counts as its default), or '' when nothing does.
export function codeProblem(item) {
  const digits = Number.isInteger(item.digits) ? item.digits : 6;
  const period = Number.isInteger(item.period) ? item.period : 30;
  const secret = (typeof item.secret === 'string' ? item.secret : '').replace(/[\s=-]/g, '');
  if (!secret) return 'нет секрета';
  if (!/^[A-Za-z2-7]+$/.test(secret)) return 'секрет не в Base32 (буквы A–Z и цифры 2–7)';
  if (secret.length < 2) return 'секрет слишком короткий';
  if (digits < 6 || digits > 8) return `в коде ${digits} цифр, а бывает от 6 до 8`;
  if (period < 1) return `период ${period} с, а он должен быть не меньше секунды`;
  return '';
}

export function codeProblemText(item) {
  const p = item.t === 'totp' ? codeProblem(item) : '';
  return p ? `Код не вычисляется: ${p}` : '';
}

export function validateItem(item) {
  if (item.t === 'totp') {
    if (!item.secret) return 'Укажите секрет';
    if (!/^[A-Z2-7]+=*$/.test(item.secret))
      return 'Секрет должен быть в Base32 (буквы A–Z и цифры 2–7)';
    if (item.secret.replace(/=/g, '').length < 2) return 'Секрет слишком короткий';
    const { digits = 6, period = 30 } = item;
    if (!Number.isInteger(digits) || digits < 6 || digits > 8) return 'Цифр в коде: от 6 до 8';
    if (!Number.isInteger(period) || period < 1) return 'Период — целое число секунд, не меньше 1';
  }
  if (item.t === 'note' && !item.title && !item.notes) return 'Заметка пуста';
  if (item.t === 'login' && !item.title && !item.url && !item.user)
    return 'Укажите название или адрес сайта';
  return '';
}

export function subtitle(item) {
  if (item.t === 'totp') return item.account || item.issuer || '';
  // A row has one line: the note's lines stay apart there with a dot between them.
  if (item.t === 'note')
    return String(item.notes || '')
      .split(/\r\n|\r|\n/)
      .map((l) => l.trim())
      .filter(Boolean)
      .join(' · ')
      .slice(0, 80);
  return item.user || item.url || '';
}

// A login's earlier passwords as the native side keeps them, newest first; anything malformed
// (another device's page may write what it likes) is left out.
export function historyRows(item) {
  const list = Array.isArray(item.history) ? item.history : [];
  return list.filter(
    (e) =>
      e &&
      typeof e === 'object' &&
      typeof e.pass === 'string' &&
      e.pass &&
      Number.isFinite(e.replaced),
  );
}

export function saveItem(bridge, item) {
  const err = validateItem(item);
  if (err) return Promise.reject(new Error(err));
  return bridge.call('item.save', { item });
}

// Adds a one-time-code item from an otpauth link: the native side parses, the page saves.
export async function addFromLink(bridge, link) {
  const uri = String(link ?? '').trim();
  if (!uri) throw new Error('Вставьте ссылку otpauth://');
  const item = await bridge.call('totp.parse', { uri });
  return bridge.call('item.save', { item });
}

// Reads a QR image through the native file dialog; null means the user cancelled.
export async function addFromQr(bridge) {
  const text = await bridge.call('qr.image');
  if (text === null || text === undefined) return null;
  return addFromLink(bridge, text);
}
