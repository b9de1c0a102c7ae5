// The items the page holds, brought up to date by a list of changes instead of all of them
// again: after saving one item in a vault of a hundred thousand, the app sends that item, not
// forty megabytes. The list keeps the vault's store order, in which an item never moves: a
// changed item stays where it was, a new one (or one come back) goes after the item the app
// names, and nothing else changes place.
//
// `changes` is { put: [{ after, item }], drop: [id], count }: `put` in list order, `after` the
// id of the item before it in the list (null: first), `count` how many items the list has
// afterwards. Returns the new array, or null when the changes do not fit the items held (the
// page then asks for all of them).
export function applyChanges(items, changes) {
  if (!Array.isArray(items) || !changes || typeof changes !== 'object') return null;
  const puts = Array.isArray(changes.put) ? changes.put : [];
  const drop = new Set(Array.isArray(changes.drop) ? changes.drop : []);
  const put = new Map();
  for (const p of puts) {
    if (!p || !p.item || typeof p.item.id !== 'string') return null;
    put.set(p.item.id, p.item);
  }
  const out = [];
  const placed = new Set();
  for (const item of items) {
    if (drop.has(item.id)) continue;
    const fresh = put.get(item.id);
    if (fresh) {
      out.push(fresh);
      placed.add(item.id);
    } else {
      out.push(item);
    }
  }
  for (const p of puts) {
    if (placed.has(p.item.id)) continue;
    let at = 0;
    if (p.after !== null && p.after !== undefined) {
      const before = out.findIndex((i) => i.id === p.after);
      if (before < 0) return null;
      at = before + 1;
    }
    out.splice(at, 0, p.item);
    placed.add(p.item.id);
  }
  return out.length === changes.count ? out : null;
}
