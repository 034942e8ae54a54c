'use strict';
// Terminal WebSocket figures against the real server on loopback, side by side with the floor:
// a tmux client on a PTY read directly (same user, same session, 80x24). Both are timed by
// bench/terminal_probe.py, one client program for both transports, so that the gap is the
// server's. Rounds are interleaved, each in the next ordering of the clients (2 orderings for two
// clients, 6 for three: a multiple of that many rounds gives each the same share of every place),
// and each figure is the median over the rounds.
//   bulk    typing `seq 1 2000000; echo MARK` -> the marker arrives; also the server's CPU time
//   echo    single keystrokes, p50 and p99 of the time to their echo
//   idle    N concurrent idle connections to one session: the server's RSS growth per
//           connection, and one key typed into the session reaching every client
// With RELAY=1 a "relay" column times bench/pty_relay.c, the least a network terminal server can
// do (raw bytes between a TCP connection and a tmux client's PTY): the cost of the extra process
// and the loopback hop alone.
// With NODE_CLIENT=1 the WebSocket side is also timed with the `ws` package of Node, which
// spends more time of its own per message than the probe. With BASELINE_BIN=another build, that
// build runs beside CORVANE_BIN and its WebSocket figures are interleaved as "baseline".
// Usage (as root, after a build):
//   CORVANE_BIN=$PWD/build-rel/corvane node bench/terminal_bench.js [rounds=10] [keys=1000] [idle=1000]
// Prints a table and writes bench/results/terminal.json.
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { startServer, freePort, root } = require('../tests/e2e/lib/server');
const { createUsers } = require('../tests/e2e/lib/users');
const { tokenFor, newSecret } = require('../tests/e2e/lib/tokens');
const WebSocket = require('ws');
const { openTerminal, sleep } = require('../tests/e2e/lib/terminal');

const rounds = Number(process.argv[2] || 10);
const keys = Number(process.argv[3] || 1000);
const idleCount = Number(process.argv[4] || 1000);
const probeScript = path.join(__dirname, 'terminal_probe.py');
const withNode = process.env.NODE_CLIENT === '1';
const withRelay = process.env.RELAY === '1';

const median = (xs) => { const s = [...xs].sort((a, b) => a - b); const m = s.length >> 1; return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2; };
const quantile = (xs, q) => { const s = [...xs].sort((a, b) => a - b); return s[Math.min(s.length - 1, Math.floor(q * s.length))]; };
const now = () => Number(process.hrtime.bigint()) / 1e6; // ms

function probe(...args) {
  return JSON.parse(execFileSync('python3', [probeScript, ...args.map(String)], { maxBuffer: 1 << 26 }).toString());
}

// One run of the probe against a fresh bench/pty_relay.c (built into dir) for the user's session.
async function relayRun(dir, user, session, ...args) {
  const { spawn } = require('node:child_process');
  const port = await freePort();
  const relay = spawn(path.join(dir, 'pty_relay'), [user.name, session, String(port)], { stdio: ['ignore', 'pipe', 'inherit'] });
  const exited = new Promise((resolve) => relay.on('exit', resolve));
  await new Promise((resolve, reject) => {
    relay.stdout.once('data', resolve);
    relay.once('exit', () => reject(new Error('pty_relay did not start')));
  });
  try {
    return probe('tcp', port, ...args);
  } finally {
    await exited;
  }
}

