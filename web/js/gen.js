export const GEN_DEFAULTS = Object.freeze({
  length: 20,
  lower: true,
  upper: true,
  digits: true,
  symbols: true,
  ambiguous: false,
});

export const GEN_MIN = 4;
export const GEN_MAX = 128;

export const GEN_OPTIONS = [
  ['lower', 'Строчные буквы (a–z)'],
  ['upper', 'Заглавные буквы (A–Z)'],
  ['digits', 'Цифры (0–9)'],
  ['symbols', 'Символы (!@#…)'],
  ['ambiguous', 'Включать похожие символы (l, 1, O, 0)'],
];

export function normalizeGen(opts = {}) {
  const o = { ...GEN_DEFAULTS, ...opts };
  let length = Math.round(Number(o.length));
  if (!Number.isFinite(length)) length = GEN_DEFAULTS.length;
  length = Math.min(GEN_MAX, Math.max(GEN_MIN, length));
  const out = {
    length,
    lower: !!o.lower,
    upper: !!o.upper,
    digits: !!o.digits,
    symbols: !!o.symbols,
    ambiguous: !!o.ambiguous,
  };
  // A password needs at least one class of characters to draw from.
  if (!out.lower && !out.upper && !out.digits && !out.symbols) out.lower = true;
  return out;
}

export function generate(bridge, opts) {
  return bridge.call('gen', normalizeGen(opts));
}

// Passphrases: whole words from the EFF list the native side reads.
export const PHRASE_DEFAULTS = Object.freeze({ words: 5, sep: '-', caps: false });
export const PHRASE_MIN = 3;
export const PHRASE_MAX = 20;
export const PHRASE_SEPARATORS = [
  ['-', 'дефис'],
  [' ', 'пробел'],
  ['.', 'точка'],
  ['_', 'подчёркивание'],
];

export function normalizePhrase(opts = {}) {
  const o = { ...PHRASE_DEFAULTS, ...opts };
  let words = Math.round(Number(o.words));
  if (!Number.isFinite(words)) words = PHRASE_DEFAULTS.words;
  return {
    words: Math.min(PHRASE_MAX, Math.max(PHRASE_MIN, words)),
    sep: PHRASE_SEPARATORS.some(([s]) => s === o.sep) ? o.sep : PHRASE_DEFAULTS.sep,
    caps: !!o.caps,
  };
}

export function generatePhrase(bridge, opts) {
  return bridge.call('gen', normalizePhrase(opts));
}

// How many of the generator's results it keeps to go back to, while the vault is open.
export const RECENT_MAX = 5;

// `list` with `value` in front, each value once, at most RECENT_MAX long.
export function remember(list, value) {
  if (!value) return list;
  return [value, ...list.filter((v) => v !== value)].slice(0, RECENT_MAX);
}
