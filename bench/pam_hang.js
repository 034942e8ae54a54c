'use strict';
// A PAM module that hangs must stall only the logins that pass through it. The test PAM service
// runs pam_exec with a sleep (30 s by default) for one account only; while 16 logins of that
// account hang in it (each from its own forwarded address, so that no lock-out refuses them),
// this bench measures for everybody else:
//   echo      keys typed into another user's open terminal, time to their echo (p99 < 50 ms)
//   page      GET /login on a new connection (p99 < 200 ms)
//   authed    GET / with another user's cookie: the gate looks the account up (p99 < 200 ms)
//   login     logins of a third account whose PAM path does not hang: each must succeed within
//             5 s, also when all the hung ones are queued; they need the account look-up and
//             PAM, so this is where a shared, exhausted pool of blocking workers shows.
// The same figures are taken for 10 s before the hang; a figure has stalled when its p99 is
// over its bound and also over twice its p99 before (a machine busy with other work raises both).
// Loopback only; ends after the measuring window (the hang time), and the server is killed with
// the hung logins still in it (their sleeps end by themselves).
// Usage (as root, after a build):
//   CORVANE_BIN=$PWD/build/corvane node bench/pam_hang.js [hung=16] [hangSeconds=30]
// Prints each figure and exits 1 when one misses its bound or anything failed.
const fs = require('node:fs');
const http = require('node:http');
const { startServer } = require('../tests/e2e/lib/server');
const { createUsers } = require('../tests/e2e/lib/users');
const { tokenFor, newSecret } = require('../tests/e2e/lib/tokens');
const { openTerminal, sleep } = require('../tests/e2e/lib/terminal');

const hungCount = Number(process.argv[2] || 16);
const hangSeconds = Number(process.argv[3] || 30);
const controlSeconds = 10;
const bounds = { echo: 50, page: 200, authed: 200 }; // p99, ms
const loginLimitMs = 5000;
const requestLimitMs = 15000;

const quantile = (xs, q) => { const s = Float64Array.from(xs).sort(); return s.length ? s[Math.min(s.length - 1, Math.floor(q * s.length))] : NaN; };
const now = () => Number(process.hrtime.bigint()) / 1e6;

// One request on a new connection: resolves with { status, location, ms }.
function timed(port, { method = 'GET', path, headers = {}, body, limitMs = requestLimitMs }) {
  return new Promise((resolve, reject) => {
    const start = now();
    const req = http.request({ host: '127.0.0.1', port, method, path, headers, agent: false }, (res) => {
      res.resume();
      res.on('end', () => resolve({ status: res.statusCode, location: res.headers.location, ms: now() - start }));
    });
    req.setTimeout(limitMs, () => req.destroy(new Error(`${method} ${path}: no reply within ${limitMs} ms`)));
    req.on('error', reject);
    req.end(body);
  });
}

function login(port, user, forwardedFor, limitMs) {
  const body = new URLSearchParams({ username: user.name, password: user.password }).toString();
  return timed(port, {
    method: 'POST', path: '/login', body, limitMs,
    headers: { 'Content-Type': 'application/x-www-form-urlencoded', 'X-Forwarded-For': forwardedFor },
  });
}

