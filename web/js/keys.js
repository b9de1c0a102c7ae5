// The vault screen's keys in one place: what each does (keyAction, for the key handlers) and the
// list the help shows ("Клавиши", and the hint beside an empty detail).

export const KEYS = [
  ['Ctrl+F', 'поиск'],
  ['↑ ↓', 'выбор записи'],
  ['Enter', 'открыть запись'],
  ['Ctrl+C', 'скопировать пароль или код'],
  ['Ctrl+B', 'скопировать имя пользователя'],
  ['Ctrl+U', 'скопировать адрес'],
  ['Ctrl+Shift+U', 'открыть сайт'],
  ['Ctrl+T', 'скопировать одноразовый код'],
  ['Ctrl+N', 'новая запись'],
  ['Ctrl+S', 'сохранить запись'],
  ['Escape', 'отмена'],
  ['Delete', 'в корзину'],
  ['Ctrl+L', 'заблокировать'],
];

// The action of a key press anywhere on the vault screen, or null. `typing`: the focus is in a
// text field, where plain letters and "/" are the field's.
export function keyAction(e, { typing = false } = {}) {
  const mod = e.ctrlKey || e.metaKey;
  const key = String(e.key || '').toLowerCase();
  if (mod && !e.altKey) {
    if (key === 'f') return 'search';
    if (key === 'n' && !e.shiftKey) return 'new';
    if (key === 'l' && !e.shiftKey) return 'lock';
    if (key === 'u') return e.shiftKey ? 'open-site' : 'copy-url';
    if (key === 't' && !e.shiftKey) return 'copy-code';
    return null;
  }
  if (!typing && !e.altKey && e.key === '/') return 'search';
  return null;
}

// Whether a key press in the list is a letter or digit that starts a search there.
export function startsSearch(e) {
  if (e.ctrlKey || e.metaKey || e.altKey || e.isComposing) return false;
  const k = String(e.key || '');
  return k.length === 1 && /[\p{L}\p{N}]/u.test(k);
}

// The first address of a login: its own field, else the first of its further addresses.
export function firstUrl(item) {
  if (!item) return '';
  if (item.url) return String(item.url);
  const more = Array.isArray(item.urls) ? item.urls : [];
  for (const u of more) {
    const v = typeof u === 'string' ? u : u && u.url;
    if (v) return String(v);
  }
  return '';
}
