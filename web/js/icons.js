// Site icons are looked up once per domain; the promise itself is cached so a list full of
// the same site asks the native side only once.

export function hostOf(url) {
  const s = String(url ?? '').trim();
  if (!s) return '';
  try {
    const u = new URL(/^[a-z][a-z0-9+.-]*:\/\//i.test(s) ? s : `https://${s}`);
    if (u.protocol !== 'http:' && u.protocol !== 'https:') return '';
    return u.hostname.toLowerCase().replace(/^www\./, '');
  } catch {
    return '';
  }
}

// The page keeps the icons of the `limit` sites asked for most recently: scrolling through ten
// thousand items must not hold ten thousand images. The native side caches them all on disk.
export function createIconCache(bridge, limit = 500) {
  const cache = new Map();
  const touch = (domain, e) => {
    cache.delete(domain);
    cache.set(domain, e);
  };
  return {
    peek(domain) {
      const e = cache.get(domain);
      return e && 'value' in e ? e.value : undefined;
    },
    get(domain) {
      if (!domain) return Promise.resolve(null);
      let e = cache.get(domain);
      if (e) touch(domain, e);
      if (!e) {
        if (cache.size >= limit) cache.delete(cache.keys().next().value);
        e = {};
        e.promise = bridge
          .call('favicon.get', { domain })
          .then(
            (v) => (typeof v === 'string' && v.startsWith('data:') ? v : null),
            () => null,
          )
          .then((v) => {
            e.value = v;
            return v;
          });
        cache.set(domain, e);
      }
      return e.promise;
    },
  };
}

// Placeholder colour from the title so the same site keeps its colour between sessions.
export function placeholderHue(text) {
  let h = 0;
  for (const ch of String(text ?? '')) h = (h * 31 + ch.codePointAt(0)) >>> 0;
  return h % 360;
}

export function initial(text) {
  const first = Array.from(String(text ?? '').trim())[0];
  return first ? first.toUpperCase() : '•';
}