async function main() {
  const secret = newSecret();
  const fixture = createUsers(3);
  const [hanging, typist, other] = fixture.users;
  fs.writeFileSync(`/etc/pam.d/${fixture.pamService}`, [
    `auth [success=ignore default=1] pam_succeed_if.so quiet user = ${hanging.name}`,
    `auth optional pam_exec.so quiet /bin/sleep ${hangSeconds}`,
    'auth required pam_unix.so nodelay',
    'account required pam_unix.so',
  ].join('\n') + '\n');
  const srv = await startServer({ env: { JWT_SECRET: secret, PAM_SERVICE: fixture.pamService } });
  let failed = false;
  try {
    const cookie = `corvane_session=${tokenFor(secret, typist.name)}`;
    const made = await fetch(`${srv.url}/sessions`, { method: 'POST', headers: { cookie }, body: '{"name":"main"}' });
    if (!made.ok) throw new Error(`session create: ${made.status}`);
    const term = await openTerminal(srv, cookie, { session: 'main' });
    await term.run('echo ready-$((1+1))', /ready-2/, 10000);
    // The other account's PAM path works (and is warm) before anything hangs.
    const first = await login(srv.port, other, '192.0.2.1', loginLimitMs);
    if (first.location !== '/') throw new Error(`login of ${other.name} before the hang: ${first.status} ${first.location}`);

    // Everybody else's figures over a window: keys into the open terminal, the login page,
    // the terminal page behind the gate (an account look-up, no tmux), and whole logins of the
    // other account.
    const measure = async (ms) => {
      const end = now() + ms;
      const m = { echo: [], page: [], authed: [], login: [], failures: {} };
      const failure = (what) => { m.failures[what] = (m.failures[what] || 0) + 1; };
      const poll = async (figure, path, headers) => {
        while (now() < end) {
          try {
            const r = await timed(srv.port, { path, headers });
            if (r.status === 200) m[figure].push(r.ms); else failure(`${figure}: status ${r.status}`);
          } catch (e) { failure(`${figure}: ${e.message}`); }
          await sleep(100);
        }
      };
      const typing = async () => {
        for (let i = 0; now() < end; i++) {
          const from = term.text.length;
          const sent = now();
          term.type(i % 2 === 0 ? 'a' : '\x7f');
          try {
            await term.waitFor(/[^]/, 5000, from);
            m.echo.push(now() - sent);
          } catch { failure('echo: none within 5 s'); }
          await sleep(100);
        }
      };
      const logins = async () => {
        for (let i = 0; now() < end; i++) {
          try {
            const r = await login(srv.port, other, `192.0.2.${(i % 200) + 2}`, requestLimitMs);
            m.login.push(r.ms);
            if (r.location !== '/') failure(`login: ${r.status} ${r.location}`);
            else if (r.ms >= loginLimitMs) failure(`login: took ${(r.ms / 1000).toFixed(1)} s`);
          } catch (e) { failure(`login: ${e.message}`); }
          await sleep(1000);
        }
      };
      await Promise.all([typing(), poll('page', '/login', {}), poll('authed', '/', { cookie }), logins()]);
      return m;
    };

    const control = await measure(controlSeconds * 1000);
    const hungStart = now();
    const hung = Array.from({ length: hungCount }, (_, i) => login(srv.port, hanging, `198.51.100.${i + 1}`, (3 * hangSeconds + 30) * 1000)
      .then((r) => ({ ...r, ms: now() - hungStart }), (e) => ({ error: e.message })));
    await sleep(1000);
    const during = await measure(hangSeconds * 1000 - 2000);
    const windowSeconds = (now() - hungStart) / 1000;

    // The hung logins still in the server are not waited for; those that ended are shown.
    const ended = await Promise.all(hung.map((p) => Promise.race([p, sleep(0).then(() => null)])));
    const endedTimes = ended.filter((r) => r && !r.error).map((r) => (r.ms / 1000).toFixed(1));
    const p99 = (xs) => quantile(xs, 0.99);
    const stats = (xs) => `n=${String(xs.length).padStart(3)} p50 ${quantile(xs, 0.5).toFixed(1).padStart(6)} ms p99 ${p99(xs).toFixed(1).padStart(6)} ms max ${Math.max(...xs).toFixed(1).padStart(6)} ms`;
    console.log(`${hungCount} logins hanging in PAM for ${hangSeconds} s each; ${controlSeconds} s measured before them, ${windowSeconds.toFixed(0)} s from their start`);
    let stalled = false;
    for (const [figure, bound] of Object.entries(bounds)) {
      // A stall is a p99 over its bound that is also well above the same figure without the
      // hang: a machine busy with other work raises both.
      const stall = !(p99(during[figure]) < Math.max(bound, 2 * p99(control[figure])));
      stalled ||= stall;
      console.log(`${figure.padEnd(6)} before: ${stats(control[figure])} | during: ${stats(during[figure])}${stall ? '  STALLED' : ''}`);
    }
    console.log(`login  before: ${stats(control.login)} | during: ${stats(during.login)} (another account; bound ${loginLimitMs} ms each)`);
    console.log(`hung logins ended within the window: ${endedTimes.length}${endedTimes.length ? ` (${endedTimes.join(', ')} s after their start)` : ''}`);
    if (srv.exited) during.failures[`server exited ${JSON.stringify(srv.exited)}`] = 1;
    const show = (f) => (Object.keys(f).length ? JSON.stringify(f) : 'none');
    console.log(`failures before: ${show(control.failures)}; during: ${show(during.failures)}`);
    failed = stalled || Object.keys(control.failures).length > 0 || Object.keys(during.failures).length > 0 || during.login.length === 0;
    console.log(failed ? 'FAIL' : 'OK');
    term.ws.terminate();
  } finally {
    await srv.stop();
    fixture.cleanup();
  }
  if (failed) process.exitCode = 1;
}

main().catch((e) => { console.error(e); process.exitCode = 1; });
