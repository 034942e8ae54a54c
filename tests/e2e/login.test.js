'use strict';
// The login flow against the real executable and real PAM: throw-away accounts, a PAM service
// of the test's own, the failed-login lock, the client address key and the session token.
const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const http = require('node:http');
const net = require('node:net');
const os = require('node:os');
const { execFileSync } = require('node:child_process');
const { startServer, freePort, rawRequest } = require('./lib/server');
const { createUsers } = require('./lib/users');
const { signToken, tokenFor, newSecret } = require('./lib/tokens');

// pam_unix without its pause after a wrong password, so that runs of failures stay quick.
const fastStack = ['auth required pam_unix.so nodelay', 'account required pam_unix.so'];

// One HTTP exchange. opts: method, path, headers, body, host (default the server's),
// localAddress. Resolves with { status, headers, body }.
function request(srv, opts = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request({
      host: opts.host || srv.host,
      port: srv.port,
      method: opts.method || 'GET',
      path: opts.path || '/',
      headers: opts.headers || {},
      localAddress: opts.localAddress,
      agent: false,
    }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks).toString('utf8') }));
    });
    req.on('error', reject);
    if (opts.body !== undefined) req.end(opts.body); else req.end();
  });
}

// A request whose body the server refuses before reading it. It asks for 100-continue, as curl
// does for large bodies, and sends the body only if the server asks for it: a client that
// pushes the body at a server that has already answered and closed may lose the answer.
function oversizedPost(srv, headers, body) {
  return new Promise((resolve, reject) => {
    const s = net.connect(srv.port, srv.host);
    let data = '';
    s.on('data', (d) => {
      data += d.toString('latin1');
      if (/^HTTP\/1\.1 100 [^]*\r\n\r\n$/.test(data)) { data = ''; s.write(body); }
    });
    s.on('error', () => {});
    s.on('close', () => {
      const m = /^HTTP\/1\.1 (\d+)[^]*?\r\n\r\n([^]*)$/.exec(data);
      if (!m) { reject(new Error(`no reply: ${JSON.stringify(data.slice(0, 200))}`)); return; }
      resolve({ status: Number(m[1]), body: m[2] });
    });
    const head = Object.entries(headers).map(([k, v]) => `${k}: ${v}\r\n`).join('');
    s.write(`POST /login HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nConnection: close\r\n${head}` +
      `Content-Length: ${Buffer.byteLength(body)}\r\n\r\n`);
  });
}

const form = (fields) => new URLSearchParams(fields).toString();

// POST /login with a urlencoded body. extra: headers to add (X-Forwarded-For, ...), and request
// options (path, host, localAddress).
function login(srv, username, password, extra = {}) {
  const { headers, ...rest } = extra;
  return request(srv, {
    method: 'POST',
    path: '/login',
    headers: { 'content-type': 'application/x-www-form-urlencoded', ...headers },
    body: form({ username, password }),
    ...rest,
  });
}

// A client address of its own for each case: the server trusts X-Forwarded-For from loopback.
let nextAddress = 1;
const freshAddress = () => `198.51.100.${nextAddress++}`;
const from = (address) => ({ headers: { 'x-forwarded-for': address } });

function assertRedirect(res, location, what) {
  assert.equal(res.status, 302, `${what}: status`);
  assert.equal(res.headers.location, location, `${what}: location`);
}

function decodeClaims(token) {
  return JSON.parse(Buffer.from(token.split('.')[1], 'base64url').toString('utf8'));
}

