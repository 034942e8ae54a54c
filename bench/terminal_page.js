'use strict';
// Terminal page timings in real Chromium against the real server on loopback, measured inside
// the page with the Performance API:
//   load   navigation start -> the shell prompt of "main" drawn and its socket open
//   tab    click on the tab of a session not yet opened -> its first output drawn
// Each is measured twice: with GPU compositing (SwiftShader standing in for a graphics card, as
// a desktop browser composites) and with the software compositor of --disable-gpu, which reads
// every WebGL frame back to the CPU.
// Usage (as root, after a build):
//   CORVANE_BIN=$PWD/build-rel/corvane node bench/terminal_page.js [rounds=10] [gpu|software|both]
// Prints a table and writes bench/results/terminal_page.json.
const fs = require('node:fs');
const path = require('node:path');
const { startServer, root } = require('../tests/e2e/lib/server');
const { createUsers } = require('../tests/e2e/lib/users');
const { tokenFor, newSecret } = require('../tests/e2e/lib/tokens');
const { launchBrowser, newPage } = require('../tests/e2e/lib/browser');

const rounds = Number(process.argv[2] || 10);
const compositings = { gpu: ['gpu'], software: ['software'], both: ['gpu', 'software'] }[process.argv[3] || 'both'];
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Runs in the page before its own script: records when the prompt of "main" is first drawn
// with an open socket, and, for a tab click, when the clicked session's first output is drawn.
function probe() {
  window.__bench = { promptAt: null, clickAt: null, firstOutputAt: null, sockets: {} };
  // Socket milestones per session: created, open, first message.
  const RealWebSocket = window.WebSocket;
  window.WebSocket = class extends RealWebSocket {
    constructor(url, ...rest) {
      super(url, ...rest);
      const name = decodeURIComponent(new URL(url).searchParams.get('session'));
      const marks = { created: performance.now(), open: null, message: null };
      window.__bench.sockets[name] = marks;
      this.addEventListener('open', () => { marks.open = performance.now(); });
      this.addEventListener('message', () => { if (marks.message === null) marks.message = performance.now(); });
    }
  };
  const hasPrompt = (term) => {
    const buf = term.buffer.active;
    for (let i = 0; i < buf.length; i++) if (/\$ *$/.test(buf.getLine(i).translateToString(true))) return true;
    return false;
  };
  const hasText = (term) => {
    const buf = term.buffer.active;
    for (let i = 0; i < buf.length; i++) if (buf.getLine(i).translateToString(true) !== '') return true;
    return false;
  };
  const watchMain = () => {
    const entry = window.corvaneDebug && corvaneDebug.terminals.get('main');
    if (!entry) return requestAnimationFrame(watchMain);
    const sub = entry.term.onRender(() => {
      const st = corvaneDebug.connections.get('main');
      if (st && st.ws && st.ws.readyState === WebSocket.OPEN && hasPrompt(entry.term)) {
        window.__bench.promptAt = performance.now();
        sub.dispose();
      }
    });
  };
  requestAnimationFrame(watchMain);
  // Bubble phase on the document: runs after the tab's own handler has created the terminal.
  document.addEventListener('click', (ev) => {
    // The tab bar has been rebuilt by now, so the clicked element is detached: match it alone.
    const tab = ev.target.closest && ev.target.closest('.tab');
    if (!tab) return;
    const entry = corvaneDebug.terminals.get(tab.dataset.session);
    window.__bench.clickAt = ev.timeStamp;
    window.__bench.firstOutputAt = null;
    const sub = entry.term.onRender(() => {
      if (hasText(entry.term)) {
        window.__bench.firstOutputAt = performance.now();
        sub.dispose();
      }
    });
  });
}

async function waitFor(page, expr, timeoutMs = 15000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const v = await page.evaluate(expr);
    if (v !== null && v !== undefined) return v;
    if (Date.now() > deadline) throw new Error(`timed out: ${expr}`);
    await sleep(20);
  }
}

function stats(xs) {
  const s = [...xs].sort((a, b) => a - b);
  const q = (p) => s[Math.min(s.length - 1, Math.floor(p * s.length))];
  return { n: s.length, min: s[0], median: q(0.5), p90: q(0.9), max: s[s.length - 1] };
}

