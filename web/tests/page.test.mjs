// Checks over the page's files that a browser would otherwise only reveal at run time: a view
// importing a name that does not exist, or markup the Content-Security-Policy would block.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync, existsSync } from 'node:fs';
import { join, dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const web = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const jsFiles = (dir) =>
  readdirSync(dir, { withFileTypes: true }).flatMap((e) =>
    e.isDirectory()
      ? jsFiles(join(dir, e.name))
      : e.name.endsWith('.js')
        ? [join(dir, e.name)]
        : [],
  );
const sources = jsFiles(join(web, 'js'));

function exportsOf(file) {
  const src = readFileSync(file, 'utf8');
  return new Set(
    [
      ...src.matchAll(/export\s+(?:async\s+)?(?:function|const|class|let)\s+([A-Za-z_$][\w$]*)/g),
    ].map((m) => m[1]),
  );
}

test('every imported name exists in the module it comes from', () => {
  for (const file of sources) {
    const src = readFileSync(file, 'utf8');
    for (const m of src.matchAll(/import\s*\{([^}]*)\}\s*from\s*'([^']+)'/g)) {
      const target = resolve(dirname(file), m[2]);
      assert.ok(existsSync(target), `${file}: ${m[2]} is missing`);
      const have = exportsOf(target);
      for (const name of m[1]
        .split(',')
        .map((s) => s.trim().split(/\s+as\s+/)[0])
        .filter(Boolean)) {
        assert.ok(have.has(name), `${file}: ${m[2]} has no export ${name}`);
      }
    }
  }
});

test('the start page keeps to its Content-Security-Policy and relative addresses', () => {
  const html = readFileSync(join(web, 'index.html'), 'utf8');
  const csp = html.match(/http-equiv="Content-Security-Policy" content="([^"]+)"/);
  assert.ok(csp, 'CSP meta present');
  for (const d of [
    "default-src 'self'",
    "script-src 'self'",
    "style-src 'self'",
    "img-src 'self' data:",
    "connect-src 'self'",
  ])
    assert.ok(csp[1].includes(d), d);
  assert.doesNotMatch(html, /<script(?![^>]*\bsrc=)[^>]*>/, 'no inline script');
  assert.doesNotMatch(html, /\sstyle=|<style/, 'no inline style');
  assert.doesNotMatch(html, /dev-shim/, 'the development stand-in stays out');
  for (const m of html.matchAll(/(?:src|href)="([^"]+)"/g)) {
    assert.doesNotMatch(m[1], /^(\/|[a-z]+:)/i, `relative address: ${m[1]}`);
    assert.ok(existsSync(join(web, m[1])), `${m[1]} exists`);
  }
});

test('scripts never write markup or inline style attributes', () => {
  for (const file of sources) {
    const src = readFileSync(file, 'utf8');
    assert.doesNotMatch(
      src,
      /\.innerHTML|outerHTML|insertAdjacentHTML|setAttribute\(\s*'style'|\.style\.(?!setProperty)\w+\s*=/,
      file,
    );
    assert.doesNotMatch(src, /console\.(log|info|debug)/, `${file} logs`);
  }
});
