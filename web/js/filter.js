import { folderOf, inFolder, viewFolder } from './folders.js';

// Search runs on every keystroke over up to tens of thousands of items, so each item's
// searchable text is lowered once per snapshot and a keystroke is only substring tests.

export const KINDS = ['login', 'note', 'totp', 'passkey'];

export function fold(s) {
  return String(s ?? '')
    .toLowerCase()
    .replace(/ё/g, 'е');
}

const collator = new Intl.Collator('ru', { sensitivity: 'base', numeric: true });

export function itemTitle(item) {
  const t = typeof item.title === 'string' ? item.title.trim() : '';
  if (t) return t;
  if (item.t === 'totp') return item.issuer || item.account || 'Без названия';
  return 'Без названия';
}

// Sorting a hundred thousand titles through the collator takes a third of a second. Most titles
// are plain Latin letters, digits and spaces, which it orders simply: spaces first, then numbers
// by their value, then letters whatever their case. Such a title gets a key that orders as the
// collator would under plain comparison of texts: each space as \u0001, each run of digits as
// \u0002, its length without leading zeros and those digits, each letter in lower case. Any
// other title has none, and is compared through the collator.
const plainTitle = /^[A-Za-z0-9 ]*$/;
export function titleKey(title) {
  if (!plainTitle.test(title)) return null;
  let key = '';
  for (let i = 0; i < title.length;) {
    const c = title.charCodeAt(i);
    if (c === 32) {
      key += '\u0001';
      i += 1;
    } else if (c >= 48 && c <= 57) {
      let from = i;
      while (from < title.length && title.charCodeAt(from) === 48) from += 1;
      let end = from;
      while (end < title.length && title.charCodeAt(end) >= 48 && title.charCodeAt(end) <= 57) {
        end += 1;
      }
      // A run whose length reaches past 0xffff characters orders by its first 0xffff: no title
      // is that long.
      key += '\u0002' + String.fromCharCode(Math.min(end - from, 0xffff)) + title.slice(from, end);
      i = end;
    } else {
      key += String.fromCharCode(c >= 65 && c <= 90 ? c + 32 : c);
      i += 1;
    }
  }
  return key;
}

function compareTitles(a, b) {
  if (a.key != null && b.key != null) return a.key < b.key ? -1 : a.key > b.key ? 1 : 0;
  return collator.compare(a.title, b.title);
}

const byTitle = (a, b) => compareTitles(a, b) || String(a.item.id).localeCompare(String(b.item.id));

// The list's orders: by title, or newest first by the last change or by creation (an item from
// before creation times were kept counts from its last change).
export const SORTS = [
  ['title', 'По названию'],
  ['updated', 'По изменению'],
  ['created', 'По созданию'],
];
const whole = (v) => (Number.isInteger(v) ? v : 0);
const sortTime = {
  updated: (item) => whole(item.updated),
  created: (item) => (Number.isInteger(item.created) ? item.created : whole(item.updated)),
};
function comparator(sort) {
  if (!sortTime[sort]) return byTitle;
  return (a, b) => b.time - a.time || byTitle(a, b);
}

// An item in the trash: the key is there, whatever it holds.
export const isTrashed = (item) => item.trashed !== undefined;

// A login that keeps its own one-time code (an otpauth:// or steam:// link under `otp`): it is
// among the codes as well as the logins.
export const hasOwnCode = (item) =>
  item.t === 'login' && typeof item.otp === 'string' && item.otp.trim() !== '';

// Whether an item belongs to a view: a kind, "all", "fav" (starred), "trash" or a folder
// (folders.js: its items and those below it). Trashed items are in the trash and nowhere else, a
// search included.
export function inView(item, view) {
  if (isTrashed(item)) return view === 'trash';
  if (view === 'all') return true;
  const folder = viewFolder(view);
  if (folder !== null) return inFolder(folderOf(item), folder);
  if (view === 'fav') return item.fav === true;
  return item.t === view || (view === 'totp' && hasOwnCode(item));
}

// What a search finds an item by beyond its title and names: its custom fields' names and the
// values of those not hidden (a hidden one is a secret, like the password), and its further
// addresses.
function extraText(item) {
  const out = [];
  if (Array.isArray(item.fields)) {
    for (const f of item.fields) {
      if (!f || typeof f !== 'object') continue;
      out.push(f.name);
      if (f.hidden !== true) out.push(f.value);
    }
  }
  if (Array.isArray(item.urls)) out.push(...item.urls);
  return out;
}

