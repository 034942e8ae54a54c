'use strict';
// Output floods in real Chromium against the real server on loopback, for CORVANE_BIN and, with
// BASELINE_BIN, another build beside it (rounds interleaved). Each round, in the session "main":
//   idle     a marker command typed at an idle prompt -> the marker drawn
//   yes      5 s of `yes`, then Ctrl+C and the marker command -> the marker drawn (from Ctrl+C)
//   cat      `cat` of a 50 MB file, Ctrl+C after 2 s -> the marker drawn; and, run to its end,
//            Enter -> the marker drawn (the whole file through the page)
//   seq      the same with `seq 1 5000000`
//   rafGap   the longest gap between two animation frames of the page during the 5 s of `yes`,
//            and the longest task the browser reported (the page's responsiveness in a flood)
// Usage (as root, after a build):
//   CORVANE_BIN=$PWD/build/corvane BASELINE_BIN=/tmp/flow-base/build/corvane node bench/terminal_flood.js [rounds=10]
// Prints a table and writes bench/results/terminal_flood.json.
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { startServer, root, binary } = require('../tests/e2e/lib/server');
const { createUsers } = require('../tests/e2e/lib/users');
const { tokenFor, newSecret } = require('../tests/e2e/lib/tokens');
const { launchBrowser, newPage } = require('../tests/e2e/lib/browser');

const rounds = Number(process.argv[2] || 10);
// PARTS=yes,seqWhole (for example) measures only those parts (idle always).
const parts = new Set((process.env.PARTS || 'yes,catCtrlC,seqCtrlC,catWhole,seqWhole').split(','));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Runs in the page before its own script: animation-frame gaps and long tasks, while armed.
function probe() {
  window.__flood = { armed: false, maxRafGap: 0, maxTask: 0, last: 0 };
  const frame = (t) => {
    const f = window.__flood;
    if (f.armed && f.last) f.maxRafGap = Math.max(f.maxRafGap, t - f.last);
    f.last = t;
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) if (window.__flood.armed) window.__flood.maxTask = Math.max(window.__flood.maxTask, e.duration);
  }).observe({ entryTypes: ['longtask'] });
}

// Resolves with the time (ms, page clock) at which a line equal to text is first on screen.
function markerDrawn(page, text, timeoutMs = 120000) {
  return page.evaluate(([want, limit]) => new Promise((resolve, reject) => {
    const term = corvaneDebug.terminals.get('main').term;
    const onScreen = () => {
      const buf = term.buffer.active;
      for (let i = buf.baseY; i < buf.baseY + term.rows; i++) {
        const line = buf.getLine(i);
        if (line && line.translateToString(true) === want) return true;
      }
      return false;
    };
    if (onScreen()) { resolve(performance.now()); return; }
    const timer = setTimeout(() => { sub.dispose(); reject(new Error(`no ${want} within ${limit} ms`)); }, limit);
    const sub = term.onRender(() => {
      if (!onScreen()) return;
      clearTimeout(timer);
      sub.dispose();
      resolve(performance.now());
    });
  }), [text, timeoutMs]);
}

const now = (page) => page.evaluate(() => performance.now());

function stats(xs) {
  const s = [...xs].sort((a, b) => a - b);
  const q = (p) => s[Math.min(s.length - 1, Math.ceil(p * s.length) - 1)];
  return { n: s.length, median: q(0.5), p90: q(0.9), max: s[s.length - 1] };
}

let markers = 0;
// Types a command that prints a fresh marker; resolves with its text.
async function typeMarker(page) {
  const n = ++markers;
  await page.keyboard.type(`echo mark-$((${n}*7))`);
  await page.keyboard.press('Enter');
  return `mark-${n * 7}`;
}

// Ctrl+C after ms of command, then the marker: ms from Ctrl+C to the marker drawn.
async function interrupted(page, command, ms) {
  await page.keyboard.type(command);
  await page.keyboard.press('Enter');
  await sleep(ms);
  const t0 = await now(page);
  await page.keyboard.press('Control+C');
  const text = await typeMarker(page);
  return (await markerDrawn(page, text)) - t0;
}

async function settle(page) {
  await page.keyboard.type('clear');
  await page.keyboard.press('Enter');
  await sleep(1000);
}

