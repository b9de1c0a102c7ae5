import { plural } from './i18n.js';

export function importedText(n) {
  const k = Number(n) || 0;
  if (k === 0) return 'Не нашлось логинов для импорта';
  return `${plural(k, 'Импортирован', 'Импортировано', 'Импортировано')} ${k} ${plural(k, 'логин', 'логина', 'логинов')}`;
}

export const CSV_COLUMNS = 'В первой строке — названия колонок: name (название), url (адрес), username (имя пользователя), password (пароль, обязательна), notes (заметки).';
const NO_PASSWORD_COLUMN = 'Не нашёл колонку password';

export async function importCsv(bridge, text) {
  if (!String(text ?? '').trim()) throw new Error('Выберите файл или вставьте текст CSV');
  let n;
  try {
    n = await bridge.call('csv.import', { text: String(text) });
  } catch (e) {
    // The column names are English words; the user is told what the one missing means.
    if (e && e.message === NO_PASSWORD_COLUMN) throw new Error(`${NO_PASSWORD_COLUMN} — колонку с паролями. ${CSV_COLUMNS}`);
    throw e;
  }
  return { count: Number(n) || 0, message: importedText(n) };
}

export async function exportCsv(bridge) {
  const text = await bridge.call('csv.export');
  return typeof text === 'string' ? text : '';
}

export function exportFileName(date = new Date()) {
  const p = (n) => String(n).padStart(2, '0');
  return `tainik-${date.getFullYear()}-${p(date.getMonth() + 1)}-${p(date.getDate())}.csv`;
}

export function readFileText(file) {
  return new Promise((resolve, reject) => {
    const r = new FileReader();
    r.onload = () => resolve(String(r.result ?? ''));
    r.onerror = () => reject(new Error('Не удалось прочитать файл'));
    r.readAsText(file);
  });
}