test('login, logout and the failed-login lock', async (t) => {
  const secret = newSecret();
  const fixture = createUsers(3, { pamStack: fastStack });
  const [user, expired, mustChange] = fixture.users;
  t.after(() => fixture.cleanup());
  execFileSync('chage', ['-E', '0', expired.name]);
  execFileSync('chage', ['-d', '0', mustChange.name]);
  const srv = await startServer({ env: { JWT_SECRET: secret, PAM_SERVICE: fixture.pamService } });
  t.after(() => srv.stop());
  const wrongPasswords = [];
  const wrong = () => {
    const pw = `wrong-${crypto.randomBytes(4).toString('hex')}`;
    wrongPasswords.push(pw);
    return pw;
  };

  await t.test('the right password sets the session cookie and sends the browser to "/"', async () => {
    const before = srv.log;
    const res = await login(srv, user.name, user.password, from(freshAddress()));
    assertRedirect(res, '/', 'login');
    const cookies = res.headers['set-cookie'];
    assert.equal(cookies.length, 1);
    const m = /^corvane_session=([A-Za-z0-9_-]+\.[A-Za-z0-9_-]+\.[A-Za-z0-9_-]{43}); Path=\/; Max-Age=2592000; HttpOnly; SameSite=Lax$/.exec(cookies[0]);
    assert.ok(m, cookies[0]);
    const token = m[1];
    const [h, c, s] = token.split('.');
    assert.equal(h, 'eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9');
    assert.equal(s, crypto.createHmac('sha256', Buffer.from(secret, 'hex')).update(`${h}.${c}`).digest('base64url'));
    const claims = decodeClaims(token);
    assert.deepEqual(Object.keys(claims), ['sub', 'exp', 'iat']);
    assert.equal(claims.sub, user.name);
    assert.equal(claims.exp - claims.iat, 2592000);
    assert.ok(Math.abs(claims.iat - Date.now() / 1000) < 60);

    const page = await request(srv, { path: '/', headers: { cookie: `corvane_session=${token}` } });
    assert.equal(page.status, 200);
    // A logged-in visitor of the login page goes straight to "/".
    assertRedirect(await request(srv, { path: '/login', headers: { cookie: `corvane_session=${token}` } }), '/', 'GET /login');
    assert.equal(srv.log, before, 'a successful login logs nothing');
  });

  await t.test('refusals: wrong password, expired account, password that must be changed', async () => {
    const cases = [
      [user.name, wrong(), `pam auth failed for "${user.name}": Authentication failure`],
      [expired.name, expired.password, `pam account check failed for "${expired.name}": `],
      [mustChange.name, mustChange.password, `pam account check failed for "${mustChange.name}": `],
      // libpam reads C strings: the right password followed by a NUL and more is not the password.
      [user.name, `${user.password}\0junk`, `pam auth failed for "${user.name}": name or password holds a NUL byte`],
    ];
    for (const [name, password, line] of cases) {
      const res = await login(srv, name, password, from(freshAddress()));
      assertRedirect(res, '/login?error=1', name);
      assert.equal(res.headers['set-cookie'], undefined, name);
      await srv.waitForLog(new RegExp(line.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')));
    }
  });

  await t.test('names refused before PAM: empty, 129 bytes, leading space, unknown', async () => {
    const long = 'a'.repeat(129);
    for (const name of ['', long, ` ${user.name}`, 'no-such-user-cvt']) {
      const res = await login(srv, name, user.password, from(freshAddress()));
      assertRedirect(res, '/login?error=1', JSON.stringify(name));
    }
    assert.doesNotMatch(srv.log, /pam auth failed for "(|a{129}| cvt\w+|no-such-user-cvt)"/);
  });

  await t.test('five failures lock the address; the lock answers every attempt with its wait', async () => {
    const address = freshAddress();
    for (let i = 1; i <= 5; i++) assertRedirect(await login(srv, user.name, wrong(), from(address)), '/login?error=1', `failure ${i}`);
    const locked = await login(srv, user.name, user.password, from(address));
    assert.equal(locked.status, 302);
    const m = /^\/login\?error=2&wait=(\d+)$/.exec(locked.headers.location);
    assert.ok(m, locked.headers.location);
    const wait = Number(m[1]);
    assert.ok(wait >= 895 && wait <= 899, `wait=${wait}`);
    assert.equal(locked.headers['set-cookie'], undefined);
    // Other addresses are not affected.
    assertRedirect(await login(srv, user.name, user.password, from(freshAddress())), '/', 'another address');
  });

  await t.test('a success clears the count', async () => {
    const address = freshAddress();
    for (let i = 0; i < 4; i++) await login(srv, user.name, wrong(), from(address));
    assertRedirect(await login(srv, user.name, user.password, from(address)), '/', 'success');
    for (let i = 0; i < 4; i++) assertRedirect(await login(srv, user.name, wrong(), from(address)), '/login?error=1', 'again');
    assertRedirect(await login(srv, user.name, user.password, from(address)), '/', 'not locked');
  });

  await t.test('unparseable forms answer 400 and are not counted', async () => {
    const address = freshAddress();
    for (let i = 0; i < 4; i++) await login(srv, user.name, wrong(), from(address));
    const urlencoded = { 'content-type': 'application/x-www-form-urlencoded', 'x-forwarded-for': address };
    const good = form({ username: user.name, password: user.password });
    const bad = [
      { path: '/login', headers: urlencoded, body: `${good}&x=%zz` },
      { path: '/login', headers: urlencoded, body: `username=${user.name};password=x` },
      { path: '/login?x=%4', headers: urlencoded, body: good },
      { path: '/login', headers: { ...urlencoded, 'content-type': 'application/x-www-form-urlencoded; charset' }, body: good },
      { path: '/login', headers: { ...urlencoded, 'content-type': 'text' }, body: good },
    ];
    for (const opts of bad) {
      const res = await request(srv, { method: 'POST', ...opts });
      assert.equal(res.status, 400, `${opts.path} ${opts.headers['content-type']} ${opts.body.slice(0, 60)}`);
      assert.equal(res.body, 'bad request\n');
    }
    const big = await oversizedPost(srv, urlencoded, `${good}&pad=${'x'.repeat(64 * 1024)}`);
    assert.equal(big.status, 400, 'body over 64 KiB');
    assert.equal(big.body, 'bad request\n');
    // Four counted failures so far: the right password still gets in.
    assertRedirect(await login(srv, user.name, user.password, from(address)), '/', 'after the 400s');
  });

  await t.test('a body of exactly 64 KiB is read', async () => {
    let body = form({ username: user.name, password: user.password }) + '&pad=';
    body += 'x'.repeat(64 * 1024 - body.length);
    const res = await request(srv, {
      method: 'POST', path: '/login', body,
      headers: { 'content-type': 'application/x-www-form-urlencoded', 'x-forwarded-for': freshAddress() },
    });
    assertRedirect(res, '/', '64 KiB');
  });

  await t.test('a larger body is refused as it arrives, not buffered first', async () => {
    // A client that declares 9.9 MB, or sends chunks past 64 KiB, and then goes silent: the
    // answer must not wait for the rest.
    const head = `POST /login HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\nX-Forwarded-For: ${freshAddress()}\r\n`;
    const chunk = 'x'.repeat(16 * 1024);
    const cases = {
      'declared length': `${head}Content-Length: 9900000\r\n\r\nusername=a&pad=${chunk}`,
      'chunks': `${head}Transfer-Encoding: chunked\r\n\r\n` + `${chunk.length.toString(16)}\r\n${chunk}\r\n`.repeat(5),
    };
    for (const [what, text] of Object.entries(cases)) {
      const reply = await rawRequest(srv.port, text, 2000);
      assert.match(reply, /^HTTP\/1\.1 400 /, `${what}: ${reply.slice(0, 80)}`);
      assert.match(reply, /\r\n\r\nbad request\n$/, what);
    }
  });

  await t.test('JSON and multipart bodies carry no fields and are counted', async () => {
    const address = freshAddress();
    const json = JSON.stringify({ username: user.name, password: user.password });
    const boundary = 'cvtboundary';
    const multipart = [
      `--${boundary}\r\nContent-Disposition: form-data; name="username"\r\n\r\n${user.name}\r\n`,
      `--${boundary}\r\nContent-Disposition: form-data; name="password"\r\n\r\n${user.password}\r\n`,
      `--${boundary}--\r\n`,
    ].join('');
    const bodies = [
      ['application/json', json],
      [`multipart/form-data; boundary=${boundary}`, multipart],
      ['application/json', json],
      [`multipart/form-data; boundary=${boundary}`, multipart],
      ['text/plain', form({ username: user.name, password: user.password })],
    ];
    for (const [type, body] of bodies) {
      const res = await request(srv, { method: 'POST', path: '/login', headers: { 'content-type': type, 'x-forwarded-for': address }, body });
      assertRedirect(res, '/login?error=1', type);
    }
    const locked = await login(srv, user.name, user.password, from(address));
    assert.match(locked.headers.location, /^\/login\?error=2&wait=\d+$/);
  });

  await t.test('body fields come before query fields; /terminal/login redirects without the prefix', async () => {
    const res = await login(srv, user.name, user.password, {
      ...from(freshAddress()), path: `/terminal/login?username=${user.name}&password=${wrong()}`,
    });
    assertRedirect(res, '/', 'body first');
    const queryOnly = await request(srv, {
      method: 'POST', path: `/login?${form({ username: user.name, password: user.password })}`, headers: { 'x-forwarded-for': freshAddress() },
    });
    assertRedirect(queryOnly, '/', 'query only');
  });

  await t.test('X-Forwarded-For from a loopback peer: the last element is the key', async () => {
    for (let i = 0; i < 5; i++) {
      await login(srv, user.name, wrong(), { headers: { 'x-forwarded-for': '203.0.113.7, 198.51.100.200' } });
    }
    assert.match((await login(srv, user.name, user.password, from('198.51.100.200'))).headers.location, /error=2/);
    assertRedirect(await login(srv, user.name, user.password, from('203.0.113.7')), '/', 'first element');
    assertRedirect(await login(srv, user.name, user.password), '/', 'the proxy itself');
  });

  await t.test('logout clears the cookie for any method, with or without a session', async () => {
    for (const method of ['GET', 'POST', 'DELETE']) {
      const res = await request(srv, { method, path: '/logout' });
      assertRedirect(res, '/login', method);
      assert.deepEqual(res.headers['set-cookie'], ['corvane_session=; Path=/; Max-Age=0; HttpOnly; SameSite=Lax'], method);
    }
    // The token itself stays valid: logout only tells the browser to drop it.
    const token = tokenFor(secret, user.name);
    await request(srv, { path: '/logout', headers: { cookie: `corvane_session=${token}` } });
    assert.equal((await request(srv, { path: '/', headers: { cookie: `corvane_session=${token}` } })).status, 200);
  });

  await t.test('no password reaches the log', async () => {
    const passwords = [user.password, expired.password, mustChange.password, ...wrongPasswords];
    assert.ok(wrongPasswords.length > 10);
    for (const pw of passwords) assert.ok(!srv.log.includes(pw), `password ${pw} in the log`);
  });
});

test('a stack that sends a text before the password prompt still logs in', async (t) => {
  const fixture = createUsers(1, { pamStack: ['auth optional pam_echo.so welcome to %s', ...fastStack] });
  t.after(() => fixture.cleanup());
  const srv = await startServer({ env: { JWT_SECRET: newSecret(), PAM_SERVICE: fixture.pamService } });
  t.after(() => srv.stop());
  const [user] = fixture.users;
  assertRedirect(await login(srv, user.name, user.password), '/', 'pam_echo');
  assertRedirect(await login(srv, user.name, 'nope'), '/login?error=1', 'pam_echo wrong');
});

test('a PAM check that sleeps delays only its own request', async (t) => {
  // pam_unix's own pause after a wrong password (about 2 s) is kept here.
  const fixture = createUsers(1);
  t.after(() => fixture.cleanup());
  const srv = await startServer({ env: { JWT_SECRET: newSecret(), PAM_SERVICE: fixture.pamService } });
  t.after(() => srv.stop());
  const [user] = fixture.users;
  const started = Date.now();
  // More slow checks at once than the server has I/O threads.
  const slow = [1, 2, 3, 4].map((i) => login(srv, user.name, `wrong-${i}`, from(`192.0.2.${i}`)).then(() => Date.now() - started));
  await new Promise((r) => setTimeout(r, 300));
  const t0 = Date.now();
  const page = await request(srv, { path: '/login' });
  const pageMs = Date.now() - t0;
  const slowMs = await Promise.all(slow);
  assert.equal(page.status, 200);
  assert.ok(Math.min(...slowMs) >= 1000, `the failing checks paused: ${slowMs}`);
  assert.ok(pageMs < 500, `the login page took ${pageMs} ms while PAM slept`);
  assert.ok(Math.max(...slowMs) < 2 * Math.min(...slowMs), `the checks ran side by side: ${slowMs}`);
});

// A non-loopback address of this machine, for a client that is not a local proxy.
function outsideAddress() {
  for (const list of Object.values(os.networkInterfaces())) {
    for (const a of list || []) if (a.family === 'IPv4' && !a.internal) return a.address;
  }
  return null;
}

test('X-Forwarded-For from a direct, non-loopback client is ignored', async (t) => {
  const address = outsideAddress();
  if (!address) {
    t.skip('this machine has no non-loopback IPv4 address to connect from');
    return;
  }
  const fixture = createUsers(1, { pamStack: fastStack });
  t.after(() => fixture.cleanup());
  const port = await freePort();
  // Listen on that address only, so the peer the server sees is that address, not loopback.
  const srv = await startServer({
    port, waitListening: false, env: { ADDR: `${address}:${port}`, JWT_SECRET: newSecret(), PAM_SERVICE: fixture.pamService },
  });
  t.after(() => srv.stop());
  await srv.waitForLog(/corvane running on /);
  const direct = { host: address, localAddress: address };
  for (let i = 0; i < 60; i++) {
    try { await request(srv, { ...direct, path: '/sw.js' }); break; } catch { await new Promise((r) => setTimeout(r, 50)); }
  }
  const [user] = fixture.users;
  for (let i = 0; i < 5; i++) {
    await login(srv, user.name, 'nope', { ...direct, headers: { 'x-forwarded-for': `203.0.113.${i + 1}` } });
  }
  // Every failure counted against the client's own address, whatever the header said.
  const res = await login(srv, user.name, user.password, { ...direct, headers: { 'x-forwarded-for': '203.0.113.99' } });
  assert.match(res.headers.location, /^\/login\?error=2&wait=\d+$/);
});

test('session tokens: made by the test, refused when forged, and tied to the account by name', async (t) => {
  const secret = newSecret();
  const fixture = createUsers(1);
  t.after(() => fixture.cleanup());
  const srv = await startServer({ env: { JWT_SECRET: secret } });
  t.after(() => srv.stop());
  const [user] = fixture.users;
  const open = async (token) => (await request(srv, { path: '/', headers: { cookie: `corvane_session=${token}` } })).status;

  const token = tokenFor(secret, user.name);
  assert.equal(await open(token), 200);
  const now = Math.floor(Date.now() / 1000);
  const claims = { sub: user.name, exp: now + 600, iat: now };
  const refused = {
    'other key': signToken(newSecret(), claims),
    'expired': signToken(secret, { ...claims, exp: now - 1 }),
    'alg none': signToken(secret, claims, { alg: 'none', typ: 'JWT' }),
    'alg none, no signature': `${signToken(secret, claims, { alg: 'none', typ: 'JWT' }).split('.').slice(0, 2).join('.')}.`,
    'HS512': signToken(secret, claims, { alg: 'HS512', typ: 'JWT' }, 'sha512'),
    'HS512 header, HS256 signature': signToken(secret, claims, { alg: 'HS512', typ: 'JWT' }),
    'empty sub': signToken(secret, { ...claims, sub: '' }),
  };
  for (const [what, forged] of Object.entries(refused)) assert.equal(await open(forged), 302, what);

  // An expired cookie shows the login page; a valid one skips it.
  const loginPage = await request(srv, { path: '/login', headers: { cookie: `corvane_session=${refused.expired}` } });
  assert.equal(loginPage.status, 200);
  assert.match(loginPage.body, /<form method="POST" action="login">/);

  // The account is read on every request: deleting it ends the session, recreating it under
  // the same name revives the token.
  execFileSync('userdel', ['-r', '-f', user.name], { stdio: 'ignore' });
  assert.equal(await open(token), 302, 'account deleted');
  execFileSync('useradd', ['-m', user.name]);
  // useradd leaves the password field "!": an account that cannot be used is refused like a
  // missing one, until it gets a password.
  assert.equal(await open(token), 302, 'account recreated without a password');
  execFileSync('chpasswd', { input: `${user.name}:${user.password}\n` });
  assert.equal(await open(token), 200, 'account recreated');
});

// Every PAM line the server logged for a name.
const pamLines = (srv, name) => srv.log.split('\n').filter((l) => l.includes(`pam auth failed for "${name}"`)).length;

test('parallel attempts from one address: at most five reach PAM, the rest are refused as locked', async (t) => {
  // pam_unix's own pause after a wrong password (about 2 s) keeps the admitted checks under
  // way while the others arrive.
  const fixture = createUsers(1);
  t.after(() => fixture.cleanup());
  const srv = await startServer({ env: { JWT_SECRET: newSecret(), PAM_SERVICE: fixture.pamService } });
  t.after(() => srv.stop());
  const [user] = fixture.users;

  const classify = (locations) => ({
    failed: locations.filter((l) => l === '/login?error=1').length,
    refused: locations.filter((l) => /^\/login\?error=2&wait=\d+$/.test(l)).length,
  });

  // 150 wrong passwords at once: five are checked and fail, which locks the address.
  const burst = await Promise.all(Array.from({ length: 150 }, (_, i) => login(srv, user.name, `wrong-${i}`, from('203.0.113.50'))));
  assert.deepEqual(classify(burst.map((r) => r.headers.location)), { failed: 5, refused: 145 });
  assert.equal(pamLines(srv, user.name), 5);
  const after = await login(srv, user.name, user.password, from('203.0.113.50'));
  assert.match(after.headers.location, /^\/login\?error=2&wait=89\d$/);

  // The right password first, then 150 wrong ones: its success does not make room for five
  // more wrong ones beside those already under way.
  const before = pamLines(srv, user.name);
  const mixed = [login(srv, user.name, user.password, from('203.0.113.51'))];
  for (let i = 0; i < 150; i++) mixed.push(login(srv, user.name, `wrong-${i}`, from('203.0.113.51')));
  const locations = (await Promise.all(mixed)).map((r) => r.headers.location);
  assert.ok(['/', '/login?error=2&wait=1'].includes(locations[0]), `the right password: ${locations[0]}`);
  const { failed, refused } = classify(locations.slice(1));
  assert.equal(failed + refused, 150);
  assert.ok(failed <= 5, `${failed} wrong passwords checked`);
  assert.equal(pamLines(srv, user.name) - before, failed);
});

test('X-Forwarded-For that is not an address: the loopback peer is the key', async (t) => {
  const fixture = createUsers(1, { pamStack: fastStack });
  t.after(() => fixture.cleanup());
  const srv = await startServer({ env: { JWT_SECRET: newSecret(), PAM_SERVICE: fixture.pamService } });
  t.after(() => srv.stop());
  const [user] = fixture.users;
  // Each value would be a record of its own (about 64 KB each, never locked) if it were a key.
  // (Kept under Beast's limit for one header field.)
  for (let i = 0; i < 5; i++) {
    const junk = `${i}`.padEnd(64000, 'x');
    assertRedirect(await login(srv, 'no-such-user-cvt', 'x', { headers: { 'x-forwarded-for': junk } }), '/login?error=1', `junk ${i}`);
  }
  for (const value of ['198.51.100.7:80', 'unknown']) {
    const res = await login(srv, user.name, user.password, { headers: { 'x-forwarded-for': value } });
    assert.match(res.headers.location, /^\/login\?error=2&wait=\d+$/, value);
  }
  assertRedirect(await login(srv, user.name, user.password, from('198.51.100.7')), '/', 'a real address');
});

test('a failure of the server itself (no descriptors left) answers 500 and counts nothing', async (t) => {
  const fixture = createUsers(1, { pamStack: fastStack });
  t.after(() => fixture.cleanup());
  const srv = await startServer({ env: { JWT_SECRET: newSecret(), PAM_SERVICE: fixture.pamService } });
  t.after(() => srv.stop());
  const [user] = fixture.users;
  const pid = srv.child.pid;
  const openFds = () => fs.readdirSync(`/proc/${pid}/fd`).length;

  // A limit a few descriptors above what the server holds, and idle connections (no byte
  // sent, so no header deadline) that take all but one: the login's own connection takes the
  // last, and the account lookup finds none.
  const limit = openFds() + 12;
  execFileSync('prlimit', ['--pid', String(pid), `--nofile=${limit}:${limit}`]);
  const idle = [];
  t.after(() => { for (const s of idle) s.destroy(); });
  while (openFds() < limit - 1) {
    const s = net.connect(srv.port, srv.host);
    s.on('error', () => {});
    idle.push(s);
    const before = openFds();
    for (let i = 0; i < 100 && openFds() === before; i++) await new Promise((r) => setTimeout(r, 10));
  }
  const address = '203.0.113.60';
  for (let i = 0; i < 6; i++) {
    const res = await login(srv, user.name, user.password, from(address));
    assert.equal(res.status, 500, `attempt ${i}: ${res.status} ${res.headers.location}`);
    assert.equal(res.body, 'login check failed\n');
  }
  // Whichever ran short: the account lookup, or PAM reading its stack.
  await srv.waitForLog(new RegExp(`login check failed for "${user.name}": .*too many open files|pam start failed: `));

  for (const s of idle) s.destroy();
  for (let i = 0; i < 100 && openFds() >= limit - 1; i++) await new Promise((r) => setTimeout(r, 10));
  assertRedirect(await login(srv, user.name, user.password, from(address)), '/', 'descriptors back');
});

test('accounts that may not log in: a shell not in /etc/shells, and root unless allowed', async (t) => {
  // A stack that accepts every password, so that only corvane itself can refuse.
  const permit = createUsers(1, { pamStack: ['auth required pam_permit.so', 'account required pam_permit.so'] });
  t.after(() => permit.cleanup());
  const noShell = createUsers(1, { pamStack: fastStack, shell: '/usr/sbin/nologin' });
  t.after(() => noShell.cleanup());
  const [user] = noShell.users;

  await t.test('nologin: refused with the reply of a wrong password, counted, PAM never asked', async (st) => {
    const srv = await startServer({ env: { JWT_SECRET: newSecret(), PAM_SERVICE: noShell.pamService } });
    st.after(() => srv.stop());
    const address = '203.0.113.70';
    for (let i = 0; i < 5; i++) assertRedirect(await login(srv, user.name, user.password, from(address)), '/login?error=1', `attempt ${i}`);
    assert.match((await login(srv, user.name, user.password, from(address))).headers.location, /error=2/);
    await srv.waitForLog(new RegExp(`login refused for "${user.name}": shell "/usr/sbin/nologin" is not in /etc/shells`));
    assert.equal(pamLines(srv, user.name), 0);
  });

  await t.test('root: refused by default even where PAM accepts any password; ALLOW_ROOT_LOGIN=1 lets it in', async (st) => {
    const refusing = await startServer({ env: { JWT_SECRET: newSecret(), PAM_SERVICE: permit.pamService } });
    st.after(() => refusing.stop());
    // The stack does accept anybody: another account logs in with any password.
    assertRedirect(await login(refusing, permit.users[0].name, 'anything', from('203.0.113.80')), '/', 'pam_permit');
    assertRedirect(await login(refusing, 'root', 'anything', from('203.0.113.81')), '/login?error=1', 'root');
    await refusing.waitForLog(/login refused for "root": root login is not allowed \(ALLOW_ROOT_LOGIN\)/);

    const allowing = await startServer({ env: { JWT_SECRET: newSecret(), PAM_SERVICE: permit.pamService, ALLOW_ROOT_LOGIN: '1' } });
    st.after(() => allowing.stop());
    const res = await login(allowing, 'root', 'anything', from('203.0.113.82'));
    assertRedirect(res, '/', 'root allowed');
    assert.equal(decodeClaims(/corvane_session=([^;]+)/.exec(res.headers['set-cookie'][0])[1]).sub, 'root');
  });
});
