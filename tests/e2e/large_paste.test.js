'use strict';
// Pastes larger than one message (the server takes at most 4 MiB): the page cuts them into
// messages of at most 1 MiB, keeps a bracketed paste one paste, shows its progress, and says so
// when the connection drops before the end. In real Chromium against the real server and tmux.
const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { startServer, root } = require('./lib/server');
const { createUsers } = require('./lib/users');
const { newSecret, tokenFor } = require('./lib/tokens');
const { launchBrowser, newPage, until, screenText } = require('./lib/browser');

const artifacts = path.join(root, 'test-artifacts');
const PROMPT = /\$ *$/m;
const MiB = 1024 * 1024;
const waitScreen = (page, re, timeoutMs) => until(`${re} on screen`, async () => re.test(await screenText(page)), timeoutMs);

// Text of about `bytes` UTF-8 bytes in lines of ASCII, CJK and emoji (two UTF-16 units each),
// so that a cut anywhere may fall inside a character or a surrogate pair; ASCII only with
// `ascii`. (tmux reads its terminal in pieces that may end inside a character, and drops the
// start of one whose rest comes later than its escape-time: on a loaded machine a multi-byte
// character of a long paste can be lost there, after the page and the server.)
function pasteText(bytes, ascii = false) {
  const lines = [];
  let size = 0;
  for (let i = 0; size < bytes; i++) {
    const line = ascii
      ? `${String(i).padStart(7, '0')} paste ${'x'.repeat(i % 53)}${'~'.repeat(i % 5)} end\n`
      : `${String(i).padStart(7, '0')} 粘贴测试 ${'x'.repeat(i % 53)}😀${'🚀'.repeat(i % 5)} end\n`;
    lines.push(line);
    size += Buffer.byteLength(line);
  }
  return lines.join('');
}

// Pastes text into the shown terminal as the browser does: a paste event on its text area,
// which xterm.js turns into input (with the bracketed-paste markers when the program asked).
const paste = (page, text) => page.evaluate((t) => {
  const term = corvaneDebug.terminals.get(corvaneDebug.currentSession).term;
  const dt = new DataTransfer();
  dt.setData('text/plain', t);
  term.textarea.dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }));
}, text);

