'use strict';
// Account look-ups never hold up the server: one user's look-up that takes seconds (a slow name
// service, stood in for by a preloaded shim) leaves another user's terminal as quick as ever,
// and logins stuck in a hanging PAM module leave the look-ups of logged-in users and other
// accounts' logins alone.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { startServer } = require('./lib/server');
const { createUsers } = require('./lib/users');
const { tokenFor, newSecret } = require('./lib/tokens');
const { openTerminal, eventually } = require('./lib/terminal');

const slowMs = 3000;

test('a slow account look-up does not delay another connection', async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-shim-'));
  const shim = path.join(dir, 'slow_lookup.so');
  execFileSync('cc', ['-shared', '-fPIC', '-O2', '-o', shim, path.join(__dirname, 'fixtures', 'slow_lookup.c'), '-ldl']);
  const fixture = createUsers(2);
  const [slow, quick] = fixture.users;
  const secret = newSecret();
  const srv = await startServer({
    env: { JWT_SECRET: secret, LD_PRELOAD: shim, CORVANE_TEST_SLOW_USER: slow.name, CORVANE_TEST_SLOW_MS: String(slowMs) },
  });
  t.after(async () => {
    await srv.stop();
    fixture.cleanup();
    fs.rmSync(dir, { recursive: true, force: true });
  });

  const quickCookie = `corvane_session=${tokenFor(secret, quick.name)}`;
  const slowCookie = `corvane_session=${tokenFor(secret, slow.name)}`;
  assert.deepEqual(await (await fetch(`${srv.url}/sessions`, { headers: { cookie: quickCookie } })).json(), ['main']);
  const term = await openTerminal(srv, quickCookie);
  t.after(() => term.ws.terminate());
  await term.run('echo ready-$((1+1))', /ready-2/);

  // The slow user's request waits in its look-up while the quick user types.
  const slowStart = Date.now();
  const slowReply = fetch(`${srv.url}/sessions`, { headers: { cookie: slowCookie } });
  await srv.waitForLog(/test shim: slow look-up begins/);
  const typed = Date.now();
  await term.run('echo echoed-$((6*7))', /echoed-42/, slowMs * 2);
  const echoMs = Date.now() - typed;
  assert.ok(echoMs < 1000, `the echo took ${echoMs} ms while a look-up of ${slowMs} ms was under way`);

  // The slow look-up itself still ends well.
  const reply = await slowReply;
  assert.equal(reply.status, 200);
  assert.deepEqual(await reply.json(), ['main']);
  assert.ok(Date.now() - slowStart >= slowMs, 'the shim slowed the look-up down');
});

test('logins hanging in PAM hold up neither the look-ups of logged-in users nor other logins', async (t) => {
  const hangSeconds = 20;
  // The module hangs for the first account only, as a name service that times out on one name.
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-pam-hang-'));
  const script = path.join(dir, 'hang.sh');
  const fixture = createUsers(2, { pamStack: [`auth optional pam_exec.so ${script}`, 'auth required pam_unix.so', 'account required pam_unix.so'] });
  const [user, other] = fixture.users;
  fs.writeFileSync(script, `#!/bin/sh\n[ "$PAM_USER" = "${user.name}" ] && exec /bin/sleep ${hangSeconds}\nexit 0\n`, { mode: 0o755 });
  const secret = newSecret();
  const srv = await startServer({ env: { JWT_SECRET: secret, PAM_SERVICE: fixture.pamService } });
  const hung = () => execFileSync('ps', ['-o', 'pid=,comm=', '--ppid', String(srv.child.pid)]).toString()
    .split('\n').filter((l) => / sleep$/.test(l)).map((l) => Number(l.trim().split(/\s+/)[0]));
  t.after(async () => {
    const sleepers = hung();
    await srv.stop();
    for (const pid of sleepers) { try { process.kill(pid, 'SIGKILL'); } catch { /* gone */ } }
    fixture.cleanup();
    fs.rmSync(dir, { recursive: true, force: true });
  });
  const login = (who, address, signal) => fetch(`${srv.url}/login`, {
    method: 'POST', redirect: 'manual', signal,
    headers: { 'content-type': 'application/x-www-form-urlencoded', 'x-forwarded-for': address },
    body: `username=${who.name}&password=${encodeURIComponent(who.password)}`,
  });

  // More hung logins than a small pool would have threads, each from an address of its own.
  const logins = [];
  const controller = new AbortController();
  for (let i = 0; i < 12; i++) logins.push(login(user, `10.9.0.${i + 1}`, controller.signal).catch(() => null));
  await eventually(() => hung().length >= 12, 5000, 'every login to hang in PAM');

  const cookie = `corvane_session=${tokenFor(secret, user.name)}`;
  let started = Date.now();
  const res = await fetch(`${srv.url}/`, { headers: { cookie }, redirect: 'manual' });
  let ms = Date.now() - started;
  assert.equal(res.status, 200, 'the gate let the user in');
  assert.ok(ms < 2000, `the gated request took ${ms} ms while PAM hung`);

  started = Date.now();
  const otherLogin = await login(other, '10.9.1.1');
  ms = Date.now() - started;
  assert.equal(otherLogin.status, 302);
  assert.equal(otherLogin.headers.get('location'), '/', 'the other account logged in');
  assert.ok(ms < 5000, `the other account's login took ${ms} ms while PAM hung`);
  controller.abort();
  await Promise.all(logins);
});
