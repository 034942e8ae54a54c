'use strict';
// The terminal page on a phone (390x844, touch) in real Chromium against the real server and a
// throw-away account's tmux: the page's own keyboard, the text box, uploads, touch scrolling,
// recovery after sleep and a lost login; and the desktop tab bar with many sessions.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startServer, root } = require('./lib/server');
const { createUsers } = require('./lib/users');
const { newSecret, tokenFor } = require('./lib/tokens');
const { launchBrowser, newPage, until, screenText } = require('./lib/browser');

const artifacts = path.join(root, 'test-artifacts');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const PHONE = { viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true };
const ESC = '\x1b';
const PROMPT = /\$ *$/m;

const waitScreen = (page, re, timeoutMs) => until(`${re} on screen`, async () => re.test(await screenText(page)), timeoutMs);

// Every input message the page sends is recorded in window.__sent ({ data, t }); with
// window.__swallow set it is recorded only, so that keys under test never reach the shell.
// window.__touchEnd is the time stamp of the last touchend, for the press-to-send delay.
function recordInput() {
  window.__sent = [];
  window.__swallow = false;
  window.__sockets = 0;
  const RealWebSocket = window.WebSocket;
  window.WebSocket = class extends RealWebSocket {
    constructor(...a) { super(...a); window.__sockets++; }
  };
  const realSend = RealWebSocket.prototype.send;
  RealWebSocket.prototype.send = function (data) {
    let msg = null;
    try { msg = JSON.parse(data); } catch { /* not ours */ }
    if (msg && msg.type === 'input') {
      window.__sent.push({ data: msg.data, t: performance.now() });
      if (window.__swallow) return undefined;
    }
    return realSend.call(this, data);
  };
  window.addEventListener('touchend', (ev) => { window.__touchEnd = { stamp: ev.timeStamp, handled: performance.now() }; }, true);
}

const takeSent = (page) => page.evaluate(() => window.__sent.splice(0).map((s) => s.data));
const swallow = (page, on) => page.evaluate((v) => { window.__swallow = v; window.__sent = []; }, on);

const cdps = new WeakMap();
async function cdpFor(page) {
  if (!cdps.has(page)) cdps.set(page, await page.context().newCDPSession(page));
  return cdps.get(page);
}

// A finger put down at (x, y), moved through the offsets of moves, and lifted.
async function drag(page, x, y, moves = []) {
  const cdp = await cdpFor(page);
  await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [{ x, y }] });
  for (const [dx, dy] of moves) await cdp.send('Input.dispatchTouchEvent', { type: 'touchMove', touchPoints: [{ x: x + dx, y: y + dy }] });
  await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
}

// The centre of the key labelled label (the space bar is '').
function keyCentre(page, label) {
  return page.evaluate((l) => {
    const key = [...document.querySelectorAll('.ck-key')].find((k) => (k.firstChild && k.firstChild.nodeType === 3 ? k.firstChild.data : '') === l);
    if (!key) throw new Error(`no key ${l}`);
    const r = key.getBoundingClientRect();
    return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
  }, label);
}

// A gesture: a label for a tap, or [label, dx, dy] for a swipe by that offset.
async function press(page, gesture) {
  const [label, dx, dy] = Array.isArray(gesture) ? gesture : [gesture, 0, 0];
  const { x, y } = await keyCentre(page, label);
  await drag(page, x, y, dx || dy ? [[dx, dy]] : []);
}

const latches = (page) => page.evaluate(() => ({
  shift: document.getElementById('ck-shift').classList.contains('ck-on'),
  ctrl: document.getElementById('ck-ctrl').classList.contains('ck-on'),
}));

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