test('large pastes', async (t) => {
  const secret = newSecret();
  const fixture = createUsers(1);
  const user = fixture.users[0];
  const env = { JWT_SECRET: secret, PAM_SERVICE: fixture.pamService };
  let srv = await startServer({ env });
  const browser = await launchBrowser();
  fs.mkdirSync(artifacts, { recursive: true });
  t.after(async () => {
    await browser.close().catch(() => {});
    await srv.stop();
    fixture.cleanup();
  });

  const { context, page } = await newPage(browser, { viewport: { width: 1000, height: 600 } });
  await context.addCookies([{ name: 'corvane_session', value: tokenFor(secret, user.name), url: srv.url }]);
  // Every input message is recorded (its size in bytes and its data); with __swallow set it is
  // recorded only, so that a paste under test never reaches the shell. With __slow set, large
  // input messages are held as a slow network would hold them: they count in the socket's
  // bufferedAmount and never leave. (On loopback the kernel's socket buffers take megabytes at
  // once, so a paste leaves the page in a moment whatever tmux does with it.)
  await page.addInitScript(() => {
    window.__inputs = [];
    window.__swallow = false;
    window.__slow = false;
    window.__held = 0;
    const realSend = WebSocket.prototype.send;
    WebSocket.prototype.send = function send(data) {
      const msg = typeof data === 'string' && data.startsWith('{"type":"input"') ? JSON.parse(data) : null;
      if (msg) {
        window.__inputs.push({ bytes: new TextEncoder().encode(data).length, data: msg.data });
        if (window.__swallow) return undefined;
        if (window.__slow && data.length > 65536) {
          window.__held += new TextEncoder().encode(data).length;
          return undefined;
        }
      }
      return realSend.call(this, data);
    };
    const buffered = Object.getOwnPropertyDescriptor(WebSocket.prototype, 'bufferedAmount').get;
    Object.defineProperty(WebSocket.prototype, 'bufferedAmount', {
      get() { return buffered.call(this) + window.__held; },
    });
  });
  await page.goto(srv.url + '/');
  await waitScreen(page, PROMPT, 30000);

  await t.test('a bracketed paste of 2.5 MiB leaves in pieces of at most 1 MiB, markers at its ends', async () => {
    await page.evaluate(() => { window.__swallow = true; window.__inputs = []; });
    // As tmux asks for it when a shell waits at its prompt.
    await page.evaluate(() => new Promise((r) => corvaneDebug.terminals.get('main').term.write('\x1b[?2004h', r)));
    const text = pasteText(2.5 * MiB);
    await paste(page, text);
    const inputs = await until('the whole paste sent', async () => {
      const got = await page.evaluate(() => window.__inputs);
      return got.length > 0 && got[got.length - 1].data.endsWith('\x1b[201~') ? got : null;
    });
    await page.evaluate(() => { window.__swallow = false; });
    assert.ok(inputs.length >= 3, `${inputs.length} messages`);
    for (const m of inputs) {
      assert.ok(m.bytes <= MiB, `a message of ${m.bytes} bytes`);
      const last = m.data.charCodeAt(m.data.length - 1);
      assert.ok(!(last >= 0xd800 && last <= 0xdbff), 'a piece ends inside a surrogate pair');
    }
    const joined = inputs.map((m) => m.data).join('');
    assert.equal(joined, '\x1b[200~' + text.replace(/\n/g, '\r') + '\x1b[201~');
    assert.equal(joined.split('\x1b[200~').length, 2);
    assert.equal(joined.split('\x1b[201~').length, 2);
  });

  await t.test('5 MiB reach the shell whole, with progress shown; a dropped connection says the paste was cut short', async () => {
    await page.evaluate(() => new Promise((r) => corvaneDebug.terminals.get('main').term.write('\x1b[?2004l', r)));
    const text = pasteText(5 * MiB, true);
    const bytes = Buffer.byteLength(text);
    const sum = crypto.createHash('sha256').update(text).digest('hex');
    // No echo and no line editing (a line may be longer than the terminal's line buffer); the
    // sum is printed once head has read every byte.
    await page.keyboard.type(`stty -echo -icanon min 1; head -c ${bytes} > ~/paste.bin; stty sane; wc -c < ~/paste.bin; sha256sum ~/paste.bin`);
    await page.keyboard.press('Enter');
    await page.waitForTimeout(500);
    const progress = new Set();
    const watch = setInterval(async () => {
      const s = await page.evaluate(() => {
        const el = document.getElementById('paste-status');
        return el.classList.contains('open') ? el.textContent : '';
      }).catch(() => '');
      if (s) progress.add(s);
    }, 200);
    const t0 = Date.now();
    await paste(page, text);
    try {
      await waitScreen(page, new RegExp(`^${sum}`, 'm'), 240000);
    } finally {
      clearInterval(watch);
    }
    const seconds = (Date.now() - t0) / 1000;
    t.diagnostic(`5 MiB paste into head: ${seconds.toFixed(1)} s, ${(bytes / 1024 / seconds).toFixed(0)} KiB/s`);
    assert.match(await screenText(page), new RegExp(`^${bytes}$`, 'm'));
    const shown = [...progress];
    assert.ok(shown.some((s) => /^(正在粘贴 \d+\.\d \/ 5\.0 MiB（\d+%）|粘贴完成 5\.0 MiB)$/.test(s)), shown.join(' | '));

    // Over a slow network: the progress, then a paste cut short by the server going away.
    const port = srv.port;
    await page.evaluate(() => { window.__slow = true; });
    await paste(page, text);
    const sending = await until('progress', () => page.evaluate(() => {
      const el = document.getElementById('paste-status');
      return el.classList.contains('open') && /^正在粘贴 /.test(el.textContent) ? el.textContent : null;
    }), 10000);
    assert.match(sending, /^正在粘贴 \d+\.\d \/ 5\.0 MiB（\d+%）$/);
    await page.screenshot({ path: path.join(artifacts, 'paste-progress.png') });
    await srv.stop();
    const said = await until('the cut paste named', () => page.evaluate(() => {
      const el = document.getElementById('paste-status');
      return el.classList.contains('open') && el.classList.contains('cut') ? el.textContent : null;
    }), 10000);
    assert.match(said, /^连接断开，粘贴未完成：只送出约 \d+\.\d \/ 5\.0 MiB$/);
    await page.screenshot({ path: path.join(artifacts, 'paste-cut.png') });

    // Back: what was not sent stays unsent.
    await page.evaluate(() => { window.__slow = false; window.__held = 0; });
    srv = await startServer({ env, port });
    await until('reconnected', () => page.evaluate(() => corvaneDebug.connections.get('main').ws.readyState === WebSocket.OPEN), 15000);
    const before = await page.evaluate(() => window.__inputs.length);
    await page.waitForTimeout(1000);
    const after = await page.evaluate((b) => window.__inputs.slice(b).map((m) => m.data), before);
    assert.ok(after.every((d) => d.length < 100), 'nothing of the paste after the reconnect');
    await waitScreen(page, PROMPT);
  });
  await context.close();
});
