'use strict';
// The emulator files the terminal page loads: pinned by version, integrity-checked, and the same
// bytes everywhere they come from (the npm packages in node_modules, which the tests serve in
// place of the CDN, and the copies in vendor/ that the executable carries).
const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { resolveCdnPath, CDN_ORIGIN } = require('./lib/browser');

const root = path.resolve(__dirname, '../..');
const publicDir = path.join(root, 'public');
const vendorDir = path.join(root, 'vendor');

const sri = (file) => 'sha384-' + crypto.createHash('sha384').update(fs.readFileSync(file)).digest('base64');

// The page's loader: its two bases and its list of [path, integrity].
function emulatorFiles(html) {
  const cdn = /var CDN = '([^']*)';/.exec(html);
  const own = /var OWN = '([^']*)';/.exec(html);
  const files = [...html.matchAll(/\['(@xterm\/[^']+)', '([^']+)'\]/g)].map((m) => ({ path: m[1], integrity: m[2] }));
  return { cdn: cdn && cdn[1], own: own && own[1], files };
}

// Every tag (script or link) that names the CDN, with its attributes.
function cdnTags(html) {
  const tags = [];
  for (const m of html.matchAll(/<(script|link)\b([^>]*)>/gi)) {
    const attrs = {};
    for (const a of m[2].matchAll(/([a-zA-Z-]+)="([^"]*)"/g)) attrs[a[1].toLowerCase()] = a[2];
    const url = attrs.src || attrs.href;
    if (url && url.startsWith(CDN_ORIGIN)) tags.push({ tag: m[1].toLowerCase(), url, attrs });
  }
  return tags;
}

function filesUnder(dir) {
  return fs.readdirSync(dir, { recursive: true }).filter((f) => fs.statSync(path.join(dir, f)).isFile()).sort();
}

test('terminal page: every emulator file is pinned and integrity-checked, and its own copy is the same bytes', () => {
  const { cdn, own, files } = emulatorFiles(fs.readFileSync(path.join(publicDir, 'terminal.html'), 'utf8'));
  assert.equal(cdn, `${CDN_ORIGIN}/npm/`);
  assert.equal(own, 'vendor/npm/');
  assert.deepEqual(files.map((f) => f.path).sort(), [
    '@xterm/addon-canvas@0.7.0/lib/addon-canvas.js',
    '@xterm/addon-fit@0.10.0/lib/addon-fit.js',
    '@xterm/addon-image@0.8.0/lib/addon-image.js',
    '@xterm/addon-unicode11@0.9.0/lib/addon-unicode11.js',
    '@xterm/addon-webgl@0.18.0/lib/addon-webgl.js',
    '@xterm/xterm@5.5.0/css/xterm.css',
    '@xterm/xterm@5.5.0/lib/xterm.js',
  ]);
  for (const f of files) {
    const { file, error } = resolveCdnPath(`/npm/${f.path}`);
    assert.equal(error, undefined, f.path);
    assert.equal(f.integrity, sri(file), `integrity of ${f.path} against node_modules`);
    assert.equal(f.integrity, sri(path.join(vendorDir, 'npm', f.path)), `integrity of ${f.path} against vendor/`);
  }
});

test('vendor/npm holds those files and each package\'s licence, byte for byte as in node_modules', () => {
  const { files } = emulatorFiles(fs.readFileSync(path.join(publicDir, 'terminal.html'), 'utf8'));
  const packages = [...new Set(files.map((f) => /^(@xterm\/[^/]+)\//.exec(f.path)[1]))];
  const expected = [
    ...files.map((f) => f.path),
    ...packages.map((p) => `${p}/LICENSE`),
    '@xterm/addon-image@0.8.0/lib/addon-image.js.LICENSE.txt', // the notices the bundle leaves out
  ].sort();
  assert.deepEqual(filesUnder(path.join(vendorDir, 'npm')), expected);
  for (const rel of expected) {
    const { file, error } = resolveCdnPath(`/npm/${rel}`);
    assert.equal(error, undefined, rel);
    assert.ok(fs.readFileSync(file).equals(fs.readFileSync(path.join(vendorDir, 'npm', rel))), `${rel} differs from node_modules`);
  }
});

test('every page: any CDN tag carries a matching integrity hash', () => {
  for (const name of fs.readdirSync(publicDir).filter((n) => n.endsWith('.html'))) {
    for (const t of cdnTags(fs.readFileSync(path.join(publicDir, name), 'utf8'))) {
      const { file, error } = resolveCdnPath(new URL(t.url).pathname);
      assert.equal(error, undefined, `${name}: ${t.url}`);
      assert.equal(t.attrs.integrity, sri(file), `${name}: integrity of ${t.url}`);
      assert.equal(t.attrs.crossorigin, 'anonymous', `${name}: crossorigin of ${t.url}`);
    }
  }
});

test('CDN stand-in refuses other versions and paths outside a package', () => {
  assert.ok(resolveCdnPath('/npm/@xterm/xterm@5.5.0/lib/xterm.js').file);
  for (const p of [
    '/npm/@xterm/xterm@5.4.0/lib/xterm.js',
    '/npm/@xterm/xterm@5.5.0/../addon-fit/lib/addon-fit.js',
    '/npm/@xterm/xterm@5.5.0/lib/%2e%2e/package.json',
    '/npm/@xterm/xterm@5.5.0/lib/none.js',
    '/npm/@xterm/xterm/lib/xterm.js',
    '/gh/xtermjs/xterm.js@5.5.0/lib/xterm.js',
  ]) {
    assert.ok(resolveCdnPath(p).error, p);
  }
});
