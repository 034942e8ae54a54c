'use strict';
// The terminal page in real Chromium against the real server, a throw-away account and its real
// tmux; the script CDN is answered from the pinned npm packages.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startServer, root } = require('./lib/server');
const { createUsers } = require('./lib/users');
const { newSecret } = require('./lib/tokens');
const { launchBrowser, newPage, until, screenText } = require('./lib/browser');

const artifacts = path.join(root, 'test-artifacts');
const PAGE_TITLE = 'VESKOR Web Terminal';
const BELL_TITLE = '🔔 任务完成';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const waitScreen = (page, re, name, timeoutMs) =>
  until(`${re} on ${name || 'current'} screen`, async () => re.test(await screenText(page, name)), timeoutMs);

const PROMPT = /\$ *$/m;

// Answers the browser's dialogs in order: each call queues one answer (a text for a prompt,
// true to accept, false to dismiss) and resolves with that dialog's { type, message }.
const dialogQueues = new WeakMap();
function nextDialog(page, answer) {
  if (!dialogQueues.has(page)) {
    const queue = [];
    dialogQueues.set(page, queue);
    page.on('dialog', async (d) => {
      const next = queue.shift();
      if (!next) { await d.dismiss(); return; }
      if (next.answer === false) await d.dismiss();
      else await d.accept(next.answer === true ? undefined : next.answer);
      next.resolve({ type: d.type(), message: d.message() });
    });
  }
  return new Promise((resolve) => dialogQueues.get(page).push({ answer, resolve }));
}

const pageState = (page) =>
  page.evaluate(() => ({
    current: corvaneDebug.currentSession,
    sessions: corvaneDebug.sessions,
    tabs: [...document.querySelectorAll('#tabs .tab')].map((t) => ({
      name: t.dataset.session, active: t.classList.contains('active'), done: t.classList.contains('done'),
    })),
    shown: [...corvaneDebug.terminals].filter(([, e]) => e.el.classList.contains('active')).map(([n]) => n),
    terms: [...corvaneDebug.terminals.keys()],
    sockets: [...corvaneDebug.connections.keys()],
  }));

