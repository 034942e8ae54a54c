'use strict';
// Thousands of connections that never finish their request header must not slow anyone else:
// while they are held, another client's requests (each on a new connection: the login page
// and a static file in turn) are timed, and their p99 must stay under 200 ms.
// The held connections come in three kinds, in turn: a request line and half a header and then
// silence; the same, then one more byte every second; a connection that sends nothing. The
// server ends each after its header deadline (10 s); each one it ends is opened again at once,
// so the count stays up for the whole hold. How long the server let each one live is printed:
// none may outlive the deadline by much.
// Loopback only; bounded by the hold time. The descriptor limit of this process is raised to
// its hard limit (it needs one per held connection).
// Usage (as root, after a build):
//   CORVANE_BIN=$PWD/build/corvane node bench/slow_headers.js [held=2000] [seconds=30]
// Prints the held count, the lifetimes the server gave them and the other client's p50/p99/max,
// and exits 1 when p99 is 200 ms or more, a request failed, or the server's descriptors do not
// come back to their count before the run.
const fs = require('node:fs');
const http = require('node:http');
const net = require('node:net');
const { execFileSync } = require('node:child_process');
const { startServer } = require('../tests/e2e/lib/server');
const { sleep } = require('../tests/e2e/lib/terminal');

const held = Number(process.argv[2] || 2000);
const seconds = Number(process.argv[3] || 30);
const p99LimitMs = 200;
const requestLimitMs = 5000;

const quantile = (xs, q) => { const s = Float64Array.from(xs).sort(); return s.length ? s[Math.min(s.length - 1, Math.floor(q * s.length))] : NaN; };
const now = () => Number(process.hrtime.bigint()) / 1e6;
const fdCount = (pid) => fs.readdirSync(`/proc/${pid}/fd`).length;

function timedGet(port, path) {
  return new Promise((resolve, reject) => {
    const start = now();
    const req = http.request({ host: '127.0.0.1', port, path, agent: false, headers: { Connection: 'close' } }, (res) => {
      res.resume();
      res.on('end', () => (res.statusCode === 200 ? resolve(now() - start) : reject(new Error(`${path}: status ${res.statusCode}`))));
    });
    req.setTimeout(requestLimitMs, () => req.destroy(new Error(`${path}: no reply within ${requestLimitMs} ms`)));
    req.on('error', reject);
    req.end();
  });
}

async function main() {
  execFileSync('prlimit', ['--pid', String(process.pid), `--nofile=${fs.readFileSync('/proc/self/limits', 'utf8').match(/^Max open files\s+\S+\s+(\S+)/m)[1]}:`]);
  const srv = await startServer();
  let failed = false;
  const sockets = new Set();
  try {
    const pid = srv.child.pid;
    await timedGet(srv.port, '/login');
    await sleep(200);
    const fdsBefore = fdCount(pid);
    let holding = true;
    let connected = 0;
    let opened = 0;
    const lifetimes = [];
    const openErrors = {};
    const holdStart = now();

    const openSlow = (kind) => {
      const s = net.connect(srv.port, '127.0.0.1');
      sockets.add(s);
      opened++;
      let born = 0;
      let drip = null;
      s.on('connect', () => {
        born = now();
        connected++;
        if (kind !== 2) s.write('GET /login HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: slow\r\nX-Half: ');
        if (kind === 1) drip = setInterval(() => s.write('a'), 1000);
      });
      s.on('data', () => {});
      s.on('error', (e) => { if (!born) openErrors[e.code || e.message] = (openErrors[e.code || e.message] || 0) + 1; });
      s.on('close', () => {
        clearInterval(drip);
        sockets.delete(s);
        if (born) {
          connected--;
          if (holding) lifetimes.push(now() - born);
        }
        if (holding) setImmediate(() => { if (holding) openSlow(kind); });
      });
    };
    for (let i = 0; i < held; i += 200) {
      for (let j = i; j < Math.min(held, i + 200); j++) openSlow(j % 3);
      await sleep(50);
    }
    const filled = Date.now();
    while (connected < held && Date.now() - filled < 10000) await sleep(20);
    console.log(`${connected} of ${held} held after ${((now() - holdStart) / 1000).toFixed(1)} s; server descriptors ${fdsBefore} -> ${fdCount(pid)}`);

    const times = [];
    const errors = {};
    let minHeld = connected;
    const end = now() + seconds * 1000;
    const watch = setInterval(() => { minHeld = Math.min(minHeld, connected); }, 100);
    for (let i = 0; now() < end; i++) {
      try {
        times.push(await timedGet(srv.port, i % 2 ? '/favicon.svg' : '/login'));
      } catch (e) {
        errors[e.message] = (errors[e.message] || 0) + 1;
      }
      await sleep(10);
    }
    clearInterval(watch);
    holding = false;
    const maxFds = fdCount(pid);
    for (const s of [...sockets]) s.destroy();

    // The server notices the closes and lets the descriptors go.
    const settle = Date.now();
    while (fdCount(pid) !== fdsBefore && Date.now() - settle < 15000) await sleep(100);
    const fdsAfter = fdCount(pid);

    const p50 = quantile(times, 0.5), p99 = quantile(times, 0.99);
    console.log(`held ${held} (never fewer than ${minHeld} while timing), ${opened} opened in all, ${lifetimes.length} ended by the server; ` +
      `their lifetimes p50 ${(quantile(lifetimes, 0.5) / 1000).toFixed(2)} s, min ${(Math.min(...lifetimes) / 1000).toFixed(2)} s, max ${(Math.max(...lifetimes) / 1000).toFixed(2)} s`);
    if (Object.keys(openErrors).length) console.log(`held connections that failed to open: ${JSON.stringify(openErrors)}`);
    console.log(`other client: ${times.length} requests, p50 ${p50.toFixed(2)} ms, p99 ${p99.toFixed(2)} ms, max ${Math.max(...times).toFixed(2)} ms; errors: ${Object.keys(errors).length ? JSON.stringify(errors) : 'none'}`);
    console.log(`server descriptors: ${fdsBefore} before, ${maxFds} while held, ${fdsAfter} after`);
    if (srv.exited) console.log(`server exited: ${JSON.stringify(srv.exited)}`);
    failed = !(p99 < p99LimitMs) || Object.keys(errors).length > 0 || fdsAfter !== fdsBefore || !!srv.exited;
    console.log(failed ? `FAIL (p99 must stay under ${p99LimitMs} ms, with no error, and the descriptors come back)` : 'OK');
  } finally {
    for (const s of sockets) s.destroy();
    await srv.stop();
  }
  if (failed) process.exitCode = 1;
}

main().catch((e) => { console.error(e); process.exitCode = 1; });