// CPU time of every thread of a process, in milliseconds.
function cpuMs(pid) {
  let ns = 0;
  for (const t of fs.readdirSync(`/proc/${pid}/task`)) ns += Number(fs.readFileSync(`/proc/${pid}/task/${t}/schedstat`, 'utf8').split(' ')[0]);
  return ns / 1e6;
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
  let received = 0;
  const done = new Promise((resolve) => {
    lean.onMessage = (data) => {
      const text = data.toString('utf8');
      received += data.length;
      if ((tail + text).includes('MARK')) resolve([now(), received]);
      tail = text.slice(-8);
    };
  });
  const start = now();
  lean.ws.send(JSON.stringify({ type: 'input', data: "seq 1 2000000; echo MA''RK\r" }));
  const [end, bytes] = await done;
  lean.onMessage = null;
  await quietLean(lean);
  lean.ws.close();
  await lean.closed;
  return [(end - start) / 1000, bytes];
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
  const base = process.env.BASELINE_BIN ? await startServer({ env: { JWT_SECRET: secret }, binary: process.env.BASELINE_BIN }) : null;
  try {
    // Enough descriptors for the idle connections, for the server and for this process: the
    // soft limit raised to the hard one.
    for (const pid of [srv.child.pid, process.pid]) {
      const hard = fs.readFileSync(`/proc/${pid}/limits`, 'utf8').match(/^Max open files\s+\S+\s+(\S+)/m)[1];
      execFileSync('prlimit', ['--pid', String(pid), `--nofile=${hard}:`]);
    }
    const cookie = `corvane_session=${tokenFor(secret, user.name)}`;
    await fetch(`${srv.url}/sessions`, { method: 'POST', headers: { cookie }, body: '{"name":"bench"}' });

    const clients = {
      floor: { bulk: () => probe('floor', user.name, 'bench', 'bulk'), echo: () => probe('floor', user.name, 'bench', 'echo', keys) },
      ws: { bulk: () => probe('ws', srv.port, cookie, 'bench', 'bulk'), echo: () => probe('ws', srv.port, cookie, 'bench', 'echo', keys) },
    };
    if (withNode) clients.node = { bulk: () => wsBulk(srv, cookie, 'bench'), echo: () => wsEcho(srv, cookie, 'bench', keys) };
    if (withRelay) {
      const dir = fs.mkdtempSync(path.join(require('node:os').tmpdir(), 'pty-relay-'));
      execFileSync('cc', ['-O2', '-o', path.join(dir, 'pty_relay'), path.join(__dirname, 'pty_relay.c'), '-lutil']);
      clients.relay = { bulk: () => relayRun(dir, user, 'bench', 'bulk'), echo: () => relayRun(dir, user, 'bench', 'echo', keys) };
    }
    if (base) clients.baseline = { bulk: () => probe('ws', base.port, cookie, 'bench', 'bulk'), echo: () => probe('ws', base.port, cookie, 'bench', 'echo', keys) };
    const names = Object.keys(clients);
    const bulk = Object.fromEntries(names.map((n) => [n, []]));
    const bulkBytes = Object.fromEntries(names.map((n) => [n, []]));
    const echo = Object.fromEntries(names.map((n) => [n, { p50: [], p99: [] }]));
    const serverCpuMs = [], baselineCpuMs = [];
    // Each round takes the next ordering of the clients, so that no client always runs in the
    // same place (measured: the middle one of three came out up to 0.1 ms faster at echo).
    const permutations = (xs) => (xs.length <= 1 ? [xs] : xs.flatMap((x, i) => permutations([...xs.slice(0, i), ...xs.slice(i + 1)]).map((p) => [x, ...p])));
    const orders = permutations(names);
    for (let r = 0; r < rounds; r++) {
      const order = orders[r % orders.length];
      for (const which of order) {
        const cpu0 = cpuMs(srv.child.pid), cpu1 = base ? cpuMs(base.child.pid) : 0;
        const [seconds, bytes] = await clients[which].bulk();
        bulk[which].push(seconds);
        bulkBytes[which].push(bytes);
        if (which === 'ws') serverCpuMs.push(cpuMs(srv.child.pid) - cpu0);
        if (which === 'baseline') baselineCpuMs.push(cpuMs(base.child.pid) - cpu1);
      }
      for (const which of order) {
        const times = await clients[which].echo();
        echo[which].p50.push(quantile(times, 0.5));
        echo[which].p99.push(quantile(times, 0.99));
      }
      process.stderr.write(`round ${r + 1}/${rounds}: ` + names.map((n) => `${n} bulk ${bulk[n][r].toFixed(3)} s echo p50 ${echo[n].p50[r].toFixed(3)} ms`).join('; ') +
        `; server cpu ${serverCpuMs[r].toFixed(0)} ms\n`);
    }
    const idleResult = idleCount > 0 ? await idle(srv, cookie, idleCount) : null;

    const figures = Object.fromEntries(names.map((n) => [n, {
      bulkSeconds: median(bulk[n]), bulkBytes: median(bulkBytes[n]), echoP50Ms: median(echo[n].p50), echoP99Ms: median(echo[n].p99),
    }]));
    const result = { rounds, keys, figures, serverCpuMsPerBulk: median(serverCpuMs), idle: idleResult, raw: { bulk, bulkBytes, echo, serverCpuMs, baselineCpuMs } };
    const f = figures.floor;
    console.log(`medians of ${rounds} rounds     bulk (s) ratio   echo p50 (ms)    echo p99 (ms)     bulk bytes received`);
    for (const n of names) {
      const g = figures[n];
      const d = (a, b) => (n === 'floor' ? '' : `(+${(a - b).toFixed(3)})`).padEnd(9);
      console.log(`${n.padEnd(24)} ${g.bulkSeconds.toFixed(3).padStart(8)} ${(g.bulkSeconds / f.bulkSeconds).toFixed(3)}   ` +
        `${g.echoP50Ms.toFixed(3)} ${d(g.echoP50Ms, f.echoP50Ms)}  ${g.echoP99Ms.toFixed(3)} ${d(g.echoP99Ms, f.echoP99Ms)}  ${g.bulkBytes}`);
    }
    console.log(`server CPU per bulk run (median): ${result.serverCpuMsPerBulk.toFixed(0)} ms` +
      (base ? `, baseline ${median(baselineCpuMs).toFixed(0)} ms` : ''));
    if (idleResult) {
      console.log(`idle: ${idleResult.open}/${idleResult.count} open, key reached ${idleResult.reached}, server RSS ${idleResult.beforeKiB} -> ${idleResult.afterKiB} KiB, ` +
        `${idleResult.perConnectionKiB.toFixed(2)} KiB per connection (opened in ${idleResult.openSeconds.toFixed(1)} s)`);
    }
    fs.mkdirSync(path.join(root, 'bench', 'results'), { recursive: true });
    fs.writeFileSync(path.join(root, 'bench', 'results', 'terminal.json'), JSON.stringify(result, null, 2) + '\n');
  } finally {
    if (base) await base.stop();
    await srv.stop();
    fixture.cleanup();
  }
}

main().catch((e) => { console.error(e); process.exitCode = 1; });
