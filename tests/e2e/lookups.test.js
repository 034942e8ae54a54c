'use strict';
// Account look-ups never hold up the server: one user's look-up that takes seconds (a slow name
// service, stood in for by a preloaded shim) leaves another user's terminal as quick as ever,
// and logins stuck in a hanging PAM module leave the look-ups of logged-in users alone.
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

test('logins hanging in PAM do not hold up the look-ups of logged-in users', async (t) => {
  const hangSeconds = 20;
  const fixture = createUsers(1, { pamStack: [`auth required pam_exec.so /bin/sleep ${hangSeconds}`, 'account required pam_unix.so'] });
  const [user] = fixture.users;
  const secret = newSecret();
  const srv = await startServer({ env: { JWT_SECRET: secret, PAM_SERVICE: fixture.pamService } });
  const hung = () => execFileSync('ps', ['-o', 'pid=,comm=', '--ppid', String(srv.child.pid)]).toString()
    .split('\n').filter((l) => / sleep$/.test(l)).map((l) => Number(l.trim().split(/\s+/)[0]));
  t.after(async () => {
    const sleepers = hung();
    await srv.stop();
    for (const pid of sleepers) { try { process.kill(pid, 'SIGKILL'); } catch { /* gone */ } }
    fixture.cleanup();
  });

  // More logins than PAM has threads, each from an address of its own (loopback may name one).
  const logins = [];
  const controller = new AbortController();
  for (let i = 0; i < 12; i++) {
    logins.push(fetch(`${srv.url}/login`, {
      method: 'POST', redirect: 'manual', signal: controller.signal,
      headers: { 'content-type': 'application/x-www-form-urlencoded', 'x-forwarded-for': `10.9.0.${i + 1}` },
      body: `username=${user.name}&password=${encodeURIComponent(user.password)}`,
    }).catch(() => null));
  }
  await eventually(() => hung().length >= 8, 5000, 'every PAM thread to hang');

  const cookie = `corvane_session=${tokenFor(secret, user.name)}`;
  const started = Date.now();
  const res = await fetch(`${srv.url}/`, { headers: { cookie }, redirect: 'manual' });
  const ms = Date.now() - started;
  assert.equal(res.status, 200, 'the gate let the user in');
  assert.ok(ms < 2000, `the gated request took ${ms} ms while PAM hung`);
  controller.abort();
  await Promise.all(logins);
});
