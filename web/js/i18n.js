// Russian plural choice: one (1, 21), few (2-4, 22-24), many (the rest, 11-14 included).
export function plural(n, one, few, many) {
  const a = Math.abs(n) % 100;
  const b = a % 10;
  if (a > 10 && a < 20) return many;
  if (b === 1) return one;
  if (b >= 2 && b <= 4) return few;
  return many;
}

export const KIND_LABELS = {
  all: 'Все',
  login: 'Логины',
  note: 'Заметки',
  totp: 'Коды',
  passkey: 'Ключи доступа',
};

export const KIND_SINGULAR = {
  login: 'Логин',
  note: 'Заметка',
  totp: 'Одноразовый код',
  passkey: 'Ключ доступа',
};

export function itemsCount(n) {
  return `${n} ${plural(n, 'запись', 'записи', 'записей')}`;
}

// Views of the list beyond the kinds.
export const VIEW_LABELS = { ...KIND_LABELS, fav: 'Избранное', trash: 'Корзина' };

export const TRASH_DAYS = 30;
const DAY = 24 * 60 * 60 * 1000;

// Whole days until a trashed item is deleted for good (the native tick does it), never below 0.
export function trashDaysLeft(trashed, now) {
  if (!Number.isFinite(trashed)) return TRASH_DAYS;
  return Math.max(0, Math.ceil((trashed + TRASH_DAYS * DAY - now) / DAY));
}

export function trashLeftText(trashed, now) {
  const n = trashDaysLeft(trashed, now);
  if (n === 0) return 'Удалится сегодня';
  return `${plural(n, 'Остался', 'Осталось', 'Осталось')} ${n} ${plural(n, 'день', 'дня', 'дней')}`;
}
