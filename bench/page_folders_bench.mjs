// The page's folders at 10000 items in 200 folders: building the sidebar's tree from a fresh
// snapshot, listing what is shown of it, and a folder's view (its items and those below) must
// each fit well inside a frame (16 ms). Run with `node bench/page_folders_bench.mjs`.
import { folderTree, folderView, visibleNodes } from '../web/js/folders.js';
import { buildIndex, filterIndex } from '../web/js/filter.js';

function median(f, rounds = 30) {
  const times = [];
  for (let i = 0; i < rounds; i += 1) {
    const t0 = performance.now();
    f(i);
    times.push(performance.now() - t0);
  }
  times.sort((a, b) => a - b);
  return times[Math.floor(times.length / 2)].toFixed(2);
}

const n = 10000;
const folders = 200;
const fresh = () =>
  Array.from({ length: n }, (_, i) => ({
    id: String(i),
    t: 'login',
    title: `Сайт ${i}`,
    folder: `Группа ${Math.floor((i % folders) / 20)}/Папка ${i % folders}`,
    updated: 1,
  }));
const snapshots = Array.from({ length: 30 }, fresh);
console.log(`${n} items in ${folders} folders:`);
console.log(`  tree from a new snapshot: median ${median((i) => folderTree(snapshots[i], []))} ms`);
const tree = folderTree(snapshots[0], []);
const expanded = new Set(tree.map((node) => node.path));
console.log(`  the nodes shown, all open: median ${median(() => visibleNodes(tree, expanded))} ms`);
const index = buildIndex(snapshots[0]);
console.log(
  `  a group's view (1000 items): median ${median(() => filterIndex(index, '', folderView('Группа 3')))} ms`,
);
console.log(
  `  a folder's view (50 items): median ${median(() => filterIndex(index, '', folderView('Группа 3/Папка 61')))} ms`,
);
