// Counts what a person sees as characters: an emoji with modifiers or a letter with a
// combining accent is one, as the 8-character rule promises the user.
export function graphemeCount(s) {
  const text = String(s ?? '');
  if (typeof Intl !== 'undefined' && typeof Intl.Segmenter === 'function') {
    return Array.from(new Intl.Segmenter(undefined, { granularity: 'grapheme' }).segment(text))
      .length;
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

export function wipeConfirmed(typed) {
  return (
    String(typed ?? '')
      .trim()
      .toUpperCase() === WIPE_WORD
  );
}
export const WIPE_WORD = 'СТЕРЕТЬ';