test('terminal page', async (t) => {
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

  // The user's own requests, as another browser of the same login would make them.
  let cookie = '';
  const api = (p, init = {}) => fetch(srv.url + p, { redirect: 'manual', ...init, headers: { cookie, ...init.headers } });
  const createElsewhere = async (name) => {
    const res = await api('/sessions', { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ name }) });
    assert.equal(res.status, 200, `create ${name}: ${await res.text()}`);
  };

  const desk = await newPage(browser, { viewport: { width: 1200, height: 700 } });
  const page = desk.page;
  const consoleLines = [];
  page.on('console', (m) => consoleLines.push(m.text()));

  await t.test('log in through the form, get a shell in "main" and type into it', async () => {
    await page.goto(srv.url + '/');
    assert.match(page.url(), /\/login$/);
    await page.fill('#username', user.name);
    await page.fill('#password', user.password);
    await Promise.all([page.waitForURL(srv.url + '/'), page.click('button[type=submit]')]);
    cookie = (await desk.context.cookies()).filter((c) => c.name === 'corvane_session').map((c) => `${c.name}=${c.value}`).join('');
    assert.ok(cookie, 'session cookie set');

    await waitScreen(page, PROMPT, 'main');
    assert.equal(await page.title(), PAGE_TITLE);
    assert.ok(consoleLines.includes('[corvane] frontend version: 20260522-005733'), consoleLines.join('\n'));
    const st = await pageState(page);
    assert.equal(st.current, 'main');
    assert.deepEqual(st.tabs, [{ name: 'main', active: true, done: false }]);
    assert.equal(await page.evaluate(() => corvaneDebug.terminals.get('main').term.options.fontSize), 14);

    await page.keyboard.type('echo hi');
    await page.keyboard.press('Enter');
    await waitScreen(page, /^hi$/m, 'main');
    // Every CDN file was answered from node_modules; a failed integrity check would be a console error.
    assert.ok(desk.cdnLog.length >= 7 && desk.cdnLog.every((r) => r.status === 200), JSON.stringify(desk.cdnLog));
    assert.deepEqual(desk.errors, []);
    await page.screenshot({ path: path.join(artifacts, 'terminal-desktop.png') });
  });

  await t.test('output pipeline: download control message, plain text, bytes split across messages', async () => {
    // A terminal of its own, never connected, so that tmux's screen is left alone.
    const got = await page.evaluate(async () => {
      const term = corvaneDebug.openTerminal('pipe').term;
      const written = [];
      const realWrite = term.write.bind(term);
      term.write = (data, cb) => { written.push(typeof data === 'string' ? data : Array.from(data)); return realWrite(data, cb); };
      const stamps = () => (corvaneDebug.activity.get('pipe') || { timestamps: [] }).timestamps.length;
      const out = {};
      try {
        corvaneDebug.receive('pipe', '{"type":"download","path":"/x"}');
        out.control = { written: written.splice(0), stamps: stamps() };
        const frame = [...document.querySelectorAll('iframe')].pop();
        out.frameSrc = frame ? new URL(frame.src).pathname + new URL(frame.src).search : null;

        corvaneDebug.receive('pipe', ' {"type":"download","path":"/x"}');
        out.spaced = { written: written.splice(0), stamps: stamps() };

        // "é" cut between two binary messages reaches the terminal as bytes and is joined there.
        corvaneDebug.receive('pipe', new Uint8Array([0x0d, 0x0a, 0x3c, 0xc3]).buffer);
        corvaneDebug.receive('pipe', new Uint8Array([0xa9, 0x3e]).buffer);
        out.binary = written.splice(0);
        await new Promise((r) => realWrite('', r));
        const buf = term.buffer.active;
        out.lines = [];
        for (let i = 0; i < buf.length; i++) out.lines.push(buf.getLine(i).translateToString(true));
      } finally {
        corvaneDebug.removeTerminal('pipe');
      }
      out.removed = !corvaneDebug.terminals.has('pipe') && !corvaneDebug.activity.has('pipe');
      return out;
    });
    // The control message itself is never written; only the download note may be.
    assert.equal(got.control.stamps, 0);
    assert.ok(got.control.written.every((w) => typeof w === 'string' && !w.includes('"type"')), JSON.stringify(got.control));
    assert.equal(got.frameSrc, '/download?path=%2Fx&name=');
    assert.deepEqual(got.spaced, { written: [' {"type":"download","path":"/x"}'], stamps: 1 });
    assert.deepEqual(got.binary, [[0x0d, 0x0a, 0x3c, 0xc3], [0xa9, 0x3e]]);
    assert.ok(got.lines.includes('<é>'), JSON.stringify(got.lines));
    assert.equal(got.removed, true);
  });

  await t.test('a window resize reaches the pseudo-terminal', async () => {
    const before = await page.evaluate(() => [corvaneDebug.terminals.get('main').term.cols, corvaneDebug.terminals.get('main').term.rows]);
    await page.setViewportSize({ width: 800, height: 500 });
    const [cols, rows] = await until('terminal refit', async () => {
      const now = await page.evaluate(() => [corvaneDebug.terminals.get('main').term.cols, corvaneDebug.terminals.get('main').term.rows]);
      return now[0] < before[0] && now[1] < before[1] && now;
    });
    // tmux keeps one row for its status line.
    const want = `${rows - 1} ${cols}`;
    await until(`stty size ${want}`, async () => {
      await page.keyboard.type('clear; stty size');
      await page.keyboard.press('Enter');
      await sleep(300);
      return (await screenText(page, 'main')).split('\n').includes(want);
    });
    await page.setViewportSize({ width: 1200, height: 700 });
    // Settled once tmux has redrawn its status line on the new last row.
    await until('tmux redraw', async () => {
      const grown = await page.evaluate((r) => corvaneDebug.terminals.get('main').term.rows > r, rows);
      return grown && /^\[main\]/.test((await screenText(page, 'main')).split('\n').pop());
    });
  });

  await t.test('session tabs: create, refuse, switch, close', async () => {
    const posts = [];
    page.on('request', (r) => { if (r.method() === 'POST' && r.url().endsWith('/sessions')) posts.push(r.postData()); });

    const mainScreen = (await screenText(page, 'main')).split('\n').slice(0, -1).join('\n');

    // Create through the prompt.
    let dialog = nextDialog(page, 'work');
    await page.click('#tabs .tab-add');
    assert.deepEqual(await dialog, { type: 'prompt', message: '新会话名称：' });
    await waitScreen(page, PROMPT, 'work');
    let st = await pageState(page);
    assert.equal(st.current, 'work');
    assert.deepEqual(st.shown, ['work']);
    assert.deepEqual(st.tabs.map((x) => [x.name, x.active]), [['main', false], ['work', true]]);
    assert.equal(await page.evaluate(() => localStorage.getItem('currentSession')), 'work');
    assert.deepEqual(posts, ['{"name":"work"}']);

    // A name outside the pattern is refused by the page itself; cancelling sends nothing either.
    dialog = nextDialog(page, 'a b');
    const alerted = nextDialog(page, true);
    await page.click('#tabs .tab-add');
    await dialog;
    assert.deepEqual(await alerted, { type: 'alert', message: '名称只能包含字母、数字、_ . @ -' });
    dialog = nextDialog(page, false);
    await page.click('#tabs .tab-add');
    await dialog;
    assert.equal(posts.length, 1);

    // tmux would make "a.b" into "a_b": the server's refusal reaches an alert, and nothing is created.
    await createElsewhere('a_b');
    dialog = nextDialog(page, 'a.b');
    const refused = nextDialog(page, true);
    await page.click('#tabs .tab-add');
    await dialog;
    assert.deepEqual(await refused, { type: 'alert', message: '创建失败: invalid name: tmux does not allow "." in a session name\n' });
    assert.equal((await pageState(page)).current, 'work');

    // Switch back: the main screen is as it was, with no replay.
    await page.click('#tabs .tab[data-session="main"]');
    st = await pageState(page);
    assert.equal(st.current, 'main');
    assert.deepEqual(st.shown, ['main']);
    assert.equal((await screenText(page, 'main')).split('\n').slice(0, -1).join('\n'), mainScreen);

    // Close "work" through its close mark (the current session stays).
    dialog = nextDialog(page, true);
    await page.click('#tabs .tab[data-session="work"] .tab-close');
    assert.deepEqual(await dialog, { type: 'confirm', message: '确定要关闭会话「work」吗？' });
    await until('work gone', async () => !(await pageState(page)).sessions.includes('work'));
    st = await pageState(page);
    assert.equal(st.current, 'main');
    assert.ok(!st.terms.includes('work') && !st.sockets.includes('work'));
    assert.deepEqual(await (await api('/sessions')).json(), ['a_b', 'main']);

    // A session created elsewhere shows up within one refresh, and the page opens it in the
    // background (every listed session is watched), adopting the terminal kept ready, which is
    // then replaced.
    await until('a spare terminal', () => page.evaluate(() => corvaneDebug.spareTerminal !== null));
    await page.evaluate(() => { corvaneDebug.spareTerminal.el.dataset.mark = 'spare'; });
    await createElsewhere('elsewhere');
    await until('elsewhere tab', async () => (await pageState(page)).tabs.some((x) => x.name === 'elsewhere'), 5000);
    await until('elsewhere opened in the background', async () => (await pageState(page)).sockets.includes('elsewhere'), 5000);
    assert.deepEqual(await page.evaluate(() => {
      const el = corvaneDebug.terminals.get('elsewhere').el;
      return [el.dataset.mark, el.className, getComputedStyle(el).display];
    }), ['spare', 'term-pane', 'none']);
    await page.click('#tabs .tab[data-session="elsewhere"]');
    await waitScreen(page, PROMPT, 'elsewhere');
    assert.deepEqual(await page.evaluate(() => {
      const el = corvaneDebug.terminals.get('elsewhere').el;
      return [el.dataset.mark, el.className, getComputedStyle(el).visibility];
    }), ['spare', 'term-pane active', 'visible']);
    await until('a new spare', () => page.evaluate(() => corvaneDebug.spareTerminal !== null && !corvaneDebug.spareTerminal.el.dataset.mark));

    // Closing the shown session elsewhere moves the page to the first listed one.
    assert.equal((await api('/sessions/elsewhere', { method: 'DELETE' })).status, 200);
    await until('moved to a_b', async () => {
      const s = await pageState(page);
      return s.current === 'a_b' && s.shown.length === 1 && s.shown[0] === 'a_b';
    }, 5000);
    st = await pageState(page);
    assert.ok(st.terms.includes('elsewhere'), 'the old terminal stays, hidden');
    await page.click('#tabs .tab[data-session="main"]');
    assert.equal((await pageState(page)).current, 'main');
  });

  await t.test('phone and narrow layouts: font size and system keyboard fixed at load', async () => {
    const cases = [
      { width: 768, fontSize: 10, inputmode: 'none', touch: true },
      { width: 769, fontSize: 14, inputmode: null, touch: true },
      { width: 768, fontSize: 10, inputmode: null, touch: false },
    ];
    for (const c of cases) {
      const { context, page: p } = await newPage(browser, { viewport: { width: c.width, height: 900 }, hasTouch: c.touch, isMobile: c.touch });
      try {
        await context.addCookies(await desk.context.cookies());
        await p.goto(srv.url + '/');
        await waitScreen(p, PROMPT);
        const got = await p.evaluate(() => ({
          fontSize: corvaneDebug.terminals.get(corvaneDebug.currentSession).term.options.fontSize,
          inputmode: corvaneDebug.terminals.get(corvaneDebug.currentSession).term.textarea.getAttribute('inputmode'),
        }));
        assert.deepEqual(got, { fontSize: c.fontSize, inputmode: c.inputmode }, JSON.stringify(c));
        if (c.width === 769) {
          // Narrowing later changes the layout but not the terminal.
          await p.setViewportSize({ width: 600, height: 900 });
          assert.equal(await p.isVisible('#mobile-session-btn'), true);
          assert.equal(await p.evaluate(() => corvaneDebug.terminals.get(corvaneDebug.currentSession).term.options.fontSize), 14);
        }
      } finally {
        await context.close();
      }
    }

    const { context, page: p } = await newPage(browser, { viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true });
    try {
      await context.addCookies(await desk.context.cookies());
      await p.goto(srv.url + '/');
      await waitScreen(p, PROMPT);
      assert.equal(await p.isVisible('#tabs'), false);
      assert.equal(await p.textContent('#mobile-session-name'), await p.evaluate(() => corvaneDebug.currentSession));
      await p.screenshot({ path: path.join(artifacts, 'terminal-phone.png') });
      // The sheet lists the sessions; tapping one switches and closes it.
      await p.tap('#mobile-session-btn');
      assert.equal(await p.isVisible('#session-modal .modal-sheet'), true);
      await p.screenshot({ path: path.join(artifacts, 'terminal-phone-sheet.png') });
      const other = await p.evaluate(() => corvaneDebug.sessions.find((n) => n !== corvaneDebug.currentSession));
      await p.tap(`.modal-session-item[data-session="${other}"]`);
      assert.equal(await p.evaluate(() => corvaneDebug.currentSession), other);
      assert.equal(await p.isVisible('#session-modal .modal-sheet'), false);
      assert.equal(await p.textContent('#mobile-session-name'), other);
    } finally {
      await context.close();
    }
  });

  await t.test('under a proxy\'s "/terminal/" the page fetches its own scripts from there', async () => {
    const { context, page: p, errors } = await newPage(browser, { viewport: { width: 1000, height: 600 } });
    try {
      await context.addCookies(await desk.context.cookies());
      const scripts = [];
      p.on('request', (r) => {
        const u = new URL(r.url());
        if (u.origin === srv.url && r.resourceType() === 'script') scripts.push(u.pathname);
      });
      await p.goto(srv.url + '/terminal/');
      await waitScreen(p, PROMPT);
      assert.ok(scripts.includes('/terminal/main.js'), JSON.stringify(scripts));
      assert.deepEqual(scripts.filter((s) => !s.startsWith('/terminal/')), []);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  await t.test('a browser without WebGL gets the canvas renderer', async () => {
    const { context, page: p } = await newPage(browser, { viewport: { width: 1000, height: 600 } });
    try {
      await context.addCookies(await desk.context.cookies());
      await p.addInitScript(() => {
        const real = HTMLCanvasElement.prototype.getContext;
        HTMLCanvasElement.prototype.getContext = function (type, ...rest) {
          return type === 'webgl2' || type === 'webgl' ? null : real.call(this, type, ...rest);
        };
      });
      await p.goto(srv.url + '/');
      await waitScreen(p, PROMPT);
      assert.equal(await p.locator('.term-pane.active canvas.xterm-text-layer').count(), 1);
    } finally {
      await context.close();
    }
  });

  await t.test('a terminal whose WebGL context is lost goes on drawing with the canvas renderer', async () => {
    const { context, page: p } = await newPage(browser, { viewport: { width: 1000, height: 600 } });
    try {
      await context.addCookies(await desk.context.cookies());
      await p.goto(srv.url + '/');
      await waitScreen(p, PROMPT);
      const textLayer = p.locator('.term-pane.active canvas.xterm-text-layer');
      assert.equal(await textLayer.count(), 0, 'drawn with WebGL at first');
      await p.evaluate(() => {
        for (const c of document.querySelectorAll('.term-pane.active canvas')) {
          const gl = c.getContext('webgl2');
          if (gl) gl.getExtension('WEBGL_lose_context').loseContext();
        }
      });
      // The renderer gives the context a few seconds to come back before it reports the loss.
      await textLayer.waitFor({ state: 'attached', timeout: 10000 });
      await p.keyboard.type('echo drawn-again');
      await p.keyboard.press('Enter');
      await waitScreen(p, /^drawn-again$/m);
      const inked = await textLayer.evaluate((c) => {
        const px = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
        for (let i = 3; i < px.length; i += 4) if (px[i] !== 0) return true;
        return false;
      });
      assert.ok(inked, 'the canvas renderer drew the text');
    } finally {
      await context.close();
    }
  });

  await t.test('completion signal: busy then quiet marks done; switching or input clears it', async () => {
    const { context, page: p } = await newPage(browser, { viewport: { width: 1000, height: 600 } });
    try {
      await context.addCookies(await desk.context.cookies());
      await p.addInitScript(() => {
        window.__beeps = 0;
        const Real = window.AudioContext;
        window.AudioContext = class extends Real { constructor(...a) { super(...a); window.__beeps++; } };
      });
      // The page's clock runs in step with real time until the output has stopped; then the
      // test jumps over the quiet seconds.
      await p.clock.install();
      await p.goto(srv.url + '/');
      await waitScreen(p, PROMPT, 'main');
      // 12 s of output: the page must see output in three 3-second slices in a row at one of its
      // checks, and a loaded machine delays those checks and the hidden session's output.
      const loop = 'clear; for i in $(seq 1 120); do echo tick; sleep 0.1; done; echo EN""D';
      const doneTabs = async () => (await pageState(p)).tabs.filter((x) => x.done).map((x) => x.name);

      // Busy for about 12 s: "main", shown, and "a_b", hidden behind it.
      await p.keyboard.type(loop);
      await p.keyboard.press('Enter');
      await p.click('#tabs .tab[data-session="a_b"]');
      await waitScreen(p, PROMPT, 'a_b');
      await p.keyboard.type(loop);
      await p.keyboard.press('Enter');
      await p.click('#tabs .tab[data-session="main"]');
      await waitScreen(p, /^END$/m, 'main', 20000);
      await waitScreen(p, /^END$/m, 'a_b', 20000);
      assert.ok(!(await doneTabs()).includes('a_b'), 'not done while its output is fresh');

      // From here the page's clock moves only when the test moves it: a loaded machine that
      // takes 800 ms to read the title would otherwise add a blink of its own between two reads.
      const now = await p.evaluate(() => Date.now());
      await p.clock.pauseAt(now + 1000);
      await p.clock.runFor(3500);
      assert.deepEqual(await doneTabs(), ['a_b', 'main']);
      const beeps = await p.evaluate(() => window.__beeps);
      assert.ok(beeps >= 1 && beeps <= 2, `beeps: ${beeps}`);
      const titles = [];
      for (let i = 0; i < 4; i++) {
        await p.clock.runFor(800);
        titles.push(await p.title());
      }
      for (let i = 1; i < titles.length; i++) assert.notEqual(titles[i], titles[i - 1], titles.join(' | '));
      assert.deepEqual([...new Set(titles)].sort(), [PAGE_TITLE, BELL_TITLE].sort());
      assert.equal(await p.evaluate(() => window.__beeps), beeps, 'the beep sounds once');

      // Input clears only the shown session; the title keeps blinking for the other one.
      await p.mouse.move(200, 200);
      assert.deepEqual(await doneTabs(), ['a_b']);
      await p.clock.runFor(1600);
      assert.ok([PAGE_TITLE, BELL_TITLE].includes(await p.title()));
      assert.equal(await p.evaluate(() => corvaneDebug.titleBlinking), true);

      // Switching to it clears the last one and restores the title.
      await p.click('#tabs .tab[data-session="a_b"]');
      assert.deepEqual(await doneTabs(), []);
      assert.equal(await p.title(), PAGE_TITLE);
      await p.clock.runFor(1600);
      assert.equal(await p.title(), PAGE_TITLE);
    } finally {
      await context.close();
    }
  });

  await t.test('a dropped connection announces waits of 1, then 2 s; a successful open resets the wait', async () => {
    // The waits announced on the main screen, in order (a line may overwrite tmux's status line).
    const retryWaits = async () => (await screenText(page, 'main')).split('\n')
      .map((l) => /^\[连接断开，(\d+)s 后重连\.\.\.\]/.exec(l))
      .filter(Boolean)
      .map((m) => Number(m[1]));
    const port = srv.port;
    const before = (await retryWaits()).length;
    await srv.stop();
    await until('two retry lines', async () => (await retryWaits()).length >= before + 2, 6000);
    assert.deepEqual((await retryWaits()).slice(before), [1, 2]);
    // A hidden session retries too, without a word.
    await until('a_b retried twice', () => page.evaluate(() => corvaneDebug.connections.get('a_b').reconnectDelay >= 4000), 3000);
    assert.doesNotMatch(await screenText(page, 'a_b'), /连接断开/);

    srv = await startServer({ env, port });
    await until('reconnected', () => page.evaluate(() => corvaneDebug.connections.get('main').ws.readyState === WebSocket.OPEN), 12000);
    // tmux redraws the screen on attach; count once it has.
    await sleep(500);
    const afterReconnect = (await retryWaits()).length;
    await srv.stop();
    await until('retry line after reconnect', async () => (await retryWaits()).length > afterReconnect, 4000);
    assert.deepEqual((await retryWaits()).slice(afterReconnect), [1]);
    srv = await startServer({ env, port });
  });

  await t.test('flow control: Ctrl+C after a flood answers about as fast as at a quiet prompt; slow output is never held', async () => {
    await createElsewhere('flood');
    const { context, page: p } = await newPage(browser, { viewport: { width: 1000, height: 600 } });
    try {
      await context.addCookies(await desk.context.cookies());
      // Opens "flood" first, and counts the pacing requests each socket sends.
      await p.addInitScript(() => {
        localStorage.setItem('currentSession', 'flood');
        window.__pacing = [];
        const realSend = WebSocket.prototype.send;
        WebSocket.prototype.send = function send(data) {
          const m = typeof data === 'string' && /^\{"type":"(pause|resume)"\}$/.exec(data);
          if (m) window.__pacing.push([decodeURIComponent(new URL(this.url).searchParams.get('session')), m[1]]);
          return realSend.call(this, data);
        };
      });
      await p.goto(srv.url + '/');
      await waitScreen(p, PROMPT, 'flood');
      const pacing = (name) => p.evaluate((n) => window.__pacing.filter(([s]) => s === n).map(([, what]) => what), name);
      // Resolves with the page's clock when a line equal to text is first drawn in name's terminal.
      const drawnAt = (name, text) => p.evaluate(([n, want]) => new Promise((resolve, reject) => {
        const term = corvaneDebug.terminals.get(n).term;
        const seen = () => {
          const buf = term.buffer.active;
          for (let i = buf.baseY; i < buf.baseY + term.rows; i++) if (buf.getLine(i)?.translateToString(true) === want) return true;
          return false;
        };
        if (seen()) { resolve(performance.now()); return; }
        const timer = setTimeout(() => { sub.dispose(); reject(new Error(`${want} not drawn in ${n}`)); }, 60000);
        const sub = term.onRender(() => { if (seen()) { clearTimeout(timer); sub.dispose(); resolve(performance.now()); } });
      }), [name, text]);
      const clock = () => p.evaluate(() => performance.now());
      let markers = 0;
      // Types a command whose marker line the shell builds; ms from `since` to the marker drawn.
      const marker = async (name, since) => {
        const n = ++markers;
        await p.keyboard.type(`echo mark-$((${n}*11))`);
        await p.keyboard.press('Enter');
        return (await drawnAt(name, `mark-${n * 11}`)) - since;
      };

      // A line a second: each is drawn as soon as it is printed, and nothing is paused.
      await p.evaluate(() => {
        const term = corvaneDebug.terminals.get('flood').term;
        window.__slowLag = {};
        term.onWriteParsed(() => {
          const buf = term.buffer.active;
          for (let i = buf.baseY; i < buf.baseY + term.rows; i++) {
            const m = /^slow-(\d)-(\d+)$/.exec(buf.getLine(i)?.translateToString(true) || '');
            if (m && !(m[1] in window.__slowLag)) window.__slowLag[m[1]] = Date.now() - Number(m[2]);
          }
        });
      });
      await p.keyboard.type('clear; for i in 1 2 3 4; do echo slow-$i-$(date +%s%3N); sleep 1; done');
      await p.keyboard.press('Enter');
      await until('four slow lines', () => p.evaluate(() => Object.keys(window.__slowLag).length === 4), 10000);
      const lags = Object.values(await p.evaluate(() => window.__slowLag));
      assert.ok(Math.max(...lags) < 1000, `slow lines drawn after ${lags} ms`);
      assert.deepEqual(await pacing('flood'), []);

      await waitScreen(p, PROMPT, 'flood');
      await sleep(500);
      const idle = await marker('flood', await clock());

      // The most the terminal was ever handed and had not yet parsed: a page that stays below the
      // high mark (a starved machine makes tmux slow as well) has no reason to pause.
      await p.evaluate(() => {
        const term = corvaneDebug.terminals.get('flood').term;
        const write = term.write.bind(term);
        let pending = 0;
        window.__mostPending = 0;
        term.write = (data, done) => {
          pending += data.length;
          window.__mostPending = Math.max(window.__mostPending, pending);
          write(data, () => { pending -= data.length; done?.(); });
        };
      });
      // 5 s of `yes`, then Ctrl+C.
      await p.keyboard.type('yes');
      await p.keyboard.press('Enter');
      await sleep(5000);
      const interruptedAt = await clock();
      await p.keyboard.press('Control+C');
      const afterFlood = await marker('flood', interruptedAt);
      // Typically within a few hundred ms of the idle figure; the bound leaves room for a loaded machine.
      t.diagnostic(`flood ${Math.round(afterFlood)} ms, idle ${Math.round(idle)} ms`);
      assert.ok(afterFlood - idle < 3000, `marker after ${Math.round(afterFlood)} ms, at a quiet prompt ${Math.round(idle)} ms`);
      const requests = await pacing('flood');
      const mostPending = await p.evaluate(() => window.__mostPending);
      t.diagnostic(`flood: at most ${mostPending} characters waiting to be parsed`);
      if (mostPending > 32 * 1024) {
        assert.ok(requests.length >= 2 && requests[0] === 'pause', `pacing requests ${requests}`);
        // Once the terminal has caught up, the last word was a resume.
        await until('resumed', async () => (await pacing('flood')).at(-1) === 'resume', 5000);
      } else {
        assert.deepEqual(requests, [], 'nothing is paused below the high mark');
      }

      // A flood in a hidden session is paced the same: the session in front stays usable, and back
      // in front, Ctrl+C answers as quickly as above, with no backlog from the hidden time. (How
      // quickly the session in front echoes is tmux's matter here: its server is busy parsing the
      // flood, with or without a client, so that time is not bounded.)
      await p.click('#tabs .tab[data-session="main"]');
      await waitScreen(p, PROMPT, 'main');
      await p.click('#tabs .tab[data-session="flood"]');
      await p.keyboard.type('clear; yes');
      await p.keyboard.press('Enter');
      const before = (await pacing('flood')).length;
      await sleep(500);
      await p.click('#tabs .tab[data-session="main"]');
      await sleep(3000);
      const front = await marker('main', await clock());
      // A page that keeps up with the hidden flood (a starved machine makes tmux slow too) has no
      // reason to pause it; what must hold is the quick Ctrl+C back in front.
      t.diagnostic(`hidden flood paused: ${(await pacing('flood')).slice(before).includes('pause')}`);
      await p.click('#tabs .tab[data-session="flood"]');
      const backAt = await clock();
      await p.keyboard.press('Control+C');
      const back = await marker('flood', backAt);
      t.diagnostic(`front ${Math.round(front)} ms, back ${Math.round(back)} ms`);
      assert.ok(back - idle < 3000, `marker after ${Math.round(back)} ms once shown again, at a quiet prompt ${Math.round(idle)} ms`);
    } finally {
      await context.close();
      await api('/sessions/flood', { method: 'DELETE' });
    }
  });

  await desk.context.close();
});
