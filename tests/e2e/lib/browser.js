'use strict';
// Headless Chromium for the browser tests. The test machines have no internet, so every request
// to the script CDN is answered from the pinned npm packages in node_modules: the page's
// integrity hashes are then checked against exactly the files the tests ship, and a wrong hash or
// a wrong version in a URL breaks the page as it would in the field.
const fs = require('node:fs');
const path = require('node:path');
const { chromium } = require('playwright-core');

const root = path.resolve(__dirname, '../../..');
const nodeModules = path.join(root, 'node_modules');
const CDN_ORIGIN = 'https://cdn.jsdelivr.net';

const LAUNCH_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

const CONTENT_TYPES = {
  '.js': 'application/javascript; charset=utf-8',
  '.mjs': 'application/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.map': 'application/json; charset=utf-8',
  '.json': 'application/json; charset=utf-8',
  '.txt': 'text/plain; charset=utf-8',
};

// Composites in the GPU process as a desktop browser does, with SwiftShader standing in for the
// graphics card. Without it (--disable-gpu) the software compositor reads every WebGL frame
// back to the CPU, a cost no browser with a graphics card pays.
const GPU_ARGS = ['--use-angle=swiftshader', '--enable-unsafe-swiftshader', '--ignore-gpu-blocklist'];

// Playwright gives every launch() a fresh temporary profile directory and removes it on close.
// options.gpu: GPU compositing as above; options.args: further flags.
async function launchBrowser(options = {}) {
  const base = options.gpu ? [...LAUNCH_ARGS.filter((a) => a !== '--disable-gpu'), ...GPU_ARGS] : LAUNCH_ARGS;
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [...base, ...(options.args || [])],
    // Chromium names a saved file in the locale's character set and falls back to "download"
    // for a name it cannot write there: a machine without a locale set would lose non-ASCII names.
    env: { ...process.env, LC_ALL: 'C.UTF-8' },
  });
}

// Maps a CDN URL such as /npm/@xterm/xterm@5.5.0/lib/xterm.js to the installed package file.
// Returns { file } or { error } (a text for the 404 body).
function resolveCdnPath(pathname) {
  const m = /^\/npm\/((?:@[^/@]+\/)?[^/@]+)@([^/]+)\/(.+)$/.exec(pathname);
  if (!m) return { error: `not a package path: ${pathname}` };
  const [, pkg, version, rest] = m;
  let parts;
  try {
    parts = decodeURIComponent(rest).split('/');
  } catch {
    return { error: `bad path: ${pathname}` };
  }
  if (parts.some((p) => p === '' || p === '.' || p === '..')) return { error: `bad path: ${pathname}` };
  const pkgDir = path.join(nodeModules, ...pkg.split('/'));
  let installed;
  try {
    installed = JSON.parse(fs.readFileSync(path.join(pkgDir, 'package.json'), 'utf8')).version;
  } catch {
    return { error: `package not installed: ${pkg}` };
  }
  if (installed !== version) return { error: `${pkg} is ${installed}, not ${version}` };
  const file = path.join(pkgDir, ...parts);
  if (!fs.existsSync(file) || !fs.statSync(file).isFile()) return { error: `no such file: ${pathname}` };
  return { file };
}

// Installs the CDN stand-in on a context. Every CDN request is written to the returned log
// ({ url, status }), so a test can see what the page fetched.
async function serveCdnFromNodeModules(context) {
  const log = [];
  await context.route(`${CDN_ORIGIN}/**`, async (route) => {
    const url = new URL(route.request().url());
    const { file, error } = resolveCdnPath(url.pathname);
    const cors = { 'access-control-allow-origin': '*' };
    if (error) {
      log.push({ url: url.href, status: 404 });
      await route.fulfill({ status: 404, headers: { ...cors, 'content-type': 'text/plain; charset=utf-8' }, body: `${error}\n` });
      return;
    }
    log.push({ url: url.href, status: 200 });
    const type = CONTENT_TYPES[path.extname(file)] || 'application/octet-stream';
    await route.fulfill({ status: 200, headers: { ...cors, 'content-type': type }, body: fs.readFileSync(file) });
  });
  return log;
}

// A new context (own cookies and storage) with the CDN stand-in, and one page in it.
// contextOptions go to browser.newContext (viewport, hasTouch, isMobile, ...).
// Returns { context, page, cdnLog, errors }: errors collects uncaught page errors and console
// errors, for tests that want to assert a clean page.
async function newPage(browser, contextOptions = {}) {
  const context = await browser.newContext(contextOptions);
  const cdnLog = await serveCdnFromNodeModules(context);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(`pageerror: ${e.message}`));
  page.on('console', (msg) => { if (msg.type() === 'error') errors.push(`console: ${msg.text()}`); });
  return { context, page, cdnLog, errors };
}


// Polls fn until it returns something truthy, and returns that; the error names what was awaited
// and the last value seen.
async function until(what, fn, timeoutMs = 10000) {
  const deadline = Date.now() + timeoutMs;
  let last;
  for (;;) {
    last = await fn();
    if (last) return last;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what} (last: ${JSON.stringify(last)})`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// The text of a session's terminal buffer (the current session when name is omitted), one line
// per row, trailing blanks trimmed.
function screenText(page, name) {
  return page.evaluate((n) => {
    const debug = window.corvaneDebug;
    const entry = debug && debug.terminals.get(n || debug.currentSession);
    if (!entry) return '';
    const buf = entry.term.buffer.active;
    const lines = [];
    for (let i = 0; i < buf.length; i++) lines.push(buf.getLine(i).translateToString(true));
    return lines.join('\n');
  }, name);
}

module.exports = { launchBrowser, newPage, until, screenText, serveCdnFromNodeModules, resolveCdnPath, CDN_ORIGIN, LAUNCH_ARGS };