// One browser set-up measured: rounds page loads, then rounds tab clicks.
async function measure(browser, srv, cookie, label) {
  const { context, page } = await newPage(browser, { viewport: { width: 1200, height: 700 } });
  await context.addCookies([{ name: 'corvane_session', value: cookie.split('=')[1], url: srv.url }]);
  await page.addInitScript(probe);

  // Page load to a usable prompt. The first load also starts the user's tmux server.
  const load = [];
  // scriptsRun: navigation start -> the page's script runs (document and CDN files loaded);
  // sessionsList: GET /sessions; handshake: socket created -> open; drawn: open -> prompt drawn.
  const loadParts = {};
  let coldLoad = null;
  for (let i = 0; i <= rounds; i++) {
    await page.goto(srv.url + '/');
    const t = await waitFor(page, () => window.__bench.promptAt);
    const parts = await page.evaluate(() => {
      const nav = performance.getEntriesByType('navigation')[0];
      const list = performance.getEntriesByType('resource').find((e) => new URL(e.name).pathname === '/sessions');
      const ws = window.__bench.sockets.main;
      return {
        scriptsRun: nav.domContentLoadedEventStart,
        sessionsList: list ? list.responseEnd - list.startTime : null,
        handshake: ws.open - ws.created,
        drawn: window.__bench.promptAt - ws.open,
      };
    });
    if (i === 0) coldLoad = t;
    else {
      load.push(t);
      for (const [k, v] of Object.entries(parts)) (loadParts[k] = loadParts[k] || []).push(v);
    }
  }

  // Tab click to first output, each time on a session the page has not opened.
  const tab = [];
  const handshake = []; // socket created -> open (the server's checks, tmux set-up, upgrade)
  const firstMessage = []; // open -> first output message (tmux client start and first draw)
  const drawn = []; // first message -> drawn on screen
  for (let i = 0; i < rounds; i++) {
    const name = `${label}${i}`;
    const res = await fetch(srv.url + '/sessions', {
      method: 'POST', headers: { cookie, 'content-type': 'application/json' }, body: JSON.stringify({ name }),
    });
    if (res.status !== 200) throw new Error(`create ${name}: ${res.status}`);
    await waitFor(page, `document.querySelector('#tabs .tab[data-session="${name}"]') || null`, 5000);
    await sleep(200);
    await page.click(`#tabs .tab[data-session="${name}"]`);
    const [clickAt, outAt, ws] = await waitFor(page, () => window.__bench.firstOutputAt !== null ? [window.__bench.clickAt, window.__bench.firstOutputAt, window.__bench.sockets[document.querySelector('#tabs .tab.active').dataset.session]] : null);
    tab.push(outAt - clickAt);
    handshake.push(ws.open - ws.created);
    firstMessage.push(ws.message - ws.open);
    drawn.push(outAt - ws.message);
  }
  await context.close();

  return {
    coldLoadMs: Math.round(coldLoad),
    loadMs: stats(load.map(Math.round)),
    loadParts: Object.fromEntries(Object.entries(loadParts).map(([k, v]) => [`${k}Ms`, stats(v.map(Math.round))])),
    tabMs: stats(tab.map(Math.round)),
    tabParts: {
      handshakeMs: stats(handshake.map(Math.round)),
      openToFirstMessageMs: stats(firstMessage.map(Math.round)),
      messageToDrawnMs: stats(drawn.map(Math.round)),
    },
  };
}

async function main() {
  const secret = newSecret();
  const fixture = createUsers(1);
  const user = fixture.users[0];
  const srv = await startServer({ env: { JWT_SECRET: secret, PAM_SERVICE: fixture.pamService } });
  const cookie = `corvane_session=${tokenFor(secret, user.name)}`;
  const result = { when: new Date().toISOString(), rounds };
  try {
    for (const compositing of compositings) {
      const browser = await launchBrowser({ gpu: compositing === 'gpu' });
      try {
        const r = (result[compositing] = await measure(browser, srv, cookie, `bench${compositing}`));
        console.log(`== ${compositing} compositing`);
        console.log(`page load -> usable prompt (first, starts tmux): ${r.coldLoadMs} ms`);
        console.log(`page load -> usable prompt (ms): ${JSON.stringify(r.loadMs)}  target < 1000`);
        for (const [k, v] of Object.entries(r.loadParts)) console.log(`  of which ${k}: ${JSON.stringify(v)}`);
        console.log(`tab click -> first output (ms):  ${JSON.stringify(r.tabMs)}  target < 150`);
        for (const [k, v] of Object.entries(r.tabParts)) console.log(`  of which ${k}: ${JSON.stringify(v)}`);
      } finally {
        await browser.close();
      }
    }
    const out = path.join(root, 'bench', 'results');
    fs.mkdirSync(out, { recursive: true });
    fs.writeFileSync(path.join(out, 'terminal_page.json'), JSON.stringify(result, null, 2) + '\n');
  } finally {
    await srv.stop();
    fixture.cleanup();
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
