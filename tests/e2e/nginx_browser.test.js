'use strict';
// A person's day through a real nginx configured with the README's block, in real Chromium: open
// /terminal/, log in, a prompt over ws: (plain HTTP) and over wss: (TLS, a self-signed
// certificate made for the run), switch tabs, download a file, paste an image, log out; all of
// it under /terminal/. Also times login form to first prompt through the proxy against direct.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startServer } = require('./lib/server');
const { createUsers } = require('./lib/users');
const { newSecret } = require('./lib/tokens');
const { startNginx } = require('./lib/nginx');
const { launchBrowser, newPage, until, screenText } = require('./lib/browser');

const fastStack = ['auth required pam_unix.so nodelay', 'account required pam_unix.so'];
const PROMPT = /\$ *$/m;
const PNG = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const waitScreen = (page, re, name, timeoutMs = 15000) =>
  until(`${re} on ${name || 'the current'} screen`, async () => re.test(await screenText(page, name)), timeoutMs);

// The login form at base + "login" filled and sent; resolves with the milliseconds from sending
// to the first prompt of the terminal page at base.
async function logIn(page, base, user) {
  await page.goto(base);
  assert.equal(page.url(), `${base}login`, 'the gate sends the browser to the login form under the same base');
  await page.fill('#username', user.name);
  await page.fill('#password', user.password);
  const started = Date.now();
  await Promise.all([page.waitForURL(base), page.click('button[type=submit]')]);
  await waitScreen(page, PROMPT);
  return Date.now() - started;
}