async function round(page) {
  const r = {};
  await settle(page);
  const t0 = await now(page);
  r.idle = (await markerDrawn(page, await typeMarker(page))) - t0;

  if (parts.has('yes')) {
    await settle(page);
    await page.evaluate(() => Object.assign(window.__flood, { armed: true, maxRafGap: 0, maxTask: 0, last: 0 }));
    r.yes = await interrupted(page, 'yes', 5000);
    const f = await page.evaluate(() => { window.__flood.armed = false; return window.__flood; });
    r.rafGap = f.maxRafGap;
    r.longTask = f.maxTask;
  }
  if (parts.has('catCtrlC')) {
    await settle(page);
    r.catCtrlC = await interrupted(page, 'cat /tmp/corvane-flood-50m', 2000);
  }
  if (parts.has('seqCtrlC')) {
    await settle(page);
    r.seqCtrlC = await interrupted(page, 'seq 1 5000000', 2000);
  }
  if (parts.has('catWhole')) await whole(page, r, 'catWhole', 'cat /tmp/corvane-flood-50m');
  if (parts.has('seqWhole')) await whole(page, r, 'seqWhole', 'seq 1 5000000');
  return r;
}

// Enter -> the marker after command drawn: the whole output through the page.
async function whole(page, r, key, command) {
  await settle(page);
  const t0 = await now(page);
  await page.keyboard.type(`${command}; echo mark-$((${++markers}*7))`);
  await page.keyboard.press('Enter');
  r[key] = (await markerDrawn(page, `mark-${markers * 7}`, 300000)) - t0;
}

async function openPage(browser, srv, cookie) {
  const { context, page } = await newPage(browser, { viewport: { width: 1200, height: 700 } });
  await context.addCookies([{ name: 'corvane_session', value: cookie.split('=')[1], url: srv.url }]);
  await page.addInitScript(probe);
  await page.goto(srv.url + '/');
  const deadline = Date.now() + 15000;
  while (!(await page.evaluate(() => {
    const st = window.corvaneDebug && corvaneDebug.connections.get('main');
    return Boolean(st && st.ws && st.ws.readyState === WebSocket.OPEN);
  }))) {
    if (Date.now() > deadline) throw new Error('no open socket');
    await sleep(50);
  }
  await sleep(1000);
  return { context, page };
}

async function main() {
  const builds = [['flow', binary]];
  if (process.env.BASELINE_BIN) builds.push(['baseline', process.env.BASELINE_BIN]);
  const secret = newSecret();
  const fixture = createUsers(1);
  const user = fixture.users[0];
  // 50 MB of printable lines, readable by the test user.
  execFileSync('sh', ['-c', 'seq 1 100000000 | head -c 52428800 > /tmp/corvane-flood-50m; chmod 644 /tmp/corvane-flood-50m']);
  const servers = {};
  const browser = await launchBrowser();
  const result = { when: new Date().toISOString(), rounds };
  const figures = Object.fromEntries(builds.map(([label]) => [label, {}]));
  try {
    for (const [label, bin] of builds) {
      const srv = await startServer({ binary: bin, env: { JWT_SECRET: secret, PAM_SERVICE: fixture.pamService } });
      servers[label] = srv;
    }
    const cookie = `corvane_session=${tokenFor(secret, user.name)}`;
    for (let i = 0; i < rounds; i++) {
      const order = i % 2 === 0 ? builds : [...builds].reverse();
      for (const [label] of order) {
        // A fresh page each round: a page that fell behind in one round must not spill into the next.
        const { context, page } = await openPage(browser, servers[label], cookie);
        try {
          const r = await round(page);
          for (const [k, v] of Object.entries(r)) (figures[label][k] = figures[label][k] || []).push(Math.round(v));
          console.log(`round ${i + 1} ${label}: ${JSON.stringify(Object.fromEntries(Object.entries(r).map(([k, v]) => [k, Math.round(v)])))}`);
        } finally {
          await context.close();
        }
      }
    }
    for (const [label] of builds) {
      result[label] = Object.fromEntries(Object.entries(figures[label]).map(([k, v]) => [k, stats(v)]));
      console.log(`== ${label} (ms; median, p90, max over ${rounds} rounds)`);
      for (const [k, v] of Object.entries(result[label])) console.log(`  ${k.padEnd(9)} median ${v.median}  p90 ${v.p90}  max ${v.max}`);
    }
    const out = path.join(root, 'bench', 'results');
    fs.mkdirSync(out, { recursive: true });
    fs.writeFileSync(path.join(out, 'terminal_flood.json'), JSON.stringify(result, null, 2) + '\n');
  } finally {
    await browser.close();
    for (const srv of Object.values(servers)) await srv.stop();
    fixture.cleanup();
    fs.rmSync('/tmp/corvane-flood-50m', { force: true });
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
