'use strict';
// What a client can make the server hold: idle kept-alive connections and stalled bodies end in
// time, terminals do not; an idle flood up to the descriptor limit leaves the server reachable;
// small replies leave at once on a kept-alive connection.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const net = require('node:net');
const { startServer, binary } = require('./lib/server');
const { createUsers } = require('./lib/users');
const { tokenFor, newSecret } = require('./lib/tokens');
const { openRawTerminal, tmuxAs, sleep, eventually } = require('./lib/terminal');
const { idleFlood, closeAll, raiseOwnFileLimit } = require('./lib/idle_flood');

// Resolves with the milliseconds from now until the server closes the socket (Infinity when it
// has not after 8 s).
function closedAfter(socket) {
  const start = Date.now();
  return new Promise((resolve) => {
    const timer = setTimeout(() => { socket.destroy(); resolve(Infinity); }, 8000);
    socket.on('close', () => { clearTimeout(timer); resolve(Date.now() - start); });
  });
}

test('connection limits', async (t) => {
  const secret = newSecret();
  const fixture = createUsers(1);
  const user = fixture.users[0];
  const srv = await startServer({
    env: { JWT_SECRET: secret, PAM_SERVICE: fixture.pamService, HTTP_IDLE_TIMEOUT: '2', HTTP_BODY_TIMEOUT: '2' },
  });
  t.after(async () => { await srv.stop(); fixture.cleanup(); });
  const cookie = `corvane_session=${tokenFor(secret, user.name)}`;

  await t.test('an idle kept-alive connection ends after the idle time; a terminal stays open', async () => {
    tmuxAs(user, ['new-session', '-d', '-s', 'main']);
    const term = await openRawTerminal(srv, cookie);
    const idle = net.connect(srv.port, '127.0.0.1');
    idle.on('error', () => {});
    let reply = '';
    idle.on('data', (d) => { reply += d.toString('latin1'); });
    const closed = closedAfter(idle);
    idle.write('GET /login HTTP/1.1\r\nHost: x\r\n\r\n');
    const ms = await closed;
    assert.match(reply, /^HTTP\/1\.1 200 /);
    assert.ok(ms >= 1900 && ms < 4000, `closed after ${ms} ms`);
    await sleep(500);
    assert.equal(term.ended, false, 'the terminal outlives the idle time');
    term.sendFrame(1, Buffer.from(JSON.stringify({ type: 'input', data: 'echo still$((6*7))\r' })));
    await eventually(() => term.received.toString('utf8').includes('still42'), 5000);
    term.socket.destroy();
  });

  await t.test('a login body that stops halfway ends its connection after the body time', async () => {
    const s = net.connect(srv.port, '127.0.0.1');
    s.on('error', () => {});
    let reply = '';
    s.on('data', (d) => { reply += d.toString('latin1'); });
    const closed = closedAfter(s);
    s.write('POST /login HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n'
      + `Content-Length: 100\r\n\r\nusername=${user.name}&pass`);
    const ms = await closed;
    assert.equal(reply, '', 'no reply to half a body');
    assert.ok(ms >= 1900 && ms < 4000, `closed after ${ms} ms`);
  });

  await t.test('a 1000-byte /file on a kept-alive connection answers in under 20 ms', async () => {
    const file = `${user.home}/small.json`;
    fs.writeFileSync(file, `"${'x'.repeat(998)}"`);
    fs.chownSync(file, user.uid, user.gid);
    const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
    t.after(() => agent.destroy());
    const times = [];
    const sockets = new Set();
    for (let i = 0; i < 8; i++) {
      const start = process.hrtime.bigint();
      const body = await new Promise((resolve, reject) => {
        const req = http.get(`${srv.url}/file?path=${encodeURIComponent(file)}`, { agent, headers: { cookie } }, (res) => {
          sockets.add(res.socket);
          let got = 0;
          res.on('data', (d) => { got += d.length; });
          res.on('end', () => resolve(got));
        });
        req.on('error', reject);
      });
      assert.equal(body, 1000);
      times.push(Number(process.hrtime.bigint() - start) / 1e6);
    }
    assert.equal(sockets.size, 1, 'one kept-alive connection');
    // The first request also makes the connection; the best of the rest, as the machine is shared.
    const best = Math.min(...times.slice(1));
    assert.ok(best < 20, `best ${best.toFixed(1)} ms of ${times.map((x) => x.toFixed(1)).join(', ')}`);
  });
});

// 20,000 attackers where this process may hold that many sockets, else as many as it may. The
// server's hard descriptor limit is set below that count, so that the flood reaches it.
test('20,000 idle connections: a login from another client answers within 1 s', async (t) => {
  const own = raiseOwnFileLimit(25000);
  const attackers = Math.min(20000, own - 200);
  const limit = Math.min(20000, attackers - 1000);
  const fixture = createUsers(1);
  const user = fixture.users[0];
  const srv = await startServer({
    binary: 'prlimit', args: [`--nofile=${limit}:${limit}`, '--', binary],
    env: { JWT_SECRET: newSecret(), PAM_SERVICE: fixture.pamService },
  });
  let flood = { sockets: new Set() };
  t.after(async () => { closeAll(flood.sockets); await srv.stop(); fixture.cleanup(); });

  flood = await idleFlood(srv.port, attackers);
  assert.ok(flood.answered > attackers * 0.9, `answered ${flood.answered}, failed ${flood.failed}`);
  assert.ok(flood.sockets.size > limit / 2, `${flood.sockets.size} still open`);

  // The best of three logins, as the machine is shared.
  const times = [];
  for (let i = 0; i < 3; i++) {
    const start = Date.now();
    const res = await fetch(`${srv.url}/login`, {
      method: 'POST', redirect: 'manual', signal: AbortSignal.timeout(5000),
      headers: { 'content-type': 'application/x-www-form-urlencoded' },
      body: `username=${user.name}&password=${encodeURIComponent(user.password)}`,
    });
    times.push(Date.now() - start);
    assert.equal(res.status, 302);
    assert.equal(res.headers.get('location'), '/');
  }
  assert.ok(Math.min(...times) < 1000, `logins took ${times.join(', ')} ms`);

  const open = fs.readdirSync(`/proc/${srv.child.pid}/fd`).length;
  assert.ok(open < limit - 64, `${open} descriptors open`);
  assert.doesNotMatch(srv.log, /accept tcp/, 'never out of descriptors');
  assert.equal(srv.log.match(/open connections near the descriptor limit/g)?.length, 1, srv.log);
});
