// Settings live on the native side; the page only sends "set" and renders what comes back.

export const AUTOLOCK_CHOICES = [
  [1, '1 минута'],
  [2, '2 минуты'],
  [5, '5 минут'],
  [10, '10 минут'],
  [15, '15 минут'],
  [30, '30 минут'],
  [60, '1 час'],
  [0, 'Никогда'],
];
export const CLEAR_CHOICES = [
  [10, '10 секунд'],
  [20, '20 секунд'],
  [30, '30 секунд'],
  [60, '1 минута'],
  [90, '90 секунд'],
  [180, '3 минуты'],
  [0, 'Не очищать'],
];
export const THEMES = [
  ['system', 'Как в системе'],
  ['light', 'Светлая'],
  ['dark', 'Тёмная'],
];
export const ACCENTS = [
  '#4f6bed',
  '#0a84ff',
  '#2f9e6b',
  '#d9822b',
  '#d6455d',
  '#8e5bd8',
  '#1c9bab',
  '#5f6b7a',
];
// What a screen reader says for each accent, in ACCENTS' order: a hex code tells a listener
// nothing.
export const ACCENT_NAMES = [
  'Синий',
  'Голубой',
  'Зелёный',
  'Оранжевый',
  'Красный',
  'Фиолетовый',
  'Бирюзовый',
  'Серый',
];
export const DEFAULT_ACCENT = '#4f6bed';
// What closing the window does; with nothing chosen the app decides by whether a tray is there.
export const CLOSE_CHOICES = [
  ['tray', 'Скрыть в трей'],
  ['lock', 'Заблокировать и скрыть'],
  ['quit', 'Завершить'],
];
export const ICONS_TEXT =
  'Значки загружаются с каждого сайта прямо с этого компьютера (а после входа в аккаунт — ещё и через сервис аккаунта) и хранятся на нём под именем сайта. «Стереть хранилище» удаляет и их.';
export const NO_TRAY_TEXT =
  'Значка в трее нет: спрятанное окно вернёт только новый запуск Тайника, поэтому при закрытии хранилище блокируется.';

export function validAccent(v) {
  return typeof v === 'string' && /^#[0-9a-fA-F]{6}$/.test(v);
}

// WCAG 2 relative luminance and contrast ratio of #rrggbb colours.
function channels(hex) {
  return [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
}
function luminance(hex) {
  const [r, g, b] = channels(hex).map((c) => {
    const v = c / 255;
    return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}
export function contrast(a, b) {
  const [x, y] = [luminance(a), luminance(b)].sort((p, q) => q - p);
  return (x + 0.05) / (y + 0.05);
}
function mix(hex, toward, t) {
  const a = channels(hex);
  const b = channels(toward);
  return `#${a
    .map((c, i) =>
      Math.round(c + (b[i] - c) * t)
        .toString(16)
        .padStart(2, '0'),
    )
    .join('')}`;
}

export const AA = 4.5;
export const LIGHT_BG = ['#ffffff', '#f5f6f8', '#f0f2f5'];
export const DARK_BG = ['#1f2228', '#16181d', '#272b33'];

const INK_DARK = '#15171c';

// The text colour on an accent-filled control: white where it reads, else near-black.
export function accentInk(accent) {
  return contrast(accent, '#ffffff') >= AA ||
    contrast(accent, '#ffffff') >= contrast(accent, INK_DARK)
    ? '#ffffff'
    : INK_DARK;
}

// The fill of accent-coloured controls: the accent itself when its ink reads on it; a mid-tone
// that neither white nor black reads on well enough is darkened until white does.
export function accentFill(accent) {
  if (contrast(accent, accentInk(accent)) >= AA) return accent;
  for (let t = 0.05; t < 1; t += 0.05) {
    const c = mix(accent, '#000000', t);
    if (contrast(c, '#ffffff') >= AA) return c;
  }
  return '#000000';
}

// The accent as text (codes, the chosen tab, links) on every background of a theme: the accent
// itself when it reads on all of them, else moved towards black (light theme) or white (dark)
// just far enough. A pale yellow that vanishes on white becomes a readable olive.
export function accentText(accent, dark) {
  // The selected row and the chosen section lie on a wash of the accent itself.
  const bgs = [
    ...(dark ? DARK_BG : LIGHT_BG),
    mix(dark ? DARK_BG[0] : LIGHT_BG[0], accent, dark ? 0.24 : 0.14),
  ];
  const toward = dark ? '#ffffff' : '#000000';
  const reads = (c) => bgs.every((bg) => contrast(c, bg) >= AA);
  if (reads(accent)) return accent;
  for (let t = 0.05; t < 1; t += 0.05) {
    const c = mix(accent, toward, t);
    if (reads(c)) return c;
  }
  return toward;
}

export function effectiveDark(theme, prefersDark) {
  if (theme === 'dark') return true;
  if (theme === 'light') return false;
  return !!prefersDark;
}

export function createSettings(bridge) {
  const set = (key, value) => bridge.call('set', { key, value });
  return {
    autolock: (minutes) => set('autolock', Math.trunc(Number(minutes)) || 0),
    clear: (seconds) => set('clear', Math.trunc(Number(seconds)) || 0),
    theme: (t) => set('theme', THEMES.some(([k]) => k === t) ? t : 'system'),
    accent: (hex) => set('accent', validAccent(hex) ? hex.toLowerCase() : DEFAULT_ACCENT),
    icons: (on) => set('icons', !!on),
    // Anything else goes back to the default.
    close: (v) => set('close', CLOSE_CHOICES.some(([k]) => k === v) ? v : null),
  };
}

// Tells the native window about dark/light only when it changes, not on every snapshot.
export function createChromeSync(bridge) {
  let last = null;
  return function sync(dark) {
    if (last === dark) return false;
    last = dark;
    bridge.call('theme', { dark }).catch(() => {});
    return true;
  };
}
