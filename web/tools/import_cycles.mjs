// Fails when the page's modules import each other in a circle: a module in a circle may be
// evaluated before one it needs, and then finds its names not yet initialised.
// Usage: node tools/import_cycles.mjs [folder]   (default: the page's js/ folder)
import { readFileSync, readdirSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const top = resolve(process.argv[2] || fileURLToPath(new URL('../js', import.meta.url)));

const jsFiles = (dir) =>
  readdirSync(dir, { withFileTypes: true }).flatMap((e) =>
    e.isDirectory()
      ? jsFiles(join(dir, e.name))
      : /\.m?js$/.test(e.name)
        ? [join(dir, e.name)]
        : [],
  );

// Static imports and re-exports with a relative address; the page imports nothing else.
function importsOf(file) {
  const src = readFileSync(file, 'utf8');
  const found = [...src.matchAll(/^\s*(?:import|export)\b[^'"]*?\bfrom\s*['"](\.[^'"]+)['"]/gm)];
  found.push(...src.matchAll(/^\s*import\s*['"](\.[^'"]+)['"]/gm));
  return found.map((m) => resolve(dirname(file), m[1]));
}

const graph = new Map(jsFiles(top).map((f) => [f, importsOf(f)]));

// Depth-first search; a module met again while it is still on the path closes a circle.
const cycles = [];
const done = new Set();
const path = [];
const onPath = new Set();
function visit(file) {
  if (done.has(file)) return;
  if (onPath.has(file)) {
    cycles.push([...path.slice(path.indexOf(file)), file]);
    return;
  }
  onPath.add(file);
  path.push(file);
  for (const next of graph.get(file) || []) visit(next);
  path.pop();
  onPath.delete(file);
  done.add(file);
}
for (const file of graph.keys()) visit(file);

if (cycles.length) {
  for (const c of cycles)
    console.error(`import circle: ${c.map((f) => relative(top, f)).join(' -> ')}`);
  process.exit(1);
}
console.error(`no import circles among ${graph.size} modules`);
