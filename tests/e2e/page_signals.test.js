'use strict';
// What the terminal page tells its user, in real Chromium against the real server and tmux:
// every listed session watched from load, the completion signal for a background session after
// a reload (tab, title, beep, system notification), the bell that asks for the permission, an
// outage shown plainly, true colour, Esc in the text view, a crowded tab bar.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startServer, root } = require('./lib/server');
const { createUsers } = require('./lib/users');
const { newSecret, tokenFor } = require('./lib/tokens');
const { openTerminal } = require('./lib/terminal');
const { launchBrowser, newPage, until, screenText } = require('./lib/browser');

const artifacts = path.join(root, 'test-artifacts');
const PROMPT = /\$ *$/m;
const PAGE_TITLE = 'VESKOR Web Terminal';
const waitScreen = (page, re, name, timeoutMs) =>
  until(`${re} on ${name || 'current'} screen`, async () => re.test(await screenText(page, name)), timeoutMs);

// In the page before its scripts: sockets in the order they are made, input messages, beeps,
// and a stand-in for the system notifications whose permission the test sets
// (window.__permission) and whose notifications it collects.
function instrument() {
  window.__sockets = [];
  window.__inputs = [];
  window.__beeps = 0;
  window.__notes = [];
  window.__asked = 0;
  window.__focused = true;
  const RealWebSocket = window.WebSocket;
  window.WebSocket = class extends RealWebSocket {
    constructor(url, ...rest) {
      super(url, ...rest);
      window.__sockets.push(new URL(url).searchParams.get('session'));
    }
  };
  const realSend = RealWebSocket.prototype.send;
  RealWebSocket.prototype.send = function send(data) {
    if (typeof data === 'string' && data.startsWith('{"type":"input"')) window.__inputs.push(JSON.parse(data).data);
    return realSend.call(this, data);
  };
  const RealAudio = window.AudioContext;
  window.AudioContext = class extends RealAudio { constructor(...a) { super(...a); window.__beeps++; } };
  window.Notification = class {
    constructor(title, options) {
      this.title = title;
      this.options = options;
      window.__notes.push(this);
    }
    static get permission() { return localStorage.getItem('__permission') || 'default'; }
    static requestPermission() {
      window.__asked++;
      localStorage.setItem('__permission', window.__answer || 'granted');
      return Promise.resolve(Notification.permission);
    }
    close() { this.closed = true; }
  };
  document.hasFocus = () => window.__focused;
}

