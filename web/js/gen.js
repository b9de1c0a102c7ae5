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
