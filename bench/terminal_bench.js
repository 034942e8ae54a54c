'use strict';
// Terminal WebSocket figures against the real server on loopback, side by side with the floor:
// a tmux client on a PTY that bench/tmux_pty_floor.py reads directly (same user, same session,
// 80x24). Rounds are interleaved, and each figure is the median over the rounds.
//   bulk    typing `seq 1 2000000; echo MARK` -> the marker arrives
//   echo    single keystrokes, p50 and p99 of the time to their echo
//   idle    N concurrent idle connections to one session: the server's RSS growth per
//           connection, and one key typed into the session reaching every client
// Usage (as root, after a build):
//   CORVANE_BIN=build-term/corvane node bench/terminal_bench.js [rounds=10] [keys=1000] [idle=1000]
// Prints a table and writes bench/results/terminal.json.
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { startServer, root } = require('../tests/e2e/lib/server');
const { createUsers } = require('../tests/e2e/lib/users');
const { tokenFor, newSecret } = require('../tests/e2e/lib/tokens');
const WebSocket = require('ws');
const { openTerminal, sleep } = require('../tests/e2e/lib/terminal');

const rounds = Number(process.argv[2] || 10);
const keys = Number(process.argv[3] || 1000);
const idleCount = Number(process.argv[4] || 1000);
const floorScript = path.join(__dirname, 'tmux_pty_floor.py');

const median = (xs) => { const s = [...xs].sort((a, b) => a - b); const m = s.length >> 1; return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2; };
const quantile = (xs, q) => { const s = [...xs].sort((a, b) => a - b); return s[Math.min(s.length - 1, Math.floor(q * s.length))]; };
const now = () => Number(process.hrtime.bigint()) / 1e6; // ms

function floor(user, session, mode, ...args) {
  return JSON.parse(execFileSync('python3', [floorScript, user.name, session, mode, ...args.map(String)], { maxBuffer: 1 << 26 }).toString());
}

// A lean client for the timed parts: it keeps nothing of the output, so that neither its
// memory nor its garbage collection weighs on the figures.
function openLean(srv, cookie, session) {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(`ws://127.0.0.1:${srv.port}/ws?session=${session}`, { headers: { cookie } });
    const lean = { ws, onMessage: null, lastMessageAt: now(), closed: new Promise((r) => ws.on('close', r)) };
    ws.on('message', (data) => { lean.lastMessageAt = now(); if (lean.onMessage) lean.onMessage(data); });
    ws.on('open', () => resolve(lean));
    ws.on('error', reject);
  });
}

// Resolves once the output has been quiet for quietMs.
async function quietLean(lean, quietMs = 300, limitMs = 5000) {
  const deadline = now() + limitMs;
  while (now() - lean.lastMessageAt < quietMs && now() < deadline) await sleep(Math.max(1, quietMs - (now() - lean.lastMessageAt)));
}

async function wsBulk(srv, cookie, session) {
  const lean = await openLean(srv, cookie, session);
  await quietLean(lean);
  let tail = '';
  const done = new Promise((resolve) => {
    lean.onMessage = (data) => {
      const text = data.toString('utf8');
      if ((tail + text).includes('MARK')) resolve(now());
      tail = text.slice(-8);
    };
  });
  const start = now();
  lean.ws.send(JSON.stringify({ type: 'input', data: "seq 1 2000000; echo MA''RK\r" }));
  const end = await done;
  lean.onMessage = null;
  await quietLean(lean);
  lean.ws.close();
  await lean.closed;
  return (end - start) / 1000;
}

async function wsEcho(srv, cookie, session, count) {
  const lean = await openLean(srv, cookie, session);
  await quietLean(lean);
  const times = [];
  for (let i = 0; i < count; i++) {
    const arrived = new Promise((resolve) => { lean.onMessage = () => { lean.onMessage = null; resolve(now()); }; });
    const start = now();
    lean.ws.send(JSON.stringify({ type: 'input', data: i % 2 === 0 ? 'a' : '\x7f' }));
    times.push((await arrived) - start);
    await quietLean(lean, 2, 50);
  }
  lean.ws.close();
  await lean.closed;
  return times;
}

function rssKiB(pid) {
  const m = fs.readFileSync(`/proc/${pid}/status`, 'utf8').match(/^VmRSS:\s+(\d+) kB/m);
  return Number(m[1]);
}

