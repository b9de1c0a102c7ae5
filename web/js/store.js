// Holds the latest snapshot from the native side; views re-render from it on every change.

export const EMPTY_SNAPSHOT = Object.freeze({
  platform: 'linux',
  hasVault: false,
  locked: true,
  email: null,
  signedIn: false,
  hubReady: false,
  googleReady: false,
  sync: { state: 'off', error: '', last: 0 },
  settings: {
    autolock: 5,
    clear: 30,
    accent: '#4f6bed',
    theme: 'system',
    icons: true,
    close: 'quit',
  },
  damaged: null,
  skipped: 0,
  stale: 0,
  remembered: true,
  tray: false,
  lockSaved: null,
  folders: [],
  items: [],
});

export function normalizeSnapshot(s) {
  const src = s && typeof s === 'object' ? s : {};
  return {
    ...EMPTY_SNAPSHOT,
    ...src,
    sync: { ...EMPTY_SNAPSHOT.sync, ...(src.sync || {}) },
    settings: { ...EMPTY_SNAPSHOT.settings, ...(src.settings || {}) },
    folders: Array.isArray(src.folders) ? src.folders : [],
    items: Array.isArray(src.items) ? src.items : [],
  };
}

export function createStore() {
  let snap = null;
  const subs = new Set();
  return {
    get: () => snap || EMPTY_SNAPSHOT,
    ready: () => snap !== null,
    set(next) {
      const prev = snap;
      snap = normalizeSnapshot(next);
      for (const fn of subs) fn(snap, prev);
    },
    subscribe(fn) {
      subs.add(fn);
      return () => subs.delete(fn);
    },
  };
}

// Which top-level screen the snapshot calls for.
export function screenFor(snap) {
  if (snap.damaged) return 'damaged';
  if (!snap.hasVault) return 'create';
  if (snap.locked) return 'unlock';
  return 'vault';
}