test('what the page signals', async (t) => {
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
  const cookie = `corvane_session=${tokenFor(secret, user.name)}`;
  const api = (p, init = {}) => fetch(srv.url + p, { redirect: 'manual', ...init, headers: { cookie, ...init.headers } });
  const create = async (name) => {
    const res = await api('/sessions', { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ name }) });
    assert.equal(res.status, 200, await res.text());
  };
  for (const name of ['main', 'bg', 'other']) await create(name);

  const { context, page } = await newPage(browser, { viewport: { width: 1000, height: 600 } });
  await context.addCookies([{ name: 'corvane_session', value: tokenFor(secret, user.name), url: srv.url }]);
  await page.addInitScript(instrument);
  await page.addInitScript(() => { if (!localStorage.getItem('currentSession')) localStorage.setItem('currentSession', 'main'); });
  t.after(() => context.close().catch(() => {}));

  const openSockets = () => page.evaluate(() => [...corvaneDebug.connections]
    .filter(([, st]) => st.ws && st.ws.readyState === WebSocket.OPEN).map(([n]) => n).sort());

  await t.test('the bell asks for the permission on a click, never on load', async () => {
    await page.goto(srv.url + '/');
    await waitScreen(page, PROMPT, 'main', 30000);
    const bell = () => page.evaluate(() => ({ asked: window.__asked, on: document.getElementById('notify-btn').classList.contains('on') }));
    assert.deepEqual(await bell(), { asked: 0, on: false });
    await page.click('#notify-btn');
    assert.deepEqual(await bell(), { asked: 1, on: true });
    // Once granted, the bell turns them off and on without asking again.
    await page.click('#notify-btn');
    assert.deepEqual(await bell(), { asked: 1, on: false });
    await page.click('#notify-btn');
    assert.deepEqual(await bell(), { asked: 1, on: true });
  });

  await t.test('every listed session is connected from load, the shown one first', async () => {
    await page.reload();
    await waitScreen(page, PROMPT, 'main', 30000);
    await until('all three open', async () => (await openSockets()).length === 3, 15000);
    assert.deepEqual(await openSockets(), ['bg', 'main', 'other']);
    assert.equal(await page.evaluate(() => window.__sockets[0]), 'main');
    assert.deepEqual(await page.evaluate(() => [...corvaneDebug.terminals.keys()].sort()), ['bg', 'main', 'other']);
    assert.deepEqual(await page.evaluate(() => [...corvaneDebug.terminals].filter(([, e]) => e.el.classList.contains('active')).map(([n]) => n)), ['main']);
  });

  await t.test('after a reload, a background session that finishes signals: tab, title, beep, notification', async () => {
    // A job started elsewhere, before the page loads; the page then sits out of sight.
    const elsewhere = await openTerminal(srv, cookie, { session: 'bg' });
    elsewhere.type('clear; for i in $(seq 1 150); do echo tick; sleep 0.1; done; echo EN""D\r');
    await elsewhere.waitFor(/tick/);
    elsewhere.ws.close();
    await page.reload();
    await page.evaluate(() => { window.__focused = false; });
    await waitScreen(page, /^END$/m, 'bg', 30000);
    await until('bg done', () => page.evaluate(() => document.querySelector('#tabs .tab[data-session="bg"]').classList.contains('done')), 10000);
    const got = await page.evaluate(() => ({
      blinking: corvaneDebug.titleBlinking,
      beeps: window.__beeps,
      notes: window.__notes.map((n) => [n.title, n.options.body]),
      current: corvaneDebug.currentSession,
    }));
    assert.deepEqual(got, { blinking: true, beeps: 1, notes: [['🔔 任务完成：bg', '会话「bg」的输出已停止']], current: 'main' });
    await until('the title blinks', async () => (await page.title()) !== PAGE_TITLE, 2000);

    // A click on the notification shows that session.
    await page.evaluate(() => { window.__notes[0].onclick(); window.__focused = true; });
    assert.equal(await page.evaluate(() => corvaneDebug.currentSession), 'bg');
    assert.equal(await page.evaluate(() => window.__notes[0].closed), true);
    await until('the title back', async () => (await page.title()) === PAGE_TITLE, 2000);
    await page.click('#tabs .tab[data-session="main"]');
  });

  await t.test('true colour: a 24-bit colour reaches the emulator as 24-bit', async () => {
    await page.keyboard.type("printf '\\033[38;2;1;2;3mRGB%s\\033[0m\\n' X");
    await page.keyboard.press('Enter');
    await waitScreen(page, /^RGBX$/m, 'main');
    const cell = await page.evaluate(() => {
      const buf = corvaneDebug.terminals.get('main').term.buffer.active;
      for (let i = 0; i < buf.length; i++) {
        const line = buf.getLine(i);
        if (line.translateToString(true) !== 'RGBX') continue;
        const c = line.getCell(0);
        return { rgb: c.isFgRGB(), palette: c.isFgPalette(), colour: c.getFgColor() };
      }
      return null;
    });
    assert.deepEqual(cell, { rgb: true, palette: false, colour: 0x010203 });
  });

  await t.test('an outage: dimmed, counted down, tried at once by "立即重连" or a key; keys are not sent later', async () => {
    const port = srv.port;
    const outage = () => page.evaluate(() => ({
      open: document.getElementById('outage').classList.contains('open'),
      text: document.getElementById('outage-text').textContent,
      opacity: Number(getComputedStyle(corvaneDebug.terminals.get('main').el.querySelector('.xterm')).opacity),
    }));
    assert.equal((await outage()).open, false);
    await srv.stop();
    const shown = await until('the outage bar', async () => { const o = await outage(); return o.open ? o : null; }, 5000);
    assert.match(shown.text, /^连接断开，(\d+s 后重连|正在重连)\.\.\.$/);
    assert.ok(shown.opacity < 0.5, `opacity ${shown.opacity}`);
    await until('an 8 s wait', () => page.evaluate(() => corvaneDebug.connections.get('main').reconnectDelay >= 8000), 15000);
    await page.screenshot({ path: path.join(artifacts, 'outage.png') });

    // A key: tried at once, not kept.
    const sockets = await page.evaluate(() => window.__sockets.length);
    const inputs = await page.evaluate(() => window.__inputs.length);
    await page.keyboard.type('e-8');
    assert.ok((await page.evaluate(() => window.__sockets.length)) > sockets, 'a key makes the socket try at once');
    assert.match((await outage()).text, /（按键未发送）$/);

    // The server is back; "立即重连" does not wait for the timer.
    srv = await startServer({ env, port });
    await until('waiting again', () => page.evaluate(() => corvaneDebug.connections.get('main').reconnectTimer !== null), 5000);
    const t0 = Date.now();
    await page.click('#outage-now');
    await until('open', async () => (await openSockets()).includes('main'), 5000);
    t.diagnostic(`"立即重连" to open: ${Date.now() - t0} ms`);
    assert.ok(Date.now() - t0 < 4000);
    await until('the bar gone', async () => !(await outage()).open, 2000);
    assert.equal((await outage()).opacity, 1);
    await waitScreen(page, PROMPT, 'main');
    await page.keyboard.type('echo ok-$((1+1))');
    await page.keyboard.press('Enter');
    await waitScreen(page, /^ok-2$/m, 'main');
    const sent = await page.evaluate((n) => window.__inputs.slice(n).join(''), inputs);
    assert.ok(!sent.includes('e-8'), JSON.stringify(sent));
    assert.ok(!(await screenText(page, 'main')).includes('e-8'));
  });

  await t.test('Esc closes the text view', async () => {
    await page.click('#mobile-select-btn');
    assert.equal(await page.isVisible('#text-overlay'), true);
    const inputs = await page.evaluate(() => window.__inputs.length);
    await page.keyboard.press('Escape');
    assert.equal(await page.isVisible('#text-overlay'), false);
    assert.deepEqual(await page.evaluate((n) => window.__inputs.slice(n), inputs), []);
  });

  await t.test('a crowded tab bar shows how many tabs lie past each edge, in the server\'s order', async () => {
    for (let i = 12; i >= 1; i--) await create(`s${String(i).padStart(2, '0')}`);
    await page.reload();
    await waitScreen(page, PROMPT, 'main', 30000);
    const listed = await (await api('/sessions')).json();
    const marks = () => page.evaluate(() => {
      const tabs = document.getElementById('tabs');
      const bar = tabs.getBoundingClientRect();
      const right = bar.left + tabs.clientWidth - tabs.querySelector('.tab-add').offsetWidth;
      const boxes = [...tabs.querySelectorAll('.tab')].map((x) => x.getBoundingClientRect());
      const mark = (side) => {
        const m = tabs.querySelector('.tab-more-' + side);
        return m.classList.contains('shown') ? m.textContent : '';
      };
      return {
        order: [...tabs.querySelectorAll('.tab')].map((x) => x.dataset.session),
        left: mark('left'),
        right: mark('right'),
        cutLeft: boxes.filter((b) => b.left < bar.left - 1).length,
        cutRight: boxes.filter((b) => b.left >= bar.left - 1 && b.right > right + 1).length,
      };
    });
    let m = await until('tabs drawn', async () => { const x = await marks(); return x.order.length === listed.length ? x : null; });
    assert.deepEqual(m.order, listed);
    assert.ok(m.cutRight > 0);
    assert.deepEqual([m.left, m.right], ['', `${m.cutRight} ›`]);
    await page.screenshot({ path: path.join(artifacts, 'tabs-more.png'), clip: { x: 0, y: 0, width: 1000, height: 60 } });
    await page.evaluate(() => { const tabs = document.getElementById('tabs'); tabs.scrollLeft = tabs.scrollWidth; });
    m = await until('marks after the scroll', async () => { const x = await marks(); return x.left ? x : null; });
    assert.ok(m.cutLeft > 0);
    assert.deepEqual([m.left, m.right], [`‹ ${m.cutLeft}`, m.cutRight ? `${m.cutRight} ›` : '']);
  });
});