async function idle(srv, cookie, count) {
  await fetch(`${srv.url}/sessions`, { method: 'POST', headers: { cookie }, body: '{"name":"idle"}' });
  // A first connection opened and closed: what is made once per process is not counted.
  const warm = await openTerminal(srv, cookie, { session: 'idle' });
  await sleep(1000);
  warm.ws.close();
  await warm.closedPromise;
  await sleep(1000);
  const before = rssKiB(srv.child.pid);
  const terms = [];
  const t0 = Date.now();
  for (let i = 0; i < count; i += 25) {
    const batch = [];
    for (let j = i; j < Math.min(count, i + 25); j++) batch.push(openTerminal(srv, cookie, { session: 'idle' }));
    terms.push(...(await Promise.all(batch)));
  }
  const openSeconds = (Date.now() - t0) / 1000;
  await sleep(3000);
  const after = rssKiB(srv.child.pid);
  // One key into the shared session reaches every client.
  const from = terms.map((t) => t.text.length);
  terms[0].type('z');
  const reached = await Promise.all(terms.map((t, i) => t.waitFor(/z/, 30000, from[i]).then(() => true, () => false)));
  const open = terms.filter((t) => !t.closed).length;
  for (const t of terms) t.ws.terminate();
  return { count, open, reached: reached.filter(Boolean).length, beforeKiB: before, afterKiB: after,
    perConnectionKiB: (after - before) / count, openSeconds };
}

async function main() {
  const secret = newSecret();
  const fixture = createUsers(1);
  const user = fixture.users[0];
  const srv = await startServer({ env: { JWT_SECRET: secret } });
  try {
    // Enough descriptors for the idle connections, for the server and for this process: the
    // soft limit raised to the hard one.
    for (const pid of [srv.child.pid, process.pid]) {
      const hard = fs.readFileSync(`/proc/${pid}/limits`, 'utf8').match(/^Max open files\s+\S+\s+(\S+)/m)[1];
      execFileSync('prlimit', ['--pid', String(pid), `--nofile=${hard}:`]);
    }
    const cookie = `corvane_session=${tokenFor(secret, user.name)}`;
    await fetch(`${srv.url}/sessions`, { method: 'POST', headers: { cookie }, body: '{"name":"bench"}' });

    const bulk = { floor: [], ws: [] };
    const echo = { floor: { p50: [], p99: [] }, ws: { p50: [], p99: [] } };
    for (let r = 0; r < rounds; r++) {
      const order = r % 2 === 0 ? ['floor', 'ws'] : ['ws', 'floor'];
      for (const which of order) {
        bulk[which].push(which === 'floor' ? floor(user, 'bench', 'bulk') : await wsBulk(srv, cookie, 'bench'));
      }
      for (const which of order) {
        const times = which === 'floor' ? floor(user, 'bench', 'echo', keys) : await wsEcho(srv, cookie, 'bench', keys);
        echo[which].p50.push(quantile(times, 0.5));
        echo[which].p99.push(quantile(times, 0.99));
      }
      process.stderr.write(`round ${r + 1}/${rounds}: bulk floor ${bulk.floor[r].toFixed(3)} s ws ${bulk.ws[r].toFixed(3)} s; ` +
        `echo p50 floor ${echo.floor.p50[r].toFixed(3)} ws ${echo.ws.p50[r].toFixed(3)} ms\n`);
    }
    const idleResult = idleCount > 0 ? await idle(srv, cookie, idleCount) : null;

    const result = {
      rounds, keys,
      bulk: { floorSeconds: median(bulk.floor), wsSeconds: median(bulk.ws), ratio: median(bulk.ws) / median(bulk.floor) },
      echo: {
        floorP50Ms: median(echo.floor.p50), wsP50Ms: median(echo.ws.p50),
        floorP99Ms: median(echo.floor.p99), wsP99Ms: median(echo.ws.p99),
      },
      idle: idleResult,
      raw: { bulk, echo },
    };
    console.log(`bulk output (median of ${rounds}): floor ${result.bulk.floorSeconds.toFixed(3)} s, websocket ${result.bulk.wsSeconds.toFixed(3)} s, ratio ${result.bulk.ratio.toFixed(3)}`);
    console.log(`echo p50: floor ${result.echo.floorP50Ms.toFixed(3)} ms, websocket ${result.echo.wsP50Ms.toFixed(3)} ms (+${(result.echo.wsP50Ms - result.echo.floorP50Ms).toFixed(3)})`);
    console.log(`echo p99: floor ${result.echo.floorP99Ms.toFixed(3)} ms, websocket ${result.echo.wsP99Ms.toFixed(3)} ms (+${(result.echo.wsP99Ms - result.echo.floorP99Ms).toFixed(3)})`);
    if (idleResult) {
      console.log(`idle: ${idleResult.open}/${idleResult.count} open, key reached ${idleResult.reached}, server RSS ${idleResult.beforeKiB} -> ${idleResult.afterKiB} KiB, ` +
        `${idleResult.perConnectionKiB.toFixed(2)} KiB per connection (opened in ${idleResult.openSeconds.toFixed(1)} s)`);
    }
    fs.mkdirSync(path.join(root, 'bench', 'results'), { recursive: true });
    fs.writeFileSync(path.join(root, 'bench', 'results', 'terminal.json'), JSON.stringify(result, null, 2) + '\n');
  } finally {
    await srv.stop();
    fixture.cleanup();
  }
}

main().catch((e) => { console.error(e); process.exitCode = 1; });
