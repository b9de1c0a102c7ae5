import {
  createChromeSync,
  effectiveDark,
  validAccent,
  DEFAULT_ACCENT,
  accentFill,
  accentInk,
  accentText,
} from '../settings.js';

// The page's theme and accent, and the window's chrome to match. Returns `applyLook(snapshot)`.
export function installLook(win, bridge, store) {
  const doc = win.document;
  const media = win.matchMedia ? win.matchMedia('(prefers-color-scheme: dark)') : null;
  const chrome = createChromeSync(bridge);

  // The desktop's own preference, as the app reads it (window.__desktopDark). The media query
  // would echo the window's chrome, which this page itself switches; it serves only where no
  // app tells (a plain browser).
  const desktopDark = () =>
    typeof win.__desktopDark === 'boolean' ? win.__desktopDark : !!(media && media.matches);
  function applyLook(snap) {
    const dark = effectiveDark(snap.settings.theme, desktopDark());
    const html = doc.documentElement;
    html.dataset.theme = dark ? 'dark' : 'light';
    const accent = validAccent(snap.settings.accent)
      ? snap.settings.accent.toLowerCase()
      : DEFAULT_ACCENT;
    const fill = accentFill(accent);
    html.style.setProperty('--accent', accent);
    // Text on the accent and the accent as text are derived so both read (WCAG AA) whatever
    // colour the user picked.
    html.style.setProperty('--accent-fill', fill);
    html.style.setProperty('--accent-ink', accentInk(fill));
    html.style.setProperty('--accent-text', accentText(accent, dark));
    chrome(dark);
  }
  win.__desktop = (dark) => {
    win.__desktopDark = !!dark;
    applyLook(store.get());
  };
  if (media && media.addEventListener)
    media.addEventListener('change', () => {
      if (typeof win.__desktopDark !== 'boolean') applyLook(store.get());
    });
  return applyLook;
}
