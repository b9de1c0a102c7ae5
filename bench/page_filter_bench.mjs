// The page's search over 10000 items: one keystroke must fit in a frame (16 ms). Run with
// `node bench/page_filter_bench.mjs` (scripts/bench.sh does).
import { buildIndex, filterIndex } from '../web/js/filter.js';

const many = Array.from({ length: 10000 }, (_, i) => ({
  id: String(i), t: i % 2 ? 'login' : 'note', title: `Сайт ${i}`, user: `user${i}`, url: `site${i}.ru`,
}));
let t0 = performance.now();
const index = buildIndex(many);
console.log(`index of 10000 items built in ${(performance.now() - t0).toFixed(1)} ms`);
const queries = ['с', 'са', 'сай', 'сайт', 'сайт 9', 'сайт 99', 'user12', 'site5'];
const times = [];
for (let round = 0; round < 20; round += 1) {
  for (const q of queries) {
    t0 = performance.now();
    filterIndex(index, q, round % 2 ? 'login' : 'all');
    times.push(performance.now() - t0);
  }
}
times.sort((a, b) => a - b);
const at = (p) => times[Math.floor(p * (times.length - 1))].toFixed(2);
console.log(`keystroke filter over 10000 items: median ${at(0.5)} ms, p95 ${at(0.95)} ms, max ${at(1)} ms`);
