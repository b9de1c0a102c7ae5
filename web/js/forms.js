// Counts what a person sees as characters: an emoji with modifiers or a letter with a
// combining accent is one, as the 8-character rule promises the user.
export function graphemeCount(s) {
  const text = String(s ?? '');
  if (typeof Intl !== 'undefined' && typeof Intl.Segmenter === 'function') {
    let n = 0;
    for (const _ of new Intl.Segmenter(undefined, { granularity: 'grapheme' }).segment(text)) n += 1;
    return n;
  }
  return Array.from(text).length;
}

export const MIN_MASTER = 8;

export function masterCheck(password, repeat) {
  const count = graphemeCount(password);
  const tooShort = count < MIN_MASTER;
  const mismatch = repeat !== undefined && password !== repeat;
  let message = '';
  if (tooShort) message = `Не меньше ${MIN_MASTER} символов — сейчас ${count}`;
  else if (mismatch) message = repeat ? 'Пароли не совпадают' : 'Повторите пароль';
  return { count, tooShort, mismatch, ok: !tooShort && !mismatch, message };
}

// Said of the feminine noun: the page shows "Надёжность: высокая".
const LEVELS = ['очень низкая', 'низкая', 'средняя', 'высокая', 'очень высокая'];

export function strengthText(password) {
  return password ? `Надёжность: ${strength(password).label}` : '';
}

// A rough entropy guess: pool size from the classes used, length in graphemes, with a discount
// for repeats and runs so "aaaaaaaa" and "12345678" do not look strong.
export function strength(password) {
  const s = String(password ?? '');
  if (!s) return { score: 0, label: '' };
  let pool = 0;
  if (/[a-z]/.test(s)) pool += 26;
  if (/[A-Z]/.test(s)) pool += 26;
  if (/[0-9]/.test(s)) pool += 10;
  if (/[а-яё]/.test(s)) pool += 33;
  if (/[А-ЯЁ]/.test(s)) pool += 33;
  if (/[^a-zA-Z0-9а-яёА-ЯЁ]/.test(s)) pool += 33;
  const chars = Array.from(s);
  let unique = new Set(chars).size;
  let runs = 0;
  for (let i = 1; i < chars.length; i += 1) {
    const d = chars[i].codePointAt(0) - chars[i - 1].codePointAt(0);
    if (d === 0 || d === 1 || d === -1) runs += 1;
  }
  const effective = Math.max(1, Math.min(graphemeCount(s), unique * 2) - runs / 2);
  const bits = effective * Math.log2(Math.max(pool, 2));
  const score = bits < 28 ? 0 : bits < 40 ? 1 : bits < 60 ? 2 : bits < 80 ? 3 : 4;
  return { score, label: LEVELS[score], bits: Math.round(bits) };
}

export function wipeConfirmed(typed) {
  return String(typed ?? '').trim().toUpperCase() === WIPE_WORD;
}
export const WIPE_WORD = 'СТЕРЕТЬ';