function rowOf(item, pos, sort = 'title') {
  const title = itemTitle(item);
  return {
    item,
    pos,
    title,
    key: titleKey(title),
    time: sortTime[sort] ? sortTime[sort](item) : 0,
    hay: fold(
      [
        title,
        item.user,
        item.url,
        item.issuer,
        item.account,
        item.folder,
        item.notes,
        ...extraText(item),
      ]
        .filter((v) => typeof v === 'string' && v)
        .join('\n'),
    ),
  };
}

export function buildIndex(items, sort = 'title') {
  const rows = items.map((item, pos) => rowOf(item, pos, sort));
  rows.sort(comparator(sort));
  return rows;
}

// Where `row` goes in `rows`, sorted by `cmp`.
function placeOf(rows, row, cmp) {
  let lo = 0;
  let hi = rows.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (cmp(row, rows[mid]) < 0) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}

// The first `count` items of view `view` in index order, without sorting them all: a newly
// opened vault of ten thousand items paints its first screen from this while the full index is
// built after that paint. Most items take one comparison with the last of the few kept.
export function firstRows(items, view, count, sort = 'title') {
  const best = [];
  const cmp = comparator(sort);
  for (const item of items) {
    if (!inView(item, view)) continue;
    const title = itemTitle(item);
    const row = {
      item,
      title,
      key: titleKey(title),
      time: sortTime[sort] ? sortTime[sort](item) : 0,
    };
    if (best.length === count && cmp(row, best[count - 1]) >= 0) continue;
    best.splice(placeOf(best, row, cmp), 0, row);
    if (best.length > count) best.pop();
  }
  return best.map((r) => r.item);
}

// What the last search found in an index, so that a query that only grows (the user typing on)
// looks only at the rows the shorter one matched: at a hundred thousand items the first letter
// matches nearly everything, and every letter after it then costs a fraction of a frame.
// An index's rows and their order never change once built (createIndexer makes a new array for
// new rows), so its identity says whether the memory still holds.
const lastSearch = new WeakMap();

// A search over an index that can be done in slices, so that a keystroke in a list of a
// hundred thousand items need not hold the page for longer than a frame: the index is in list
// order, so the first slice finds the rows the list opens with and the rest can follow in later
// tasks. `items` grows as `step` goes on.
// `kind` is a view (inView): a kind, "all", "fav" or "trash".
export function createSearch(index, query, kind = 'all') {
  const folded = fold(query);
  const words = folded.split(/\s+/).filter(Boolean);
  const last = lastSearch.get(index);
  // Every word of a query that `folded` extends lies inside a word of `folded`, so its matches
  // are among the last ones. They are kept as positions in the index: cheaper to note for the
  // hundred thousand matches of a first letter than the rows themselves.
  const narrowing = last && last.kind === kind && folded.startsWith(last.folded);
  const count = narrowing ? last.hits.length : index.length;
  const hits = new Int32Array(count);
  const out = [];
  let k = 0;
  return {
    items: out,
    get done() {
      return k >= count;
    },
    // Looks at rows until all are seen (true) or `deadline` (a performance.now() time) has
    // passed (false).
    step(deadline = Infinity) {
      while (k < count) {
        const end = Math.min(count, k + 256);
        for (; k < end; k += 1) {
          const at = narrowing ? last.hits[k] : k;
          const row = index[at];
          if (!inView(row.item, kind)) continue;
          let hit = true;
          for (const w of words) {
            if (!row.hay.includes(w)) {
              hit = false;
              break;
            }
          }
          if (hit) {
            hits[out.length] = at;
            out.push(row.item);
          }
        }
        if (k < count && performance.now() >= deadline) return false;
      }
      lastSearch.set(index, { folded, kind, hits: hits.subarray(0, out.length) });
      return true;
    },
  };
}

export function filterIndex(index, query, kind = 'all') {
  const search = createSearch(index, query, kind);
  search.step();
  return search.items;
}

// Counted once per list: the sidebar asks on every keystroke, and a list of a hundred thousand
// items is not counted again for each.
const kindCounts = new WeakMap();

