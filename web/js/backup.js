import { plural } from './i18n.js';

// The encrypted backup: every item of every kind, sealed by the native side under a password the
// user types, saved as a file and restored from one.

export const MIN_BACKUP_PASSWORD = 8;

// What is wrong with the typed passwords, or '' when they will do.
export function backupPasswordProblem(password, again) {
  if (!password) return 'Введите пароль резервной копии';
  if ([...password].length < MIN_BACKUP_PASSWORD)
    return 'Пароль резервной копии должен быть не короче 8 символов';
  if (password !== again) return 'Пароли не совпадают';
  return '';
}

export async function makeBackup(bridge, password) {
  const text = await bridge.call('backup.export', { password: String(password) });
  if (typeof text !== 'string' || !text) throw new Error('Не удалось создать резервную копию');
  return text;
}

export async function restoreBackup(bridge, text, password) {
  if (!String(text ?? '').trim()) throw new Error('Выберите файл резервной копии');
  if (!password) throw new Error('Введите пароль резервной копии');
  const r = await bridge.call('backup.import', { text: String(text), password: String(password) });
  const num = (k) => Number(r && r[k]) || 0;
  const report = {
    added: num('added'),
    copies: num('copies'),
    same: num('same'),
    unknown: num('unknown'),
  };
  return { report, message: restoredText(report) };
}

export function restoredText({ added, copies, same, unknown }) {
  const n = (k, one, few, many) => `${k} ${plural(k, one, few, many)}`;
  let text = added
    ? `${plural(added, 'Восстановлена', 'Восстановлено', 'Восстановлено')} ${n(added, 'запись', 'записи', 'записей')}`
    : 'Новых записей в копии нет';
  if (copies)
    text += `, из них ${n(copies, 'изменённая позже копии добавлена', 'изменённые позже копии добавлены', 'изменённых позже копии добавлены')} рядом с текущими`;
  if (same) text += `. Уже были в хранилище: ${same}`;
  if (unknown) text += `. Пропущено записей неизвестного типа: ${unknown}`;
  return text;
}

export function backupFileName(date = new Date()) {
  const p = (x) => String(x).padStart(2, '0');
  return `tainik-backup-${date.getFullYear()}-${p(date.getMonth() + 1)}-${p(date.getDate())}.json`;
}
