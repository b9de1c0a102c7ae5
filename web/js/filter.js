// Search runs on every keystroke over up to tens of thousands of items, so each item's
// searchable text is lowered once per snapshot and a keystroke is only substring tests.

export const KINDS = ['login', 'note', 'totp', 'passkey'];

export function fold(s) {
  return String(s ?? '').toLowerCase().replace(/ё/g, 'е');
}

const collator = new Intl.Collator('ru', { sensitivity: 'base', numeric: true });

export function itemTitle(item) {
  const t = typeof item.title === 'string' ? item.title.trim() : '';
  if (t) return t;
  if (item.t === 'totp') return item.issuer || item.account || 'Без названия';
  return 'Без названия';
}

const byTitle = (a, b) => collator.compare(a.title, b.title) || String(a.item.id).localeCompare(String(b.item.id));

export function buildIndex(items) {
  const rows = items.map((item, pos) => ({
    item,
    pos,
    title: itemTitle(item),
    hay: fold([itemTitle(item), item.user, item.url, item.issuer, item.account]
      .filter((v) => typeof v === 'string' && v).join('\n')),
  }));
  rows.sort(byTitle);
  return rows;
}

// The first `count` items of kind `kind` in index order, without sorting them all: a newly
// opened vault of ten thousand items paints its first screen from this while the full index is
// built after that paint. Most items take one comparison with the last of the few kept.
export function firstRows(items, kind, count) {
  const best = [];
  for (const item of items) {
    if (kind !== 'all' && item.t !== kind) continue;
    const row = { item, title: itemTitle(item) };
    if (best.length === count && byTitle(row, best[count - 1]) >= 0) continue;
    let lo = 0;
    let hi = best.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (byTitle(row, best[mid]) < 0) hi = mid; else lo = mid + 1;
    }
    best.splice(lo, 0, row);
    if (best.length > count) best.pop();
  }
  return best.map((r) => r.item);
}

export function filterIndex(index, query, kind = 'all') {
  const words = fold(query).split(/\s+/).filter(Boolean);
  const out = [];
  for (const row of index) {
    if (kind !== 'all' && row.item.t !== kind) continue;
    let hit = true;
    for (const w of words) {
      if (!row.hay.includes(w)) { hit = false; break; }
    }
    if (hit) out.push(row.item);
  }
  return out;
}

export function countKinds(items) {
  const counts = { all: items.length, login: 0, note: 0, totp: 0, passkey: 0 };
  for (const it of items) if (it.t in counts && it.t !== 'all') counts[it.t] += 1;
  return counts;
}

// The native side sends a fresh snapshot after every change and on its periodic tick; when the
// items are the same entries as last time, the sorted index is reused and only re-pointed at
// the new objects, so a tick over ten thousand items costs no re-sort.
export function createIndexer() {
  let prev = null;
  let rows = [];
  const same = (items) => {
    if (!prev || prev.length !== items.length) return false;
    for (let i = 0; i < items.length; i += 1) {
      if (items[i].id !== prev[i].id || items[i].updated !== prev[i].updated) return false;
    }
    return true;
  };
  function index(items) {
    if (same(items)) {
      for (const r of rows) r.item = items[r.pos];
    } else {
      rows = buildIndex(items);
    }
    prev = items;
    return rows;
  }
  // Whether indexing `items` costs only re-pointing the rows (the same entries as last time).
  index.cheap = same;
  return index;
}