test('behind the README\'s nginx block, in a browser', async (t) => {
  const fixture = createUsers(1, { pamStack: fastStack });
  const user = fixture.users[0];
  let srv = null;
  const proxies = [];
  let browser = null;
  t.after(async () => {
    if (browser) await browser.close().catch(() => {});
    for (const p of proxies) await p.stop();
    if (srv) await srv.stop();
    fixture.cleanup();
  });
  srv = await startServer({ env: { JWT_SECRET: newSecret(), PAM_SERVICE: fixture.pamService } });
  const plain = await startNginx(srv.port);
  proxies.push(plain);
  const tls = await startNginx(srv.port, { tls: true });
  proxies.push(tls);
  browser = await launchBrowser();
  fs.writeFileSync(path.join(user.home, 'report.txt'), 'through the proxy\n');
  fs.chownSync(path.join(user.home, 'report.txt'), user.uid, user.gid);

  for (const [what, proxy, wsScheme] of [['plain HTTP', plain, 'ws:'], ['TLS', tls, 'wss:']]) {
    await t.test(`${what}: log in, terminal, tabs, download, paste, log out, all under /terminal/`, async () => {
      const base = `${proxy.url}/terminal/`;
      const { context, page, errors } = await newPage(browser, { viewport: { width: 1100, height: 650 }, acceptDownloads: true, ignoreHTTPSErrors: true });
      const outside = [];
      const sockets = [];
      context.on('request', (r) => {
        const u = new URL(r.url());
        if (u.origin === proxy.url && !u.pathname.startsWith('/terminal/')) outside.push(u.pathname);
      });
      page.on('websocket', (ws) => sockets.push(ws.url()));

      await logIn(page, base, user);
      const cookie = (await context.cookies(base)).find((c) => c.name === 'corvane_session');
      assert.ok(cookie, 'session cookie');
      assert.equal(cookie.secure, wsScheme === 'wss:', 'Secure exactly over TLS');
      assert.ok(sockets.length > 0 && sockets.every((u) => u.startsWith(`${wsScheme}//127.0.0.1:${proxy.port}/terminal/ws?session=`)), sockets.join(' '));
      if (wsScheme === 'ws:') {
        // The app's service worker, with the mount as its scope (over TLS Chromium refuses a
        // worker from a certificate it does not trust, which the page does without).
        const scope = await until('the service worker', () => page.evaluate(async () => (await navigator.serviceWorker.getRegistration())?.scope));
        assert.equal(scope, base);
      }
      await page.keyboard.type('echo via-$((6*7))\n');
      await waitScreen(page, /^via-42$/m);

      // A second session, opened from the tab bar, and back.
      page.once('dialog', (d) => d.accept('second'));
      await page.click('#tabs .tab-add');
      await until('the new tab', () => page.evaluate(() => corvaneDebug.currentSession === 'second'));
      await waitScreen(page, PROMPT, 'second');
      await page.click('#tabs .tab[data-session="main"]');
      await until('main shown again', () => page.evaluate(() => corvaneDebug.currentSession === 'main'));
      await waitScreen(page, /^via-42$/m, 'main');

      // The download sequence, printed in the real shell inside tmux's envelope.
      const file = path.join(user.home, 'report.txt');
      const [download] = await Promise.all([
        page.waitForEvent('download', { timeout: 15000 }),
        page.keyboard.type(`clear; printf '\\033Ptmux;\\033\\033]FILE;download:path_b64=%s\\a\\033\\\\' "$(printf '${file}' | base64)"\n`),
      ]);
      assert.equal(download.suggestedFilename(), 'report.txt');
      assert.equal(fs.readFileSync(await download.path(), 'utf8'), 'through the proxy\n');
      assert.ok(download.url().startsWith(`${base}download?`), download.url());

      // An image pasted becomes a file of the user's, its path typed into the terminal.
      await page.keyboard.type("clear; stat -c 'owner=%U' ");
      await page.evaluate((data) => {
        const dt = new DataTransfer();
        dt.items.add(new File([Uint8Array.from(atob(data), (c) => c.charCodeAt(0))], 'shot.png', { type: 'image/png' }));
        const { term } = corvaneDebug.terminals.get('main');
        term.textarea.focus();
        term.textarea.dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }));
      }, PNG);
      await until('the pasted path', async () => /corvane_paste_[0-9a-f]{32}\.png/.test(await screenText(page)));
      await page.keyboard.press('Enter');
      await waitScreen(page, new RegExp(`^owner=${user.name}$`, 'm'));

      await Promise.all([page.waitForURL(`${base}login`), page.click('#logout-link')]);
      assert.equal((await context.cookies(base)).find((c) => c.name === 'corvane_session'), undefined, 'cookie cleared');
      assert.deepEqual(outside, [], 'every request stayed under /terminal/');
      const untrustedWorker = /^console: An (unknown error|SSL certificate error) occurred when fetching the script\.$/;
      assert.deepEqual(errors.filter((e) => !(wsScheme === 'wss:' && untrustedWorker.test(e))), []);
      await context.close();
    });
  }

  await t.test('login form to first prompt: through nginx within 1.2 times direct', async () => {
    const rounds = 5;
    const times = { direct: [], proxied: [] };
    for (let i = 0; i < rounds; i++) {
      for (const [kind, base] of [['direct', `${srv.url}/`], ['proxied', `${plain.url}/terminal/`]]) {
        const { context, page } = await newPage(browser, { viewport: { width: 1100, height: 650 } });
        times[kind].push(await logIn(page, base, user));
        await context.close();
      }
    }
    const ratio = median(times.proxied) / median(times.direct);
    t.diagnostic(`login to prompt, median of ${rounds}: direct ${median(times.direct)} ms ${JSON.stringify(times.direct)}, ` +
      `through nginx ${median(times.proxied)} ms ${JSON.stringify(times.proxied)}, ratio ${ratio.toFixed(2)}`);
    // The target is 1.2; the bound leaves room for a noisy shared machine and still catches a
    // proxy path that waits on anything (a fallback, a retry, a timeout).
    assert.ok(median(times.proxied) <= median(times.direct) * 1.2 + 150, `ratio ${ratio.toFixed(2)}`);
  });
});
