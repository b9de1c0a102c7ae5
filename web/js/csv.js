import { plural } from './i18n.js';

export function importedText(n) {
  const k = Number(n) || 0;
  if (k === 0) return 'Не нашлось логинов для импорта';
  return `${plural(k, 'Импортирован', 'Импортировано', 'Импортировано')} ${k} ${plural(k, 'логин', 'логина', 'логинов')}`;
}

const count = (n, one, few, many) => `${n} ${plural(n, one, few, many)}`;

// The native reply, whatever its age: a bare number is an older native side's count of logins.
export function importReport(reply) {
  if (reply && typeof reply === 'object') {
    const num = (k) => Number(reply[k]) || 0;
    const rows = (k) =>
      (Array.isArray(reply[k]) ? reply[k] : []).map((r) => ({
        row: Number(r && r.row) || 0,
        reason: String((r && r.reason) ?? ''),
      }));
    return {
      logins: num('logins'),
      notes: num('notes'),
      codes: num('codes'),
      duplicates: num('duplicates'),
      skipped: rows('skipped'),
      warnings: rows('warnings'),
    };
  }
  return {
    logins: Number(reply) || 0,
    notes: 0,
    codes: 0,
    duplicates: 0,
    skipped: [],
    warnings: [],
  };
}

// One line for the toast: what came in, and what did not.
export function importSummary(report) {
  const parts = [];
  if (report.logins) parts.push(count(report.logins, 'логин', 'логина', 'логинов'));
  if (report.notes) parts.push(count(report.notes, 'заметка', 'заметки', 'заметок'));
  if (report.codes)
    parts.push(count(report.codes, 'одноразовый код', 'одноразовых кода', 'одноразовых кодов'));
  const brought = report.logins + report.notes + report.codes;
  let text = brought
    ? `${plural(brought, 'Импортирован', 'Импортировано', 'Импортировано')}: ${parts.join(', ')}`
    : 'Ничего нового не импортировано';
  if (report.duplicates) text += `. Уже были в хранилище: ${report.duplicates}`;
  if (report.skipped.length) text += `. Пропущено строк: ${report.skipped.length}`;
  return text;
}

// The lines of the detailed report: "Строка 5: причина".
export function rowLines(rows) {
  return rows.map((r) => `Строка ${r.row}: ${r.reason}`);
}

export const CSV_COLUMNS =
  'В первой строке — названия колонок: name (название), url (адрес), username (имя пользователя), password (пароль, обязательна), notes (заметки). Файлы экспорта KeePassXC и Bitwarden подходят как есть: группы и папки становятся началом названия, одноразовые коды — отдельными кодами, заметки — заметками.';
const NO_PASSWORD_COLUMN = 'Не нашёл колонку password';

export async function importCsv(bridge, text) {
  if (!String(text ?? '').trim()) throw new Error('Выберите файл или вставьте текст CSV');
  let reply;
  try {
    reply = await bridge.call('csv.import', { text: String(text) });
  } catch (e) {
    // The column names are English words; the user is told what the one missing means.
    if (e && e.message === NO_PASSWORD_COLUMN)
      throw new Error(`${NO_PASSWORD_COLUMN} — колонку с паролями. ${CSV_COLUMNS}`);
    throw e;
  }
  const report = importReport(reply);
  return { count: report.logins + report.notes, report, message: importSummary(report) };
}

export async function exportCsv(bridge) {
  const text = await bridge.call('csv.export');
  return typeof text === 'string' ? text : '';
}

// The export puts every password in the clear, so it first asks for the master password, which
// the native side checks on a worker (vault.check); only a right one brings the text.
export async function exportCsvChecked(bridge, password) {
  const pw = String(password ?? '');
  if (!pw) throw new Error('Введите мастер-пароль');
  if ((await bridge.call('vault.check', { password: pw })) !== true)
    throw new Error('Неверный мастер-пароль');
  return exportCsv(bridge);
}

// Where the saved export went, and what it holds; `path` is the full path, when the app gave it.
export function exportSavedText(name, path) {
  return `Файл сохранён: ${path || name}. В нём все пароли открытым текстом: храните его в надёжном месте и удалите, когда он станет не нужен.`;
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

// A KeePass database or a JSON export: a file the native side reads whole (bridge "import.file"),
// where a CSV file's text goes to the text box as before.
export function isWholeFile(bytes) {
  const b = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  const kdbx = b.length >= 8 && b[0] === 0x03 && b[1] === 0xd9 && b[2] === 0xa2 && b[3] === 0x9a;
  let i = 0;
  while (i < b.length && (b[i] === 0x20 || b[i] === 0x0a || b[i] === 0x0d || b[i] === 0x09)) i += 1;
  return kdbx || b[i] === 0x7b;
}

export function base64Of(bytes) {
  const b = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  let s = '';
  for (let i = 0; i < b.length; i += 0x8000) s += String.fromCharCode(...b.subarray(i, i + 0x8000));
  return btoa(s);
}

// Errors after which the dialog asks for the file's password.
export const FILE_PASSWORD_ERRORS = [
  'Введите пароль базы KeePass',
  'Неверный пароль или файл-ключ базы KeePass',
  'Неверный пароль резервной копии',
  'Введите пароль файла экспорта Bitwarden',
  'Неверный пароль файла экспорта Bitwarden',
];

export async function importFile(bridge, bytes, name, password, keyFile) {
  const args = { data: base64Of(bytes), name: String(name ?? '') };
  if (password) args.password = String(password);
  if (keyFile && keyFile.length) args.keyfile = base64Of(keyFile);
  const reply = await bridge.call('import.file', args);
  if (reply && reply.format === 'backup') {
    const added = Number(reply.added) || 0;
    const report = importReport({ logins: added });
    return { count: added, report, message: `Добавлено записей из копии: ${added}` };
  }
  const report = importReport(reply);
  let message = importSummary(report);
  const files = Number(reply && reply.files) || 0;
  if (files) message += `. Вложений: ${files}`;
  return { count: report.logins + report.notes, report, message };
}

export function readFileBytes(file) {
  return new Promise((resolve, reject) => {
    const r = new FileReader();
    r.onload = () => resolve(new Uint8Array(r.result));
    r.onerror = () => reject(new Error('Не удалось прочитать файл'));
    r.readAsArrayBuffer(file);
  });
}
