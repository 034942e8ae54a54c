'use strict';
// Where the terminal page's emulator comes from when the CDN cannot serve it: refused, never
// answering, or not to be asked at all (ASSETS=local); and what the page says when even the
// server's own copies fail. Real Chromium, real server, real tmux.
const test = require('node:test');
const assert = require('node:assert/strict');
const { startServer } = require('./lib/server');
const { createUsers } = require('./lib/users');
const { newSecret, tokenFor } = require('./lib/tokens');
const { launchBrowser, newPage, until, screenText, CDN_ORIGIN } = require('./lib/browser');
const { tmuxAsOk } = require('./lib/terminal');

const PROMPT = /\$ *$/m;
const NOTICE = '终端组件加载失败，请检查网络连接后刷新页面。';

// A page of a logged-in user; every request it makes is recorded as { url, status } (status
// null for a request that never got an answer).
async function userPage(browser, srv, secret, user) {
  const p = await newPage(browser, { viewport: { width: 1000, height: 600 } });
  await p.context.addCookies([{ name: 'corvane_session', value: tokenFor(secret, user.name), url: srv.url }]);
  p.requests = [];
  p.context.on('request', (r) => p.requests.push(r.url()));
  return p;
}

const prompt = (page, timeoutMs = 15000) => until('a prompt', async () => PROMPT.test(await screenText(page)), timeoutMs);
const own = (urls) => urls.filter((u) => new URL(u).pathname.startsWith('/vendor/npm/@xterm/'));

test('emulator sources', async (t) => {
  const secret = newSecret();
  const fixture = createUsers(1);
  const user = fixture.users[0];
  const env = { JWT_SECRET: secret, PAM_SERVICE: fixture.pamService };
  const srv = await startServer({ env });
  let local = null;
  const browser = await launchBrowser();
  t.after(async () => {
    await browser.close().catch(() => {});
    await srv.stop();
    if (local) await local.stop();
    fixture.cleanup();
  });

  await t.test('CDN reachable: the page takes nothing from the server\'s copies', async () => {
    const p = await userPage(browser, srv, secret, user);
    await p.page.goto(srv.url + '/');
    await prompt(p.page);
    assert.equal(p.cdnLog.length, 7, JSON.stringify(p.cdnLog));
    assert.deepEqual(own(p.requests), []);
    assert.deepEqual(p.errors, []);
    await p.context.close();
  });

  await t.test('CDN refused: the server\'s copies, at once', async () => {
    const p = await userPage(browser, srv, secret, user);
    await p.context.route(`${CDN_ORIGIN}/**`, (route) => route.abort('connectionrefused'));
    const started = Date.now();
    await p.page.goto(srv.url + '/');
    await prompt(p.page);
    const ms = Date.now() - started;
    assert.equal(own(p.requests).length, 7, JSON.stringify(p.requests));
    assert.ok(ms < 3000, `prompt after ${ms} ms: a refusal must not wait for the CDN timeout`);
    await p.page.keyboard.type('echo own-$((6*7))\n');
    await until('the typed command ran', async () => /^own-42$/m.test(await screenText(p.page)));
    await p.context.close();
  });

  await t.test('CDN never answering: a prompt within 5 s of opening the page', async () => {
    // A second session, which the page watches from load: its terminal must wait for the emulator.
    assert.ok(tmuxAsOk(user, ['new-session', '-d', '-s', 'side']));
    const p = await userPage(browser, srv, secret, user);
    const held = [];
    await p.context.route(`${CDN_ORIGIN}/**`, (route) => { held.push(route); });
    const started = Date.now();
    await p.page.goto(srv.url + '/', { waitUntil: 'commit' });
    await prompt(p.page, 10000);
    const ms = Date.now() - started;
    t.diagnostic(`black-holed CDN: first prompt ${ms} ms after opening the page`);
    assert.ok(ms < 5000, `prompt after ${ms} ms`);
    assert.ok(held.length >= 7, `the CDN was asked (${held.length})`);
    assert.equal(own(p.requests).length, 7);
    // The CDN's files arriving late change nothing: the emulator in use stays the one loaded.
    await p.page.evaluate(() => { window.emulatorInUse = [window.Terminal, window.FitAddon, window.WebglAddon]; });
    for (const r of held) await r.fallback(); // on to the CDN stand-in
    await until('the late CDN files', () => p.cdnLog.length >= 7);
    await new Promise((r) => setTimeout(r, 300));
    assert.ok(await p.page.evaluate(() => [window.Terminal, window.FitAddon, window.WebglAddon].every((g, i) => g === window.emulatorInUse[i])));
    await p.page.keyboard.type('echo late-$((6*7))\n');
    await until('the typed command ran', async () => /^late-42$/m.test(await screenText(p.page)));
    await until('the other session watched', () => p.page.evaluate(() => window.corvaneDebug.terminals.has('side')));
    assert.deepEqual(p.errors, []);
    tmuxAsOk(user, ['kill-session', '-t', 'side']);
    await p.context.close();
  });

  await t.test('neither the CDN nor the server\'s copies: the page says so', async () => {
    const p = await userPage(browser, srv, secret, user);
    await p.context.route(`${CDN_ORIGIN}/**`, (route) => route.abort('connectionrefused'));
    await p.context.route('**/vendor/npm/**', (route) => route.abort('connectionreset'));
    await p.page.goto(srv.url + '/');
    await until('the notice', () => p.page.evaluate(() => document.getElementById('emulator-error')?.textContent));
    assert.equal(await p.page.textContent('#emulator-error'), NOTICE);
    assert.ok(await p.page.isVisible('#emulator-error'));
    await p.context.close();
  });

  await t.test('ASSETS=local: no request to any other origin, and a policy without the CDN', async () => {
    local = await startServer({ env: { ...env, ASSETS: 'local' } });
    const p = await userPage(browser, local, secret, user);
    const foreign = [];
    await p.context.route('**/*', (route) => {
      const url = new URL(route.request().url());
      if (url.origin === local.url) return route.fallback();
      foreign.push(url.href);
      return route.abort();
    });
    const res = await p.page.goto(local.url + '/');
    assert.doesNotMatch(res.headers()['content-security-policy'], /cdn|https:/);
    const html = await res.text();
    assert.ok(!html.includes(CDN_ORIGIN), 'the page names no CDN');
    await prompt(p.page);
    await p.page.keyboard.type('echo local-$((6*7))\n');
    await until('the typed command ran', async () => /^local-42$/m.test(await screenText(p.page)));
    assert.deepEqual(foreign, []);
    assert.deepEqual(p.requests.filter((u) => new URL(u).origin !== local.url), []);
    assert.equal(own(p.requests).length, 7);
    assert.deepEqual(p.errors, []);
    await p.context.close();
  });
});
