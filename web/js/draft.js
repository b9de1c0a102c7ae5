import { itemTitle } from './filter.js';

// The editor's unsaved item, handed to the native side as it changes (item.draft): most locks
// happen there (the timer, sleep, the screen lock, the tray) without asking the page, and a lock
// saves the draft it holds first, so nothing typed is lost. The draft goes `delay` ms after the
// last change; `flush` sends a pending one at once, `clear` takes it back (the edit was saved or
// given up). `current()` builds the item as the editor would save it.
export function createDraftKeeper({ bridge, clock, delay = 300 }) {
  let timer = null;
  let current = null;
  // Whether the native side may hold a draft of ours.
  let held = false;
  const post = (args) => bridge.call('item.draft', args).catch(() => {});

  function send() {
    timer = null;
    const item = current ? current() : null;
    current = null;
    if (!item) return Promise.resolve();
    held = true;
    return post({ item });
  }

  return {
    changed(build) {
      current = build;
      if (timer !== null) clock.clearTimeout(timer);
      timer = clock.setTimeout(send, delay);
    },
    flush() {
      if (timer === null) return Promise.resolve();
      clock.clearTimeout(timer);
      return send();
    },
    clear() {
      if (timer !== null) clock.clearTimeout(timer);
      timer = null;
      current = null;
      if (!held) return Promise.resolve();
      held = false;
      return post({});
    },
    // Tells the native side the page has shown what the last lock did (lockSaved).
    seen() {
      held = false;
      return post({});
    },
  };
}

// What the page says, once the vault is open again, about an edit a lock saved (or could not):
// {text, tone}, or null when there is nothing new to say.
export function lockSavedNotice(snap, prev) {
  const saved = snap && snap.lockSaved;
  if (!saved || snap.locked || !snap.hasVault) return null;
  if (prev && !prev.locked && prev.lockSaved) return null; // said already
  if (typeof saved.id !== 'string') {
    const why = typeof saved.error === 'string' && saved.error ? `: ${saved.error}` : '';
    return { text: `Изменения не удалось сохранить перед блокировкой${why}`, tone: 'error' };
  }
  const item = snap.items.find((i) => i.id === saved.id);
  return {
    text: item
      ? `Изменения в «${itemTitle(item)}» сохранены перед блокировкой`
      : 'Изменения сохранены перед блокировкой',
    tone: 'info',
  };
}