export function countKinds(items) {
  const known = kindCounts.get(items);
  if (known) return { ...known };
  const counts = { all: 0, login: 0, note: 0, totp: 0, passkey: 0, fav: 0, trash: 0 };
  for (const it of items) {
    if (isTrashed(it)) {
      counts.trash += 1;
      continue;
    }
    counts.all += 1;
    if (it.fav === true) counts.fav += 1;
    if (KINDS.includes(it.t)) counts[it.t] += 1;
    if (hasOwnCode(it)) counts.totp += 1;
  }
  kindCounts.set(items, counts);
  return { ...counts };
}

// The native side sends a fresh snapshot after every change and on its periodic tick. When the
// items are the same entries as last time, the sorted index is kept and only re-pointed at the
// new objects, so a tick costs no re-sort; when a few entries changed (an edit, an addition, a
// deletion), only those rows are made again and put in their places, so saving one item in a
// vault of a hundred thousand does not sort them all again. Each call that changes the rows
// returns a new array: filterIndex relies on that.
// A change of order sorts once; keystrokes and ticks in the same order reuse the sorted rows.
export function createIndexer() {
  let prev = null;
  let rows = [];
  let order = null;
  const same = (items) => {
    if (!prev || prev.length !== items.length) return false;
    for (let i = 0; i < items.length; i += 1) {
      if (items[i].id !== prev[i].id || items[i].updated !== prev[i].updated) return false;
    }
    return true;
  };
  // The rows again with only what changed made anew; null when so much changed that sorting
  // everything is as cheap. The list keeps store order (an edit does not move an item, a new one
  // comes last), so the two lists are walked side by side, skipping over the few entries that
  // left, with no lookup table of a hundred thousand ids.
  const patched = (items, sort) => {
    if (!prev || sort !== order) return null;
    const rowAt = new Array(prev.length);
    for (const r of rows) rowAt[r.pos] = r;
    const fresh = [];
    const gone = new Set();
    // Where each kept row's entry now is: the rows are in use until this succeeds, so they are
    // re-pointed only at the end.
    const keptAt = new Int32Array(prev.length).fill(-1);
    let j = 0;
    for (let pos = 0; pos < items.length; pos += 1) {
      const item = items[pos];
      let skip = 0;
      while (j + skip < prev.length && skip < 4 && prev[j + skip].id !== item.id) skip += 1;
      if (j + skip < prev.length && prev[j + skip].id === item.id) {
        for (; skip > 0; skip -= 1, j += 1) gone.add(rowAt[j]);
        j += 1;
        if (prev[j - 1].updated === item.updated) {
          keptAt[j - 1] = pos;
          continue;
        }
        gone.add(rowAt[j - 1]);
      }
      fresh.push(rowOf(item, pos, sort));
      if (fresh.length + gone.size > 64) return null;
    }
    for (; j < prev.length; j += 1) gone.add(rowAt[j]);
    if (fresh.length + gone.size > 64) return null;
    for (let at = 0; at < prev.length; at += 1) {
      const pos = keptAt[at];
      if (pos < 0) continue;
      rowAt[at].pos = pos;
      rowAt[at].item = items[pos];
    }
    const next = gone.size ? rows.filter((r) => !gone.has(r)) : rows.slice();
    const cmp = comparator(sort);
    for (const r of fresh) next.splice(placeOf(next, r, cmp), 0, r);
    return next;
  };
  // The rows cheap() worked out for a list it was asked about, kept for the index() call that
  // follows it.
  let planned = null;
  function index(items, sort = 'title') {
    if (planned && planned.items === items && planned.sort === sort) {
      rows = planned.rows;
    } else if (sort === order && same(items)) {
      for (const r of rows) r.item = items[r.pos];
    } else {
      rows = patched(items, sort) ?? buildIndex(items, sort);
    }
    planned = null;
    prev = items;
    order = sort;
    return rows;
  }
  // Whether indexing `items` costs no sort: the same entries as last time, or a few of them
  // changed (then the rows are worked out here, and the index() call that follows takes them).
  index.cheap = (items, sort = 'title') => {
    if (sort !== order) return false;
    if (same(items)) return true;
    const next = patched(items, sort);
    planned = next && { items, sort, rows: next };
    return next !== null;
  };
  return index;
}
