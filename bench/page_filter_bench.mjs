// The page's list and search at 10000 and 100000 items: a keystroke must fit in a frame (16 ms),
// and so must taking in a snapshot after one item was saved. Run with
// `node bench/page_filter_bench.mjs [items...]` (scripts/bench.sh does).
import { buildIndex, createIndexer, filterIndex } from '../web/js/filter.js';

const sizes = process.argv.slice(2).map(Number).filter(Boolean);

function percentiles(times) {
  times.sort((a, b) => a - b);
  const at = (p) => times[Math.floor(p * (times.length - 1))].toFixed(2);
  return `median ${at(0.5)} ms, p95 ${at(0.95)} ms, max ${at(1)} ms`;
}

function timed(f) {
  const t0 = performance.now();
  f();
  return performance.now() - t0;
}

for (const n of sizes.length ? sizes : [10000, 100000]) {
  const many = Array.from({ length: n }, (_, i) => ({
    id: String(i), t: i % 2 ? 'login' : 'note', title: `Сайт ${i}`, user: `user${i}`, url: `site${i}.ru`, updated: 1,
  }));
  const indexer = createIndexer();
  let index;
  console.log(`${n} items: index built in ${timed(() => { index = indexer(many); }).toFixed(1)} ms`);

  // Typing queries letter by letter, then clearing the field, in both kinds of list.
  const words = ['сайт 99', 'user12', 'site5'];
  const keystrokes = [];
  for (let round = 0; round < 10; round += 1) {
    const kind = round % 2 ? 'login' : 'all';
    for (const word of words) {
      for (let len = 1; len <= word.length; len += 1) keystrokes.push(timed(() => filterIndex(index, word.slice(0, len), kind)));
      keystrokes.push(timed(() => filterIndex(index, '', kind)));
    }
  }
  console.log(`${n} items: keystroke ${percentiles(keystrokes)}`);

  // A snapshot after one edit: the same entries but one, which changed its title.
  const saves = [];
  let items = many;
  for (let round = 0; round < 20; round += 1) {
    const at = (round * 7919) % n;
    items = items.map((it, i) => (i === at ? { ...it, title: `Новое ${round}`, updated: 2 + round } : it));
    saves.push(timed(() => { index = indexer(items); }));
  }
  console.log(`${n} items: snapshot after one edit ${percentiles(saves)}`);
  if (buildIndex(items).some((r, i) => r.item !== index[i].item)) throw new Error('index out of order');
}