test('the page on a phone', async (t) => {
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

  // A phone page logged in as the user, showing a shell prompt.
  async function openPhone(options = {}) {
    const opened = await newPage(browser, { ...PHONE, ...options });
    await opened.context.addCookies([{ name: 'corvane_session', value: tokenFor(secret, user.name), url: srv.url }]);
    await opened.page.addInitScript(recordInput);
    await opened.page.goto(srv.url + '/');
    await waitScreen(opened.page, PROMPT, 30000); // the first start of tmux, on a loaded machine
    return opened;
  }

  const phone = await openPhone();
  const page = phone.page;
  t.after(() => phone.context.close().catch(() => {}));

  await t.test('the keyboard: its rows, hints and look, over a terminal that ends above it', async () => {
    const got = await page.evaluate(() => {
      const kb = document.getElementById('custom-keyboard');
      const rows = [...kb.querySelectorAll('.ck-row')].map((row) => [...row.children].map((k) => {
        if (k.classList.contains('ck-gap')) return '_';
        const hints = [...k.querySelectorAll('.ck-hint')].map((h) => `${h.classList[1]}=${h.textContent}`);
        return [k.firstChild ? k.firstChild.data : '', ...hints].join(' ');
      }));
      const style = (sel) => {
        const s = getComputedStyle(document.querySelector(sel));
        return [s.height, s.backgroundColor, s.color, s.fontSize];
      };
      const pane = corvaneDebug.terminals.get(corvaneDebug.currentSession).el.getBoundingClientRect();
      return {
        rows,
        key: style('.ck-key:not(.ck-mod)'),
        mod: style('.ck-key.ck-mod'),
        keyboard: [getComputedStyle(kb).position, getComputedStyle(kb).zIndex, getComputedStyle(kb).backgroundColor],
        keyboardTop: kb.getBoundingClientRect().top,
        keyboardBottom: kb.getBoundingClientRect().bottom,
        paneBottom: pane.bottom,
        margin: document.getElementById('terminals-wrapper').style.marginBottom,
        keyboardHeight: kb.offsetHeight,
        rootHeight: document.documentElement.style.height,
        ids: ['ck-shift', 'ck-ctrl', 'ck-imm'].map((id) => document.getElementById(id).textContent),
        widths: ['⇧', 'z', '←', 'Enter'].map((l) => [...kb.querySelectorAll('.ck-key')].find((k) => k.firstChild && k.firstChild.data === l).getBoundingClientRect().width),
      };
    });
    assert.deepEqual(got.rows, [
      ['1 ck-tl=~', '2 ck-tl=!', '3 ck-tl=@', '4 ck-tl=#', '5 ck-tl=$', '6 ck-tl=%', '7 ck-tl=^', '8 ck-tl=&', '9 ck-tl=*', '0 ck-tl=( ck-bl=)'],
      ['q ck-tl=Esc ck-bl=Tab', 'w ck-tl=`', 'e', 'r', 't', 'y', 'u', 'i', 'o', 'p ck-tl=+ ck-bl=Del'],
      ['_', 'a', 's ck-tl=- ck-bl=_', 'd ck-tl== ck-bl=+', 'f ck-tl={ ck-bl=}', 'g ck-tl=[ ck-bl=]', 'h ck-tl=\\ ck-bl=|',
        'j ck-tl=; ck-bl=:', 'k ck-tl=" ck-bl=\'', 'l ck-tl=/ ck-bl=?', '_'],
      ['⇧', 'z', 'x ck-tl=paste', 'c ck-tl=img', 'v ck-tl=↑ ck-bl=↓', 'b', 'n ck-tl=,', 'm ck-tl=.', '⌫'],
      ['📎', 'Ctrl', '⌨', '←', '', '→', 'Enter'],
    ]);
    assert.deepEqual(got.key, ['42px', 'rgb(60, 65, 77)', 'rgb(224, 228, 239)', '16px']);
    assert.deepEqual(got.mod, ['42px', 'rgb(39, 44, 56)', 'rgb(170, 176, 192)', '11px']);
    assert.deepEqual(got.keyboard, ['fixed', '200', 'rgb(27, 31, 39)']);
    assert.deepEqual(got.ids, ['⇧', 'Ctrl', '⌨']);
    assert.equal(got.keyboardBottom, 844);
    // Five rows of 42 px, four 2 px gaps, 3 + 5 px of padding.
    assert.equal(got.keyboardHeight, 226);
    assert.equal(got.margin, '226px');
    assert.ok(got.paneBottom <= got.keyboardTop, `pane ends at ${got.paneBottom}, keyboard starts at ${got.keyboardTop}`);
    assert.equal(got.rootHeight, '844px');
    // Widths within a row follow the flex factors: ⇧ 1.5 against z, Enter 3 against ←.
    assert.ok(Math.abs(got.widths[0] / got.widths[1] - 1.5) < 0.01 && Math.abs(got.widths[3] / got.widths[2] - 3) < 0.01, JSON.stringify(got.widths));
    await page.screenshot({ path: path.join(artifacts, 'phone-keyboard.png') });
  });

  await t.test('turned on its side and back: the page follows, the cursor row and the status line stay above the keyboard', async () => {
    // Where the cursor's row and the last row (tmux's status line) are drawn, against the top of
    // the page's keyboard, and the size the shell was told.
    const view = () => page.evaluate(() => {
      const { term, el } = corvaneDebug.terminals.get(corvaneDebug.currentSession);
      const screen = el.querySelector('.xterm-screen').getBoundingClientRect();
      const rowHeight = screen.height / term.rows;
      const buf = term.buffer.active;
      return {
        root: document.documentElement.style.height,
        cols: term.cols,
        rows: term.rows,
        cursorY: buf.cursorY,
        cursorTop: screen.top + buf.cursorY * rowHeight,
        cursorBottom: screen.top + (buf.cursorY + 1) * rowHeight,
        lastBottom: screen.top + term.rows * rowHeight,
        status: buf.getLine(buf.baseY + term.rows - 1).translateToString(true),
        keyboardTop: document.getElementById('custom-keyboard').getBoundingClientRect().top,
        height: window.innerHeight,
      };
    });
    const type = (data) => page.evaluate((d) => corvaneDebug.terminals.get(corvaneDebug.currentSession).term.input(d), data);
    // The shell reports the size it was given; the marker is built by the shell, not echoed.
    const shellSize = async () => {
      await type('clear; sleep 0.2; echo "si""ze $(stty size)"\r');
      await until('cleared', async () => !/^size /m.test(await screenText(page)), 5000);
      const m = await until('the size', async () => /^size (\d+) (\d+)$/m.exec(await screenText(page)), 5000);
      return [Number(m[2]), Number(m[1])];
    };
    const seen = {};
    for (const [label, width, height] of [['upright', 390, 844], ['side', 844, 390], ['upright again', 390, 844]]) {
      await page.setViewportSize({ width, height });
      const v = await until(`${label}: refitted`, async () => {
        const x = await view();
        return x.height === height && x.root === height + 'px' && x.lastBottom <= x.keyboardTop + 0.5 ? x : null;
      }, 5000);
      // The shell's pane is the terminal less tmux's status line. tmux may take the new size
      // after a key typed just after it, so the shell is asked again until it agrees.
      let size = [];
      await until(`${label}: the shell told`, async () => {
        size = await shellSize();
        return size[0] === v.cols && size[1] === v.rows - 1;
      }, 8000).catch(() => {});
      assert.deepEqual(size, [v.cols, v.rows - 1], label);
      // The prompt at the bottom of the pane, just above the status line.
      await type('seq 1 300\r');
      await until(`${label}: the prompt at the bottom`, async () => /^300\n.*\$ *$/m.test(await screenText(page)), 5000);
      const after = await view();
      assert.ok(after.cursorTop >= 0 && after.cursorBottom <= after.keyboardTop + 0.5, `${label}: cursor row ${after.cursorTop}-${after.cursorBottom}, keyboard at ${after.keyboardTop}`);
      assert.match(after.status, /^\[main\]/, `${label}: status line ${JSON.stringify(after.status)}`);
      assert.equal(after.cursorY, after.rows - 2, `${label}: the prompt right above the status line`);
      seen[label] = [after.cols, after.rows];
      await page.screenshot({ path: path.join(artifacts, `phone-${label.replace(/ /g, '-')}.png`) });
    }
    t.diagnostic(`grid upright ${seen.upright}, on its side ${seen.side}`);
    assert.ok(seen.side[0] > seen.upright[0] && seen.side[1] < seen.upright[1], JSON.stringify(seen));
    assert.deepEqual(seen['upright again'], seen.upright);
    await type('clear\r');
  });

  await t.test('the session sheet over the keyboard', async () => {
    await page.tap('#mobile-session-btn');
    assert.equal(await page.isVisible('#session-modal .modal-sheet'), true);
    await page.screenshot({ path: path.join(artifacts, 'phone-sheet.png') });
    await page.tap('#session-modal .modal-close');
    assert.equal(await page.isVisible('#session-modal .modal-sheet'), false);
  });

  await t.test('taps, swipes and latches send what the layout says', async () => {
    await swallow(page, true);
    const cases = [
      { gestures: ['⇧', 'a', 'b'], sent: ['A', 'b'], latches: { shift: false, ctrl: false } },
      { gestures: ['Ctrl', 'c'], sent: ['\x03'], latches: { shift: false, ctrl: false } },
      { gestures: ['Ctrl', ['q', 0, -15]], sent: [ESC], latches: { shift: false, ctrl: false } },
      { gestures: ['Ctrl', ['v', 0, -15]], sent: [ESC + '[A'], latches: { shift: false, ctrl: true } },
      { gestures: ['1'], sent: ['1'], latches: { shift: false, ctrl: false } }, // released by any single character
      { gestures: ['Ctrl', '⇧', 'z'], sent: ['\x1a'], latches: { shift: false, ctrl: false } },
      // Shift holds through swipes and non-letters.
      { gestures: ['⇧', ['s', 0, -20], '1', 'm'], sent: ['-', '1', 'M'], latches: { shift: false, ctrl: false } },
      { gestures: [['1', 0, -15]], sent: ['~'] },
      { gestures: [['1', 0, -14]], sent: ['1'] },
      { gestures: [['1', 10, -11]], sent: ['~'] }, // 14.9 px
      { gestures: [['1', 0, 20]], sent: [] },
      { gestures: [['0', 0, 20], ['0', 0, -20]], sent: [')', '('] },
      { gestures: [['s', -20, 5], ['s', 20, -5]], sent: [] },
      { gestures: [['q', 0, 20], ['p', 0, 20], ['p', 0, -20], ['w', 0, -20]], sent: ['\t', '\x7f', '+', '`'] },
      { gestures: [['v', 0, 20], ['k', 0, -20], ['k', 0, 20], ['h', 0, -20]], sent: [ESC + '[B', '"', "'", '\\'] },
      { gestures: ['Enter', '', '←', '→', '⌫', ['Enter', 0, -30]], sent: ['\r', ' ', ESC + '[D', ESC + '[C', '\x7f', '\r'] },
    ];
    for (const c of cases) {
      for (const g of c.gestures) await press(page, g);
      assert.deepEqual(await takeSent(page), c.sent, JSON.stringify(c.gestures));
      if (c.latches) assert.deepEqual(await latches(page), c.latches, JSON.stringify(c.gestures));
    }
    // The latched key shows it.
    await press(page, '⇧');
    assert.deepEqual(await page.evaluate(() => getComputedStyle(document.getElementById('ck-shift')).color), 'rgb(88, 166, 255)');
    await press(page, '⇧');

    // Through to the shell, and the time from the finger lifted to the message on the socket.
    await swallow(page, false);
    for (const g of ['e', 'c', 'h', 'o', '', '⇧', 'h', 'i', ['2', 0, -20], 'Enter']) await press(page, g);
    await waitScreen(page, /^Hi!$/m);
    // From the touchend reaching the page, and from its time stamp (the browser's delivery
    // included), to the send.
    const page_ = [];
    const stamp = [];
    await swallow(page, true);
    for (let i = 0; i < 30; i++) {
      await press(page, 'x');
      const [a, b] = await page.evaluate(() => { const t = window.__sent.pop().t; return [t - window.__touchEnd.handled, t - window.__touchEnd.stamp]; });
      page_.push(a);
      stamp.push(b);
    }
    t.diagnostic(`touchend in the page to socket send: median ${median(page_).toFixed(2)} ms, max ${Math.max(...page_).toFixed(2)} ms`);
    t.diagnostic(`touchend time stamp to socket send: median ${median(stamp).toFixed(2)} ms, max ${Math.max(...stamp).toFixed(2)} ms`);
    assert.ok(median(page_) < 16, JSON.stringify(page_));
    await swallow(page, false);
  });

  await t.test('holding ⌫ repeats after 400 ms at shrinking waits; a short tap sends one on release', async () => {
    const { context, page: p } = await openPhone();
    try {
      await p.clock.install();
      await p.clock.pauseAt(Date.now() + 2000);
      await p.evaluate(() => { window.__swallow = true; window.__sent = []; });
      const dels = async () => (await p.evaluate(() => window.__sent.filter((s) => s.data === '\x7f').length));
      const { x, y } = await keyCentre(p, '⌫');
      const cdp = await cdpFor(p);
      await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [{ x, y }] });
      assert.equal(await p.evaluate(() => document.querySelector('.ck-key.ck-dn') !== null), true);
      // Presses at 400 ms, then after 168, 156, 144, 132, 120, ... ms.
      let now = 0;
      const at = [400, 568, 724, 868, 1000, 1120, 1228];
      for (let k = 0; k < at.length; k++) {
        await p.clock.runFor(at[k] - 1 - now);
        assert.equal(await dels(), k, `before ${at[k]} ms`);
        await p.clock.runFor(1);
        assert.equal(await dels(), k + 1, `at ${at[k]} ms`);
        now = at[k];
      }
      await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
      await p.clock.runFor(2000);
      assert.equal(await dels(), at.length, 'nothing on release, nothing after');
      assert.equal(await p.evaluate(() => document.querySelector('.ck-key.ck-dn') === null), true);

      // The wait never drops below 30 ms: after 13 repeats it is 30 for good.
      await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [{ x, y }] });
      await p.clock.runFor(400 + [...Array(12).keys()].reduce((s, k) => s + Math.max(30, 180 - 12 * (k + 1)), 0));
      const before = await dels();
      await p.clock.runFor(300);
      assert.equal(await dels() - before, 10);
      await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });

      // A short tap, and a tap cancelled by the system.
      await p.evaluate(() => { window.__sent = []; });
      await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [{ x, y }] });
      await p.clock.runFor(399);
      assert.equal(await dels(), 0);
      await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
      assert.equal(await dels(), 1);
      await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [{ x, y }] });
      await cdp.send('Input.dispatchTouchEvent', { type: 'touchCancel', touchPoints: [] });
      await p.clock.runFor(2000);
      assert.equal(await dels(), 1);
    } finally {
      await context.close();
    }
  });

  await t.test('the text box: what 发送 and Enter send, after a prompt with and without typed text', async () => {
    const box = () => page.evaluate(() => ({
      open: getComputedStyle(document.getElementById('ck-ime-box')).display !== 'none',
      keyboard: getComputedStyle(document.getElementById('custom-keyboard')).display !== 'none',
      imm: document.getElementById('ck-imm').classList.contains('ck-on'),
      focused: document.activeElement === document.getElementById('ck-ime-input'),
    }));
    // Typed as if on the terminal itself, not through the keys.
    const type = (data) => page.evaluate((d) => corvaneDebug.terminals.get(corvaneDebug.currentSession).term.input(d), data);

    // At an empty prompt: two letters and 发送 run at once.
    await swallow(page, false);
    await type('clear\r');
    await until('empty prompt on the first line', async () => /\$ ?$/.test((await screenText(page)).split('\n')[0]));
    await swallow(page, false);
    await takeSent(page);
    await page.tap('#ck-imm');
    assert.deepEqual(await box(), { open: true, keyboard: false, imm: true, focused: true });
    await page.keyboard.type('id');
    await page.screenshot({ path: path.join(artifacts, 'phone-text-box.png') });
    await page.tap('#ck-ime-send');
    assert.deepEqual(await takeSent(page), ['id', '\r']);
    await waitScreen(page, /uid=\d+/);
    await sleep(150); // the blur's own close comes 100 ms later and finds the box empty
    assert.deepEqual(await takeSent(page), []);
    assert.deepEqual(await box(), { open: false, keyboard: true, imm: false, focused: false });

    // Part of a command typed: 发送 adds to it and runs nothing.
    await type('echo ab');
    await waitScreen(page, /\$ echo ab$/m);
    await takeSent(page);
    await page.tap('#ck-imm');
    await page.keyboard.type('cd');
    await page.tap('#ck-ime-send');
    assert.deepEqual(await takeSent(page), ['cd']);
    await waitScreen(page, /\$ echo abcd$/m);
    await press(page, 'Enter');
    await waitScreen(page, /^abcd$/m);

    // Enter sends the text without CR; Shift+Enter makes a line feed.
    await takeSent(page);
    await swallow(page, true);
    await page.tap('#ck-imm');
    await page.keyboard.type('x');
    await page.keyboard.press('Shift+Enter');
    await page.keyboard.type('y');
    await page.keyboard.press('Enter');
    assert.deepEqual(await takeSent(page), ['x\ny']);
    assert.equal((await box()).open, false);

    // Losing focus closes it 100 ms later, sending what was typed.
    await page.tap('#ck-imm');
    await page.keyboard.type('zz');
    assert.deepEqual(await page.evaluate(() => {
      document.getElementById('ck-ime-input').blur();
      return window.__sent.length;
    }), 0);
    await until('closed after blur', async () => !(await box()).open, 1000);
    assert.deepEqual(await takeSent(page), ['zz']);

    // The box grows with its text up to 120 px.
    await page.tap('#ck-imm');
    const heights = [];
    for (const text of ['a', 'a\nb', 'a\nb\nc\nd\ne\nf\ng']) {
      await page.fill('#ck-ime-input', text);
      heights.push(await page.evaluate(() => document.getElementById('ck-ime-input').getBoundingClientRect().height));
    }
    assert.equal(heights[0], 35);
    assert.ok(heights[1] > 35 && heights[1] < 120, JSON.stringify(heights));
    assert.equal(heights[2], 120);
    await page.fill('#ck-ime-input', '');

    // It rides on the system keyboard and closes when that goes; a first 0 changes nothing.
    const viewport = (height) => page.evaluate((h) => {
      Object.defineProperty(window.visualViewport, 'height', { configurable: true, get: () => h });
      window.visualViewport.dispatchEvent(new Event('resize'));
      return document.getElementById('ck-ime-box').style.transform;
    }, height);
    assert.equal(await viewport(844), '');
    assert.equal((await box()).open, true);
    await page.keyboard.type('kb');
    assert.equal(await viewport(544), 'translateY(-300px)');
    assert.equal(await page.evaluate(() => document.getElementById('ck-ime-box').getBoundingClientRect().bottom), 544);
    // The page follows the system keyboard: the terminal ends above the box.
    await until('the terminal above the box', () => page.evaluate(() => {
      const pane = corvaneDebug.terminals.get(corvaneDebug.currentSession).el.getBoundingClientRect();
      return document.documentElement.style.height === '544px'
        && pane.bottom <= document.getElementById('ck-ime-box').getBoundingClientRect().top + 0.5;
    }), 2000);
    assert.equal(await viewport(844), '');
    assert.equal((await box()).open, false);
    assert.deepEqual(await takeSent(page), ['kb']);
    await page.evaluate(() => { delete window.visualViewport.height; });

    // What counts as typed after the prompt, tried with an empty box and 发送 (CR only at 0).
    const term = (data) => page.evaluate((d) => new Promise((r) => corvaneDebug.terminals.get(corvaneDebug.currentSession).term.write(d, r)), data);
    const prompts = [
      ['user@host:~/w$ ', true],
      ['user@host:~/w$ git st', false],
      ['root@host:/# ', true],
      ['% ', true],
      ['>>> ', true],
      ['❯ ', true],
      ['› ', true],
      ['a: b', false],
      ['no prompt', false],
      ['$ echo $ x', false],
      ['$ echo $ ', true],
    ];
    for (const [line, cr] of prompts) {
      await term('\r\n\x1b[2K' + line);
      await page.tap('#ck-imm');
      await page.tap('#ck-ime-send');
      assert.deepEqual(await takeSent(page), cr ? ['\r'] : [], line);
    }
    await swallow(page, false);
    await type('clear\r');
    await waitScreen(page, PROMPT);
    await takeSent(page);
  });

  await t.test('a finger dragged on the terminal sends wheel reports, one per three rows', async () => {
    // Rows of exactly 10 px: a pane 500 px high holding 50 rows.
    await page.evaluate(async () => {
      const wrapper = document.getElementById('terminals-wrapper');
      wrapper.style.flex = 'none';
      wrapper.style.height = '500px';
      const frame = () => new Promise((r) => requestAnimationFrame(r));
      await frame();
      await frame();
      const { term } = corvaneDebug.terminals.get(corvaneDebug.currentSession);
      term.resize(term.cols, 50);
    });
    assert.deepEqual(await page.evaluate(() => {
      const { term, el } = corvaneDebug.terminals.get(corvaneDebug.currentSession);
      return [el.clientHeight, term.rows];
    }), [500, 50]);
    await swallow(page, true);
    const down = (n) => `${ESC}[<65;1;1M`.repeat(n); // wheel down: newer text
    const up = (n) => `${ESC}[<64;1;1M`.repeat(n);
    const steps = (from, to, by) => {
      const out = [];
      for (let y = from + by; by < 0 ? y >= to : y <= to; y += by) out.push([0, y]);
      return out;
    };
    const cases = [
      { what: '90 px up in 10 px steps', moves: steps(0, -90, -10), sent: [down(1), down(1), down(1)] },
      { what: '90 px up at once', moves: [[0, -90]], sent: [down(3)] },
      { what: '29 px up', moves: steps(0, -29, -1), sent: [] },
      { what: '60 px down', moves: [[0, 30], [0, 60]], sent: [up(1), up(1)] },
      { what: '45 px up, then back to 15 px up', moves: [[0, -45], [0, -15]], sent: [down(1), up(1)] },
      { what: 'sideways', moves: [[-200, 5], [100, -5]], sent: [] },
    ];
    for (const c of cases) {
      await drag(page, 200, 200, c.moves);
      assert.deepEqual(await takeSent(page), c.sent, c.what);
    }
    await page.evaluate(() => {
      const wrapper = document.getElementById('terminals-wrapper');
      wrapper.style.flex = '';
      wrapper.style.height = '';
    });
    await sleep(100);

    // tmux scrolls its history with them: a finger moving down shows older lines.
    await swallow(page, false);
    await page.evaluate(() => corvaneDebug.terminals.get(corvaneDebug.currentSession).term.input('clear; seq 1 300\r'));
    await waitScreen(page, /^300$/m);
    await drag(page, 200, 150, steps(0, 300, 20));
    await waitScreen(page, /\[\d+\/\d+\]/); // copy mode's position mark
    await drag(page, 200, 450, steps(0, -400, -20));
    await until('copy mode left', async () => !/\[\d+\/\d+\]/.test(await screenText(page)));
  });

  await t.test('pictures and files picked on the phone are uploaded and their path typed', async () => {
    await swallow(page, true);
    const png = Buffer.from('89504e470d0a1a0a0000000d4948445200000001000000010806000000' + '1f15c4890000000d49444154789c6360000002000154a24f5d0000000049454e44ae426082', 'hex');
    const alerts = [];
    page.on('dialog', async (d) => { alerts.push(d.message()); await d.accept(); });

    // Swipe up on c: the image chooser.
    let chooser = page.waitForEvent('filechooser');
    await press(page, ['c', 0, -20]);
    let fc = await chooser;
    assert.equal(await fc.element().evaluate((el) => [el.id, el.accept].join(' ')), 'kb-file-input image/*');
    await fc.setFiles({ name: 'shot.png', mimeType: 'image/png', buffer: png });
    const [sent] = await until('path typed', () => page.evaluate(() => window.__sent.length && window.__sent.splice(0).map((s) => s.data)));
    const m = /^\x1b\[200~(\/tmp\/corvane_paste_[0-9a-f]{32}\.png)\x1b\[201~$/.exec(sent);
    assert.ok(m, JSON.stringify(sent));
    const st = fs.statSync(m[1]);
    assert.deepEqual([st.uid, st.size], [user.uid, png.length]);
    assert.deepEqual(fs.readFileSync(m[1]), png);
    fs.rmSync(m[1]);

    // 📎: any file, into the session's current directory.
    chooser = page.waitForEvent('filechooser');
    // A touch on the gap beside a first: a tap while the terminal still coasts from an earlier
    // drag only stops it, and makes no click for a key that acts on clicks.
    const gap = await page.evaluate(() => { const r = document.querySelector('.ck-gap').getBoundingClientRect(); return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) }; });
    await drag(page, gap.x, gap.y);
    await page.tap('.ck-key:has-text("📎")');
    fc = await chooser;
    assert.equal(await fc.element().evaluate((el) => el.id), 'kb-any-input');
    await fc.setFiles({ name: 'notes.txt', mimeType: 'text/plain', buffer: Buffer.from('hello\n') });
    const [typed] = await until('file path typed', () => page.evaluate(() => window.__sent.length && window.__sent.splice(0).map((s) => s.data)));
    const f = /^\x1b\[200~(\/\S+\/notes(-\d+)?\.txt)\x1b\[201~$/.exec(typed);
    assert.ok(f, JSON.stringify(typed));
    assert.equal(fs.statSync(f[1]).uid, user.uid);
    assert.equal(fs.readFileSync(f[1], 'utf8'), 'hello\n');
    fs.rmSync(f[1]);
    assert.deepEqual(alerts, []);

    // The request failing on the way.
    await page.route('**/paste-image', (route) => route.abort());
    try {
      await page.setInputFiles('#kb-file-input', { name: 'b.png', mimeType: 'image/png', buffer: png });
      await until('exception alert', () => alerts.length > 0);
      assert.match(alerts.splice(0)[0], /^上传异常: /);
    } finally {
      await page.unroute('**/paste-image');
    }
    assert.deepEqual(await takeSent(page), []);
  });

  await t.test('swipe up on x pastes the clipboard as a bracketed paste', async () => {
    await swallow(page, true);
    await phone.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: srv.url });
    await page.evaluate(() => navigator.clipboard.writeText('ls -la'));
    await press(page, ['x', 0, -20]);
    assert.deepEqual(await until('paste', () => page.evaluate(() => window.__sent.length && window.__sent.splice(0).map((s) => s.data))),
      [`${ESC}[200~ls -la${ESC}[201~`]);
    // An Android app's clipboard comes first.
    await page.evaluate(() => { window.AndroidClipboard = { readText: () => 'from-app' }; });
    await press(page, ['x', 0, -20]);
    assert.deepEqual(await takeSent(page), [`${ESC}[200~from-app${ESC}[201~`]);
    // Refused or empty: nothing.
    await page.evaluate(() => { window.AndroidClipboard = { readText: () => '' }; });
    await press(page, ['x', 0, -20]);
    await page.evaluate(() => { delete window.AndroidClipboard; });
    await phone.context.clearPermissions();
    await press(page, ['x', 0, -20]);
    await sleep(200);
    assert.deepEqual(await takeSent(page), []);
    await swallow(page, false);
  });

  await t.test('a tap on a path opens it; a tap that moves 10 px does not', async (tt) => {
    const hasLookUp = await page.evaluate(() => import('/links.js').then((m) => typeof m.tryOpenLinkAt === 'function'));
    if (!hasLookUp) {
      tt.skip('the links module has no look-up yet');
      return;
    }
    await swallow(page, false);
    await page.evaluate(() => corvaneDebug.terminals.get(corvaneDebug.currentSession).term.input('clear; echo see /tmp/tap-test/plot.png now\r'));
    await waitScreen(page, /^see \/tmp\/tap-test\/plot\.png now$/m);
    // The window point of the middle of a cell of the path.
    const point = await page.evaluate(() => {
      const { term } = corvaneDebug.terminals.get(corvaneDebug.currentSession);
      const buf = term.buffer.active;
      let row = 0;
      while (!buf.getLine(buf.baseY + row).translateToString(true).startsWith('see /tmp')) row++;
      const r = term.element.querySelector('.xterm-screen').getBoundingClientRect();
      const w = r.width / term.cols;
      const h = r.height / term.rows;
      return { x: Math.round(r.left + 12.5 * w), y: Math.round(r.top + (row + 0.5) * h) };
    });
    const want = '/img?path=%2Ftmp%2Ftap-test%2Fplot.png';
    // Runs fn and resolves with the paths of the tabs it opened within waitMs.
    const tabsOpenedBy = async (fn, waitMs) => {
      const opened = [];
      const onPage = (p) => opened.push(p);
      phone.context.on('page', onPage);
      try {
        await fn();
        // A tab that is to open gets time on a loaded machine; then a little more for a second.
        if (waitMs > 500) await until('a new tab', () => opened.length > 0, waitMs).catch(() => {});
        await sleep(500);
      } finally {
        phone.context.off('page', onPage);
      }
      const urls = [];
      for (const p of opened) {
        await p.waitForLoadState().catch(() => {});
        const u = new URL(p.url());
        urls.push(u.pathname + u.search);
        await p.close();
      }
      return urls;
    };

    // A real tap: the browser also makes a click of it, which the link library may act on;
    // the link still opens once.
    assert.deepEqual(await tabsOpenedBy(() => drag(page, point.x, point.y), 10000), [want]);

    // The page's own tap handling, with touches that the browser turns into no click. A real
    // tap on an empty row first lets the page open a tab.
    const synthTap = (dx, dy) => page.evaluate(({ x, y, dx, dy }) => {
      const el = corvaneDebug.terminals.get(corvaneDebug.currentSession).el;
      const at = (px, py) => new Touch({ identifier: 7, target: el, clientX: px, clientY: py });
      const fire = (type, touches, changed) => el.dispatchEvent(new TouchEvent(type, { touches, changedTouches: changed, bubbles: true }));
      fire('touchstart', [at(x, y)], [at(x, y)]);
      if (dx || dy) fire('touchmove', [at(x + dx, y + dy)], [at(x + dx, y + dy)]);
      fire('touchend', [], [at(x + dx, y + dy)]);
    }, { ...point, dx, dy });
    const cases = [
      { moves: [0, 0], opens: [want] },
      { moves: [9, -9], opens: [want] },
      { moves: [10, 0], opens: [] },
      { moves: [0, 10], opens: [] },
      { moves: [-10, 3], opens: [] },
    ];
    for (const c of cases) {
      await drag(page, point.x, point.y + 200);
      assert.deepEqual(await tabsOpenedBy(() => synthTap(...c.moves), c.opens.length ? 10000 : 0), c.opens, JSON.stringify(c.moves));
    }
  });

  await t.test('a page that wakes up or comes back online reconnects at once', async () => {
    const conn = () => page.evaluate(() => {
      const st = corvaneDebug.connections.get(corvaneDebug.currentSession);
      return { state: st.ws ? st.ws.readyState : -1, delay: st.reconnectDelay, waiting: st.reconnectTimer !== null, sockets: window.__sockets };
    });
    const setVisible = (state) => page.evaluate((s) => {
      Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => s });
      document.dispatchEvent(new Event('visibilitychange'));
    }, state);
    // Runs the event in the page and resolves with the milliseconds until the socket is open.
    // Runs the event in the page; resolves with the sockets it created at once and the
    // milliseconds until the socket is open.
    const openAfter = (event) => page.evaluate((ev) => new Promise((resolve) => {
      const t0 = performance.now();
      const before = window.__sockets;
      if (ev === 'online') window.dispatchEvent(new Event('online'));
      else {
        Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'visible' });
        document.dispatchEvent(new Event('visibilitychange'));
      }
      const created = window.__sockets - before;
      const check = () => {
        const st = corvaneDebug.connections.get(corvaneDebug.currentSession);
        if (st.ws && st.ws.readyState === WebSocket.OPEN) resolve({ created, ms: performance.now() - t0 });
        else setTimeout(check, 5);
      };
      check();
    }), event);
    const port = srv.port;

    // Down: the page waits 8 s before its next try. Coming online tries once, at once; its
    // failure keeps the wait it had.
    await srv.stop();
    await until('an 8 s wait', async () => { const c = await conn(); return c.waiting && c.delay >= 8000; }, 15000);
    const before = await conn();
    await page.evaluate(() => window.dispatchEvent(new Event('online')));
    await until('the early try failed', async () => (await conn()).waiting, 3000);
    const after = await conn();
    assert.deepEqual([after.sockets - before.sockets, after.delay], [1, before.delay]);
    await page.evaluate(() => window.dispatchEvent(new Event('online')));
    await until('the second early try failed', async () => (await conn()).waiting, 3000);
    assert.equal((await conn()).sockets - after.sockets, 1);

    // Asleep while the server comes back; awake: attached at once, not after the wait.
    await setVisible('hidden');
    srv = await startServer({ env, port });
    // The next try was 8 s away; the time to attach is then the server's and the machine's
    // (a second is the aim).
    const wake = await openAfter('visibilitychange');
    t.diagnostic(`visible to attached: ${wake.ms.toFixed(0)} ms`);
    assert.equal(wake.created, 1);
    assert.ok(wake.ms < 5000, `${wake.ms} ms`);
    await waitScreen(page, PROMPT);

    // Back online after another outage.
    await srv.stop();
    await until('an 8 s wait', async () => { const c = await conn(); return c.waiting && c.delay >= 8000; }, 15000);
    srv = await startServer({ env, port });
    const online = await openAfter('online');
    t.diagnostic(`online to attached: ${online.ms.toFixed(0)} ms`);
    assert.equal(online.created, 1);
    assert.ok(online.ms < 5000, `${online.ms} ms`);

    // An open socket is left alone.
    const open = await conn();
    await setVisible('hidden');
    await setVisible('visible');
    await page.evaluate(() => window.dispatchEvent(new Event('online')));
    await sleep(300);
    assert.equal((await conn()).sockets, open.sockets);
  });

  await t.test('desktop: with a dozen sessions the tab bar scrolls and + stays reachable', async () => {
    for (let i = 1; i <= 12; i++) {
      const res = await api('/sessions', { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ name: `session-${String(i).padStart(2, '0')}` }) });
      assert.equal(res.status, 200);
    }
    const { context, page: p } = await newPage(browser, { viewport: { width: 1000, height: 600 } });
    try {
      await context.addCookies([{ name: 'corvane_session', value: tokenFor(secret, user.name), url: srv.url }]);
      await p.goto(srv.url + '/');
      await waitScreen(p, PROMPT, 30000);
      const bar = () => p.evaluate(() => {
        const tabs = document.getElementById('tabs');
        const add = tabs.querySelector('.tab-add');
        const r = add.getBoundingClientRect();
        const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        const active = tabs.querySelector('.tab.active').getBoundingClientRect();
        const shown = tabs.getBoundingClientRect();
        return {
          overflow: tabs.scrollWidth > tabs.clientWidth,
          addHit: hit === add,
          addInside: r.right <= shown.right + 0.5 && r.left >= shown.left,
          activeShown: active.left >= shown.left - 0.5 && active.right <= r.left + 0.5,
          scrollLeft: tabs.scrollLeft,
        };
      });
      let b = await bar();
      assert.equal(b.overflow, true);
      assert.equal(b.addHit, true);
      assert.equal(b.addInside, true);

      // The wheel turns it; + stays.
      await p.mouse.move(400, 19);
      await p.mouse.wheel(0, 400);
      await until('scrolled', async () => (await bar()).scrollLeft > 0, 2000);
      b = await bar();
      assert.equal(b.addHit, true);

      // + creates a session, whose tab is then shown left of +.
      const dialog = new Promise((resolve) => p.once('dialog', async (d) => { await d.accept('thirteen'); resolve(d.message()); }));
      await p.click('#tabs .tab-add');
      assert.equal(await dialog, '新会话名称：');
      await until('thirteen current', () => p.evaluate(() => corvaneDebug.currentSession === 'thirteen'));
      b = await bar();
      assert.equal(b.activeShown, true);
      assert.equal(b.addHit, true);
      await p.screenshot({ path: path.join(artifacts, 'desktop-many-tabs.png'), clip: { x: 0, y: 0, width: 1000, height: 60 } });
      // Clicking the first tab brings the bar back to it.
      await p.evaluate(() => { document.getElementById('tabs').scrollLeft = 0; });
      await p.click('#tabs .tab[data-session="main"]');
      assert.equal((await bar()).activeShown, true);
    } finally {
      await context.close();
    }
  });

  await t.test('a login that is gone leads to the login page', async () => {
    // "/sessions" answering 401.
    const other = await openPhone();
    try {
      await other.context.clearCookies();
      await other.page.route('**/sessions', (route) => route.fulfill({ status: 401, contentType: 'text/plain', body: 'unauthorized\n' }));
      await other.page.waitForURL(/\/login$/, { timeout: 8000 });
    } finally {
      await other.context.close();
    }
    // The server restarted with a new key: the socket's handshake is refused and "/sessions" is
    // redirected.
    const port = srv.port;
    await srv.stop();
    srv = await startServer({ env: { ...env, JWT_SECRET: newSecret() }, port });
    await page.waitForURL(/\/login$/, { timeout: 8000 });
    assert.equal(await page.isVisible('#username'), true);
  });
});
