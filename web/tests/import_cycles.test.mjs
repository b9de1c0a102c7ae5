// The import-circle checker the lint runs (tools/import_cycles.mjs), over a made-up folder and
// over the page itself.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

const checker = fileURLToPath(new URL('../tools/import_cycles.mjs', import.meta.url));
const check = (dir) =>
  spawnSync(process.execPath, [checker, ...(dir ? [dir] : [])], { encoding: 'utf8' });

function folder(files) {
  const dir = mkdtempSync(join(tmpdir(), 'cycles-'));
  for (const [name, text] of Object.entries(files)) {
    mkdirSync(join(dir, name, '..'), { recursive: true });
    writeFileSync(join(dir, name), text);
  }
  return dir;
}

test('a circle through a subfolder is named; a plain tree passes', () => {
  const table = [
    [
      {
        'a.js': "import { b } from './views/b.js';",
        'views/b.js': "import { c } from '../c.js';",
        'c.js': "export { a } from './a.js';",
      },
      'views/b.js -> c.js -> a.js',
    ],
    [
      {
        'a.js': "import { b } from './b.js';\nimport {\n  c,\n} from './c.js';",
        'b.js': "import { c } from './c.js';",
        'c.js': 'export const c = 1;',
      },
      null,
    ],
    [{ 'a.js': "import './a.js';" }, 'a.js -> a.js'],
    [
      { 'a.js': "import {\n  b,\n} from './b.js';", 'b.js': "import { a } from './a.js';" },
      'a.js -> b.js -> a.js',
    ],
  ];
  for (const [files, circle] of table) {
    const dir = folder(files);
    try {
      const r = check(dir);
      assert.equal(r.status, circle ? 1 : 0, r.stderr);
      if (circle) assert.match(r.stderr, new RegExp(circle.replace(/[.]/g, '\\.')));
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  }
});

test("the page's modules import each other in no circle", () => {
  const r = check();
  assert.equal(r.status, 0, r.stderr);
});
