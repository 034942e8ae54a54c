'use strict';
// Every script and stylesheet the pages take from the CDN must carry an integrity hash that
// matches the pinned npm package file, at the version the URL names.
const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { resolveCdnPath, CDN_ORIGIN } = require('./lib/browser');

const publicDir = path.resolve(__dirname, '../../public');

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

const sri = (file) => 'sha384-' + crypto.createHash('sha384').update(fs.readFileSync(file)).digest('base64');

test('terminal page: every CDN file is pinned, integrity-checked and matches node_modules', () => {
  const html = fs.readFileSync(path.join(publicDir, 'terminal.html'), 'utf8');
  const tags = cdnTags(html);
  const urls = tags.map((t) => t.url.slice(CDN_ORIGIN.length));
  assert.deepEqual(urls.sort(), [
    '/npm/@xterm/addon-canvas@0.7.0/lib/addon-canvas.js',
    '/npm/@xterm/addon-fit@0.10.0/lib/addon-fit.js',
    '/npm/@xterm/addon-image@0.8.0/lib/addon-image.js',
    '/npm/@xterm/addon-unicode11@0.9.0/lib/addon-unicode11.js',
    '/npm/@xterm/addon-webgl@0.18.0/lib/addon-webgl.js',
    '/npm/@xterm/xterm@5.5.0/css/xterm.css',
    '/npm/@xterm/xterm@5.5.0/lib/xterm.js',
  ]);
  for (const t of tags) {
    const { file, error } = resolveCdnPath(new URL(t.url).pathname);
    assert.equal(error, undefined, t.url);
    assert.equal(t.attrs.integrity, sri(file), `integrity of ${t.url}`);
    assert.equal(t.attrs.crossorigin, 'anonymous', `crossorigin of ${t.url}`);
  }
});

test('every page: any CDN reference carries a matching integrity hash', () => {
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
