'use strict';
// Connection limits against the real server on loopback, this build beside a baseline build:
//   flood   20,000 idle attacker connections (each asks for /login once and stays silent), or as
//           many as this process may open, to a server whose descriptor limit is 1,000 below
//           that count; then `rounds` logins from another client,
//           each timed (no answer within 10 s counts as 10 s); the server's open descriptors and
//           whether it logged running out of them.
//   small   a 1000-byte /file on one kept-alive connection, 21 requests after a warm-up, timed.
// Usage (as root, after a build):
//   CORVANE_BIN=$PWD/build/corvane BASELINE_BIN=/work/main/build/corvane node bench/connection_limits_bench.js [rounds=5]
// Prints medians per build.
const fs = require('node:fs');
const http = require('node:http');
const { startServer, binary } = require('../tests/e2e/lib/server');
const { createUsers } = require('../tests/e2e/lib/users');
const { tokenFor, newSecret } = require('../tests/e2e/lib/tokens');
const { idleFlood, closeAll, raiseOwnFileLimit } = require('../tests/e2e/lib/idle_flood');

const rounds = Number(process.argv[2] || 5);
let limit = 20000;
const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
let attackers = 20000;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function timedLogin(srv, user) {
  const start = Date.now();
  try {
    const res = await fetch(`${srv.url}/login`, {
      method: 'POST', redirect: 'manual', signal: AbortSignal.timeout(10000),
      headers: { 'content-type': 'application/x-www-form-urlencoded' },
      body: `username=${user.name}&password=${encodeURIComponent(user.password)}`,
    });
    await res.arrayBuffer();
    return res.status === 302 ? Date.now() - start : 10000;
  } catch { return 10000; }
}

async function flood(exe, user, pamService) {
  const srv = await startServer({
    binary: 'prlimit', args: [`--nofile=${limit}:${limit}`, '--', exe], env: { JWT_SECRET: newSecret(), PAM_SERVICE: pamService },
  });
  try {
    const f = await idleFlood(srv.port, attackers);
    const fds = fs.readdirSync(`/proc/${srv.child.pid}/fd`).length;
    const logins = [];
    for (let i = 0; i < rounds; i++) logins.push(await timedLogin(srv, user));
    closeAll(f.sockets);
    return { answered: f.answered, stillOpen: f.sockets.size, serverFds: fds, loginMedianMs: median(logins), logins };
  } finally { await srv.stop(); }
}

async function small(exe, user, secret) {
  const srv = await startServer({ binary: exe, env: { JWT_SECRET: secret } });
  const file = `${user.home}/bench-small.json`;
  fs.writeFileSync(file, `"${'x'.repeat(998)}"`);
  fs.chownSync(file, user.uid, user.gid);
  const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
  const cookie = `corvane_session=${tokenFor(secret, user.name)}`;
  const times = [];
  try {
    for (let i = 0; i < 22; i++) {
      const start = process.hrtime.bigint();
      await new Promise((resolve, reject) => {
        http.get(`${srv.url}/file?path=${encodeURIComponent(file)}`, { agent, headers: { cookie } }, (res) => {
          res.resume();
          res.on('end', resolve);
        }).on('error', reject);
      });
      if (i > 0) times.push(Number(process.hrtime.bigint() - start) / 1e6);
    }
    return { medianMs: Number(median(times).toFixed(2)), bestMs: Number(Math.min(...times).toFixed(2)) };
  } finally { agent.destroy(); await srv.stop(); }
}

(async () => {
  // As in the test: the attackers this process can hold, the server's limit below that.
  attackers = Math.min(20000, raiseOwnFileLimit(25000) - 200);
  limit = Math.min(20000, attackers - 1000);
  console.log(`attackers ${attackers}, server descriptor limit ${limit}`);
  const fixture = createUsers(1);
  const user = fixture.users[0];
  const builds = { current: binary };
  if (process.env.BASELINE_BIN) builds.baseline = process.env.BASELINE_BIN;
  try {
    for (const [name, exe] of Object.entries(builds)) {
      const secret = newSecret();
      console.log(name, 'small file', JSON.stringify(await small(exe, user, secret)));
      console.log(name, 'idle flood', JSON.stringify(await flood(exe, user, fixture.pamService)));
      await sleep(1000);
    }
  } finally { fixture.cleanup(); }
})();
