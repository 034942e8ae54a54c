'use strict';
// The login page in real Chromium against the real server and a throw-away account.
const test = require('node:test');
const assert = require('node:assert/strict');
const { startServer } = require('./lib/server');
const { createUsers } = require('./lib/users');
const { newSecret } = require('./lib/tokens');
const { launchBrowser, newPage } = require('./lib/browser');

// The error box as the visitor sees it: null when hidden.
const shownError = (page) => page.evaluate(() => {
  const box = document.getElementById('error-msg');
  return getComputedStyle(box).display === 'none' ? null : box.textContent;
});

test('login page', async (t) => {
  const fixture = createUsers(1, { pamStack: ['auth required pam_unix.so nodelay', 'account required pam_unix.so'] });
  t.after(() => fixture.cleanup());
  const srv = await startServer({ env: { JWT_SECRET: newSecret(), PAM_SERVICE: fixture.pamService } });
  t.after(() => srv.stop());
  const browser = await launchBrowser();
  t.after(() => browser.close());
  const [user] = fixture.users;

  await t.test('messages from the query string', async (st) => {
    const { context, page, errors } = await newPage(browser);
    st.after(() => context.close());
    const lock = (minutes) => `登录失败次数过多，请 ${minutes} 分钟后再试`;
    const cases = [
      ['?error=1', '用户名或密码错误'],
      ['?error=2&wait=900', lock(15)],
      ['?error=2&wait=60', lock(1)],
      ['?error=2&wait=61', lock(2)],
      ['?error=2&wait=1', lock(1)],
      ['?error=2&wait=0', lock(0)],
      ['?error=2', lock(0)],
      ['?error=3', null],
      ['?error=', null],
      ['', null],
      ['?error=3&error=1', null],
      ['?error=%3Cb%3E1%3C/b%3E', null],
    ];
    for (const [query, text] of cases) {
      await page.goto(`${srv.url}/login${query}`);
      assert.equal(await shownError(page), text, query);
    }
    assert.equal(await page.title(), 'Login — VESKOR Web Terminal');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'username');
    assert.deepEqual(errors, []);
  });

  await t.test('a wrong password shows the message; the right one lands on "/"; logout returns', async (st) => {
    const { context, page } = await newPage(browser);
    st.after(() => context.close());
    await page.goto(`${srv.url}/login`);

    // The browser refuses to send an empty form.
    await page.click('button[type=submit]');
    assert.equal(new URL(page.url()).search, '');

    await page.fill('#username', user.name);
    await page.fill('#password', 'not-the-password');
    await Promise.all([page.waitForNavigation(), page.click('button[type=submit]')]);
    assert.equal(new URL(page.url()).pathname + new URL(page.url()).search, '/login?error=1');
    assert.equal(await shownError(page), '用户名或密码错误');

    await page.fill('#username', user.name);
    await page.fill('#password', user.password);
    await Promise.all([page.waitForNavigation(), page.click('button[type=submit]')]);
    assert.equal(new URL(page.url()).pathname, '/');
    const cookies = await context.cookies();
    assert.equal(cookies.length, 1);
    assert.equal(cookies[0].name, 'corvane_session');
    assert.equal(cookies[0].httpOnly, true);
    assert.equal(cookies[0].sameSite, 'Lax');

    await page.goto(`${srv.url}/logout`);
    assert.equal(new URL(page.url()).pathname, '/login');
    assert.deepEqual(await context.cookies(), []);
    await page.goto(`${srv.url}/`);
    assert.equal(new URL(page.url()).pathname, '/login');
  });
});
