'use strict';
// Page load with many sessions: the page connects every listed session, so a user with twelve
// must not wait longer for the shown one's prompt than a user with one. Two users in the same
// run, one with "main" only and one with "main" and eleven more (each a running shell); their
// loads alternate. Measured inside the page (navigation start -> the prompt of "main" drawn with
// its socket open), and, for the twelve, until every session's socket is open.
// Usage (as root, after a build):
//   CORVANE_BIN=$PWD/build/corvane node bench/page_load_sessions.js [rounds=9]
const { startServer } = require('../tests/e2e/lib/server');
const { createUsers } = require('../tests/e2e/lib/users');
const { tokenFor, newSecret } = require('../tests/e2e/lib/tokens');
const { launchBrowser, newPage } = require('../tests/e2e/lib/browser');

const rounds = Number(process.argv[2] || 9);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

function probe() {
  window.__bench = { promptAt: null, allOpenAt: null };
  const hasPrompt = (term) => {
    const buf = term.buffer.active;
    for (let i = 0; i < buf.length; i++) if (/\$ *$/.test(buf.getLine(i).translateToString(true))) return true;
    return false;
  };
  const check = () => {
    const d = window.corvaneDebug;
    const entry = d && d.terminals.get('main');
    const st = d && d.connections.get('main');
    if (window.__bench.promptAt === null && entry && st && st.ws && st.ws.readyState === WebSocket.OPEN && hasPrompt(entry.term)) {
      window.__bench.promptAt = performance.now();
    }
    if (d && d.sessions.length > 0 && window.__bench.allOpenAt === null
      && d.sessions.every((n) => { const c = d.connections.get(n); return c && c.ws && c.ws.readyState === WebSocket.OPEN; })) {
      window.__bench.allOpenAt = performance.now();
    }
    if (window.__bench.promptAt === null || window.__bench.allOpenAt === null) setTimeout(check, 5);
  };
  check();
}

async function main() {
  const secret = newSecret();
  const fixture = createUsers(2);
  const [one, twelve] = fixture.users;
  const srv = await startServer({ env: { JWT_SECRET: secret, PAM_SERVICE: fixture.pamService } });
  const browser = await launchBrowser();
  try {
    const api = (user, p, init = {}) => fetch(srv.url + p, { ...init, headers: { cookie: `corvane_session=${tokenFor(secret, user.name)}`, ...init.headers } });
    const create = async (user, name) => {
      const res = await api(user, '/sessions', { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ name }) });
      if (res.status !== 200) throw new Error(`create ${name}: ${res.status}`);
    };
    await create(one, 'main');
    for (let i = 0; i < 12; i++) await create(twelve, i === 0 ? 'main' : `s${String(i).padStart(2, '0')}`);

    const load = async (user) => {
      const { context, page } = await newPage(browser, { viewport: { width: 1200, height: 700 } });
      try {
        await context.addCookies([{ name: 'corvane_session', value: tokenFor(secret, user.name), url: srv.url }]);
        await page.addInitScript(probe);
        await page.addInitScript(() => localStorage.setItem('currentSession', 'main'));
        await page.goto(srv.url + '/');
        await page.waitForFunction(() => window.__bench.promptAt !== null && window.__bench.allOpenAt !== null, null, { timeout: 30000, polling: 50 });
        return page.evaluate(() => window.__bench);
      } finally {
        await context.close();
      }
    };
    // A warm-up of each: the first attach starts the tmux servers.
    await load(one);
    await load(twelve);
    const results = { one: [], twelve: [], twelveAll: [] };
    for (let r = 0; r < rounds; r++) {
      for (const [key, user] of r % 2 ? [['twelve', twelve], ['one', one]] : [['one', one], ['twelve', twelve]]) {
        const b = await load(user);
        results[key].push(b.promptAt);
        if (key === 'twelve') results.twelveAll.push(b.allOpenAt);
        await sleep(300);
      }
    }
    const m1 = median(results.one);
    const m12 = median(results.twelve);
    console.log(`rounds ${rounds}; load to first prompt, median ms`);
    console.log(`  1 session   ${m1.toFixed(0)}   (${results.one.map((x) => x.toFixed(0)).join(' ')})`);
    console.log(`  12 sessions ${m12.toFixed(0)}   (${results.twelve.map((x) => x.toFixed(0)).join(' ')})`);
    console.log(`  ratio 12/1  ${(m12 / m1).toFixed(2)}`);
    console.log(`  12 sessions, all sockets open: ${median(results.twelveAll).toFixed(0)} ms`);
  } finally {
    await browser.close().catch(() => {});
    await srv.stop();
    fixture.cleanup();
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
