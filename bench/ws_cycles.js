'use strict';
// Terminal connections opened and closed many times must leave nothing behind: the server's
// descriptors (/proc/PID/fd, by kind), its children and zombie children, and the user's tmux
// clients and processes all come back to what they were before the run.
// The cycles take four ends in turn, so each way a peer can leave is repeated:
//   close      output seen, then the close handshake
//   terminate  output seen, then the socket is dropped without a close frame
//   early      the close handshake right after the upgrade, before any output
//   abandon    the upgrade request sent on a raw socket that is dropped before the reply
// Loopback only; bounded by the cycle count and a time limit of 10 minutes.
// Usage (as root, after a build):
//   CORVANE_BIN=$PWD/build/corvane node bench/ws_cycles.js [cycles=1000] [parallel=4]
// Prints the figures before and after and exits 1 when any differs or a cycle failed.
const http = require('node:http');
const net = require('node:net');
const { execFileSync } = require('node:child_process');
const { startServer } = require('../tests/e2e/lib/server');
const { createUsers } = require('../tests/e2e/lib/users');
const { tokenFor, newSecret } = require('../tests/e2e/lib/tokens');
const { openTerminal, tmuxClientPids, procFdTargets, zombieChildren, childPids, sleep } = require('../tests/e2e/lib/terminal');

const cycles = Number(process.argv[2] || 1000);
const parallel = Number(process.argv[3] || 4);
const timeLimitMs = 10 * 60 * 1000;
const cycleLimitMs = 15000;
const kinds = ['close', 'terminate', 'early', 'abandon'];

function withTimeout(promise, ms, what) {
  let timer;
  return Promise.race([promise, new Promise((_, reject) => { timer = setTimeout(() => reject(new Error(`${what}: no end after ${ms} ms`)), ms); })])
    .finally(() => clearTimeout(timer));
}

async function cycle(srv, cookie, kind) {
  if (kind === 'abandon') {
    const s = net.connect(srv.port, '127.0.0.1');
    await new Promise((resolve, reject) => { s.on('connect', resolve); s.on('error', reject); });
    s.write(`GET /ws?session=main HTTP/1.1\r\nHost: 127.0.0.1:${srv.port}\r\nCookie: ${cookie}\r\nConnection: Upgrade\r\n` +
      'Upgrade: websocket\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n');
    await sleep(Math.floor(Math.random() * 20));
    s.destroy();
    return;
  }
  const term = await openTerminal(srv, cookie, { session: 'main' });
  if (kind === 'early') {
    term.ws.close(1000);
  } else {
    await term.waitFor(/./, cycleLimitMs);
    if (kind === 'close') term.ws.close(1000); else term.ws.terminate();
  }
  await term.closedPromise;
}

// What a run must leave as it found it.
function snapshot(srv, user) {
  const pid = srv.child.pid;
  const fdKinds = {};
  for (const target of Object.values(procFdTargets(pid))) {
    const kind = target.replace(/:\[\d+\]$/, '').replace(/^\/dev\/pts\/\d+$/, '/dev/pts/N');
    fdKinds[kind] = (fdKinds[kind] || 0) + 1;
  }
  let userProcesses = 0;
  try { userProcesses = execFileSync('pgrep', ['-c', '-u', String(user.uid)]).toString().trim() | 0; } catch { /* none */ }
  return {
    fds: Object.values(fdKinds).reduce((a, b) => a + b, 0),
    fdKinds,
    children: childPids(pid).length,
    zombies: zombieChildren(pid).length,
    tmuxClients: tmuxClientPids(user).length,
    userProcesses,
  };
}

const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);
const sortKeys = (s) => ({ ...s, fdKinds: Object.fromEntries(Object.entries(s.fdKinds).sort()) });

async function main() {
  const secret = newSecret();
  const fixture = createUsers(1);
  const user = fixture.users[0];
  const srv = await startServer({ env: { JWT_SECRET: secret } });
  let failed = false;
  try {
    const cookie = `corvane_session=${tokenFor(secret, user.name)}`;
    // On a connection of its own that ends with the reply: a kept-alive one would count.
    const made = await new Promise((resolve, reject) => {
      const req = http.request({ host: '127.0.0.1', port: srv.port, method: 'POST', path: '/sessions', agent: false, headers: { cookie, Connection: 'close' } },
        (res) => { res.resume(); res.on('end', () => resolve(res.statusCode)); });
      req.on('error', reject);
      req.end('{"name":"main"}');
    });
    if (made !== 200) throw new Error(`session create: ${made}`);
    // One cycle of each kind first: what is made once per process is not counted.
    for (const kind of kinds) await cycle(srv, cookie, kind);
    await sleep(2000);
    const before = sortKeys(snapshot(srv, user));
    console.log('before', JSON.stringify(before));

    const deadline = Date.now() + timeLimitMs;
    const errors = {};
    const perKind = Object.fromEntries(kinds.map((k) => [k, 0]));
    let next = 0;
    const t0 = Date.now();
    const worker = async () => {
      while (next < cycles && Date.now() < deadline) {
        const kind = kinds[next++ % kinds.length];
        try {
          await withTimeout(cycle(srv, cookie, kind), cycleLimitMs, kind);
          perKind[kind]++;
        } catch (e) {
          const key = `${kind}: ${e.message.split('\n')[0]}`;
          errors[key] = (errors[key] || 0) + 1;
        }
      }
    };
    await Promise.all(Array.from({ length: parallel }, worker));
    const seconds = (Date.now() - t0) / 1000;
    const done = Object.values(perKind).reduce((a, b) => a + b, 0);
    console.log(`${done}/${cycles} cycles in ${seconds.toFixed(1)} s (${JSON.stringify(perKind)}), ${parallel} at a time`);

    // The last tmux clients are killed and reaped as their connections end: give them time.
    let after;
    const settle = Date.now() + 15000;
    do {
      await sleep(250);
      after = sortKeys(snapshot(srv, user));
    } while (!same(before, after) && Date.now() < settle);
    console.log('after ', JSON.stringify(after));
    if (srv.exited) { console.log(`server exited: ${JSON.stringify(srv.exited)}`); failed = true; }
    if (!same(before, after)) {
      failed = true;
      console.log('NOT at baseline:');
      for (const k of Object.keys(before)) if (!same(before[k], after[k])) console.log(`  ${k}: ${JSON.stringify(before[k])} -> ${JSON.stringify(after[k])}`);
      console.log(`  server fds now: ${JSON.stringify(procFdTargets(srv.child.pid))}`);
    }
    if (Object.keys(errors).length) {
      failed = true;
      console.log('errors:');
      for (const [k, n] of Object.entries(errors)) console.log(`  ${n} x ${k}`);
    }
    if (done < cycles) { failed = true; console.log(`only ${done} of ${cycles} cycles within the time limit`); }
    console.log(failed ? 'FAIL' : 'OK: back at baseline');
  } finally {
    await srv.stop();
    fixture.cleanup();
  }
  if (failed) process.exitCode = 1;
}

main().catch((e) => { console.error(e); process.exitCode = 1; });
