'use strict';
// Dropping files onto a terminal in real Chromium against the real server, a throw-away
// account and its tmux: two files dropped at once both arrive in the pane's directory, and both
// paths are typed into the session, quoted so that the shell reads each as one word. A refused
// upload shows the server's reason.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startServer } = require('./lib/server');
const { createUsers } = require('./lib/users');
const { newSecret } = require('./lib/tokens');
const { launchBrowser, newPage, until, screenText } = require('./lib/browser');

const waitScreen = (page, re, timeoutMs) =>
  until(`${re} on screen`, async () => re.test(await screenText(page)), timeoutMs);

// Drops files ({ name, size }) on the shown terminal the way a browser does: a DataTransfer of
// File objects in dragenter, dragover and drop events on its pane.
function dropFiles(page, files) {
  return page.evaluate((list) => {
    const { el } = corvaneDebug.terminals.get(corvaneDebug.currentSession);
    const target = el.querySelector('.xterm-screen') || el;
    const dt = new DataTransfer();
    for (const f of list) dt.items.add(new File([new Uint8Array(f.size).fill(120)], f.name));
    for (const type of ['dragenter', 'dragover', 'drop']) {
      target.dispatchEvent(new DragEvent(type, { dataTransfer: dt, bubbles: true, cancelable: true }));
    }
  }, files);
}

test('terminal page: dropping files uploads them and types their paths', async (t) => {
  const fixture = createUsers(1);
  const user = fixture.users[0];
  const srv = await startServer({ env: { JWT_SECRET: newSecret(), PAM_SERVICE: fixture.pamService } });
  const browser = await launchBrowser();
  t.after(async () => {
    await browser.close().catch(() => {});
    await srv.stop();
    fixture.cleanup();
  });
  const { page, errors } = await newPage(browser, { viewport: { width: 1200, height: 700 } });
  await page.goto(srv.url + '/login');
  await page.fill('#username', user.name);
  await page.fill('#password', user.password);
  await Promise.all([page.waitForURL(srv.url + '/'), page.click('button[type=submit]')]);
  await waitScreen(page, /\$ *$/m);

  await t.test('two files land in the shell\'s directory and both paths are typed', async () => {
    await page.keyboard.type('wc -c ');
    await dropFiles(page, [{ name: "it's a file.txt", size: 5 }, { name: 'plain.bin', size: 200000 }]);
    const first = path.join(user.home, "it's a file.txt");
    const second = path.join(user.home, 'plain.bin');
    // Typed as one paste, the first quoted, the second as it is.
    await waitScreen(page, /wc -c '\/home\/[^']*\/it'\\''s a file\.txt' \/home\/\S+\/plain\.bin/);
    assert.equal(fs.readFileSync(first, 'utf8'), 'xxxxx');
    assert.equal(fs.statSync(second).size, 200000);
    assert.equal(fs.statSync(second).uid, user.uid);
    // The shell reads them as the two files.
    await page.keyboard.press('Enter');
    await waitScreen(page, new RegExp(`^ *5 ${first.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`, 'm'));
    await waitScreen(page, new RegExp(`^ *200000 ${second.replace(/[.]/g, '\\.')}$`, 'm'));
    // The progress bar is gone once they are up.
    assert.equal(await page.locator('#upload-progress').count(), 0);
  });

  await t.test('a refusal shows the server\'s reason', async () => {
    fs.chmodSync(user.home, 0o555);
    try {
      const dialog = new Promise((resolve) => page.once('dialog', async (d) => { resolve(d.message()); await d.dismiss(); }));
      await dropFiles(page, [{ name: 'no.txt', size: 3 }]);
      assert.equal(await dialog, '上传失败 403: upload failed: permission denied');
      assert.equal(fs.existsSync(path.join(user.home, 'no.txt')), false);
    } finally {
      fs.chmodSync(user.home, 0o755);
    }
  });

  // Only the refusal's own 403, which the browser reports on its console.
  assert.deepEqual(errors.filter((e) => !/status of 403/.test(e)), []);
});
