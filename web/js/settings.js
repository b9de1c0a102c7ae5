// Settings live on the native side; the page only sends "set" and renders what comes back.

export const AUTOLOCK_CHOICES = [
  [1, '1 минута'], [2, '2 минуты'], [5, '5 минут'], [10, '10 минут'], [15, '15 минут'],
  [30, '30 минут'], [60, '1 час'], [0, 'Никогда'],
];
export const CLEAR_CHOICES = [
  [10, '10 секунд'], [20, '20 секунд'], [30, '30 секунд'], [60, '1 минута'],
  [90, '90 секунд'], [180, '3 минуты'], [0, 'Не очищать'],
];
export const THEMES = [['system', 'Как в системе'], ['light', 'Светлая'], ['dark', 'Тёмная']];
export const ACCENTS = ['#4f6bed', '#0a84ff', '#2f9e6b', '#d9822b', '#d6455d', '#8e5bd8', '#1c9bab', '#5f6b7a'];
export const DEFAULT_ACCENT = '#4f6bed';

export function validAccent(v) {
  return typeof v === 'string' && /^#[0-9a-fA-F]{6}$/.test(v);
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
