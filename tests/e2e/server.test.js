'use strict';
// The server spine against the real executable: start-up, routing, security headers, the
// gate, static files and the HTTP limits.
const test = require('node:test');
const assert = require('node:assert/strict');
const net = require('node:net');
const fs = require('node:fs');
const { startServer, rawRequest, freePort, root, binary } = require('./lib/server');
const { createUsers } = require('./lib/users');
const { signToken, tokenFor, newSecret } = require('./lib/tokens');

const securityHeaders = {
  'x-content-type-options': 'nosniff',
  'x-frame-options': 'DENY',
  'referrer-policy': 'strict-origin-when-cross-origin',
  'content-security-policy':
    "default-src 'self'; script-src 'self' https://cdn.jsdelivr.net 'unsafe-inline' 'wasm-unsafe-eval'; " +
    "style-src 'self' https://cdn.jsdelivr.net 'unsafe-inline'; connect-src 'self' wss: ws: https://cdn.jsdelivr.net; " +
    "img-src 'self' data:; font-src 'self' https://cdn.jsdelivr.net;",
};

function assertSecurityHeaders(res, what) {
  for (const [k, v] of Object.entries(securityHeaders)) assert.equal(res.headers.get(k), v, `${what}: ${k}`);
}

const get = (srv, path, init = {}) => fetch(srv.url + path, { redirect: 'manual', ...init });

test('server spine', async (t) => {
  const secret = newSecret();
  const fixture = createUsers(1);
  const user = fixture.users[0];
  const srv = await startServer({ env: { JWT_SECRET: secret } });
  t.after(async () => { await srv.stop(); fixture.cleanup(); });
  const cookie = `corvane_session=${tokenFor(secret, user.name)}`;

  await t.test('routed replies carry the security headers; the 301 for an unclean path none', async () => {
    const cases = [
      ['/', 302], ['/sessions', 302], ['/nope', 404], ['/manifest.json', 200], ['/terminal/sw.js', 200],
      ['/login.html', 404], ['/cwd/', 404],
    ];
    for (const [path, status] of cases) {
      const res = await get(srv, path);
      assert.equal(res.status, status, path);
      assertSecurityHeaders(res, path);
    }
    const ws = await get(srv, '/ws');
    assert.equal(ws.status, 401);
    assertSecurityHeaders(ws, '/ws');

    const raw = await rawRequest(srv.port, 'GET /a//b/../sw.js?x=1 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n');
    assert.match(raw, /^HTTP\/1\.1 301 Moved Permanently\r\n/);
    assert.match(raw, /\r\nLocation: \/a\/sw\.js\?x=1\r\n/);
    assert.doesNotMatch(raw, /X-Frame-Options|Content-Security-Policy|X-Content-Type-Options/i);
    const dot = await rawRequest(srv.port, 'GET /./sessions/ HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n');
    assert.match(dot, /\r\nLocation: \/sessions\/\r\n/);
  });

  await t.test('the gate: redirects for pages and endpoints, 401 and a log line for /ws', async () => {
    const res = await get(srv, '/');
    assert.equal(res.headers.get('location'), '/login');
    assert.equal(res.headers.get('content-type'), 'text/html; charset=utf-8');
    assert.equal(await res.text(), '<a href="/login">Found</a>.\n\n');
    const head = await get(srv, '/', { method: 'HEAD' });
    assert.equal(head.status, 302);
    assert.equal(head.headers.get('content-type'), 'text/html; charset=utf-8');
    assert.equal(await head.text(), '');
    const post = await get(srv, '/sessions', { method: 'POST' });
    assert.equal(post.status, 302);
    assert.equal(await post.text(), '');

    const noCookie = await get(srv, '/ws');
    assert.equal(await noCookie.text(), 'unauthorized\n');
    await srv.waitForLog(/ws unauthorized path=\/ws remote=127\.0\.0\.1:\d+ cookie=false/);
    const badCookie = await get(srv, '/terminal/ws', { headers: { cookie: 'corvane_session=forged' } });
    assert.equal(badCookie.status, 401);
    await srv.waitForLog(/ws unauthorized path=\/ws remote=127\.0\.0\.1:\d+ cookie=true/);
  });

  await t.test('a token made for a real account opens "/"; forged ones do not', async () => {
    const ok = await get(srv, '/', { headers: { cookie } });
    assert.equal(ok.status, 200);
    assert.equal(ok.headers.get('content-type'), 'text/html; charset=utf-8');
    assertSecurityHeaders(ok, 'page');
    assert.match(await ok.text(), /<html/i);

    const now = Math.floor(Date.now() / 1000);
    const claims = { sub: user.name, exp: now + 600, iat: now };
    const refused = {
      'other key': signToken(newSecret(), claims),
      expired: signToken(secret, { ...claims, exp: now - 1 }),
      'alg none': signToken(secret, claims, { alg: 'none', typ: 'JWT' }),
      HS512: signToken(secret, claims, { alg: 'HS512', typ: 'JWT' }, 'sha512'),
      'unknown account': tokenFor(secret, 'no-such-user-here'),
    };
    for (const [what, token] of Object.entries(refused)) {
      const res = await get(srv, '/', { headers: { cookie: `corvane_session=${token}` } });
      assert.equal(res.status, 302, what);
    }
    // Only the first cookie of that name counts.
    const first = await get(srv, '/', { headers: { cookie: `corvane_session=; ${cookie}` } });
    assert.equal(first.status, 302);
  });

  await t.test('the /terminal prefix and the refused page names', async () => {
    const cases = [
      ['/terminal', 302, '/login'],
      ['/terminal/', 302, '/login'],
      ['/terminal/sessions', 302, '/login'],
      ['/terminalx', 404, null],
      ['/terminal.html', 404, null],
      ['/terminal/terminal.html', 404, null],
      ['/login.html', 404, null],
    ];
    for (const [path, status, location] of cases) {
      for (const headers of [{}, { cookie }]) {
        const res = await get(srv, path, { headers });
        if (headers.cookie && status === 302) {
          assert.equal(res.status, 200, `${path} logged in`);
          continue;
        }
        assert.equal(res.status, status, path);
        if (location) assert.equal(res.headers.get('location'), location, path);
        if (status === 404) assert.equal(await res.text(), '404 page not found\n', path);
      }
    }
    const login = await get(srv, '/terminal/login');
    assert.equal(login.status, 200);
    assert.match(await login.text(), /<form/i);
    for (const method of ['PUT', 'HEAD']) {
      const res = await get(srv, '/login', { method });
      assert.equal(res.status, 405, method);
    }
    assert.equal(await (await get(srv, '/login', { method: 'DELETE' })).text(), 'method not allowed\n');
  });

  await t.test('static files (the app shell, without login): types, bytes, ranges, 416, HEAD, the index redirect', async () => {
    const types = {
      '/manifest.json': 'application/json',
      '/sw.js': 'text/javascript; charset=utf-8',
      '/favicon.svg': 'image/svg+xml',
      '/favicon.png': 'image/png',
      '/icon-192.png': 'image/png',
      '/icon-512.png': 'image/png',
    };
    for (const [path, type] of Object.entries(types)) {
      const res = await get(srv, path);
      assert.equal(res.status, 200, path);
      assert.equal(res.headers.get('content-type'), type, path);
      assert.equal(res.headers.get('accept-ranges'), 'bytes', path);
      assert.equal(res.headers.get('last-modified'), null, path);
      assert.equal(res.headers.get('etag'), null, path);
      assert.equal(res.headers.get('cache-control'), null, path);
      const body = Buffer.from(await res.arrayBuffer());
      assert.ok(body.equals(fs.readFileSync(`${root}/public${path}`)), `${path}: the embedded bytes`);
    }
    const whole = Buffer.from(await (await get(srv, '/favicon.svg')).arrayBuffer());

    const one = await get(srv, '/favicon.svg', { headers: { range: 'bytes=5-9' } });
    assert.equal(one.status, 206);
    assert.equal(one.headers.get('content-range'), `bytes 5-9/${whole.length}`);
    assert.deepEqual(Buffer.from(await one.arrayBuffer()), whole.subarray(5, 10));

    const multi = await get(srv, '/favicon.svg', { headers: { range: 'bytes=0-1,-3' } });
    assert.equal(multi.status, 206);
    const m = multi.headers.get('content-type').match(/^multipart\/byteranges; boundary=(\S+)$/);
    assert.ok(m, multi.headers.get('content-type'));
    const body = await multi.text();
    const parts = body.split(`--${m[1]}`);
    assert.equal(parts.length, 4);
    assert.equal(parts[3], '--\r\n');
    assert.match(parts[1], new RegExp(`Content-Range: bytes 0-1/${whole.length}\r\nContent-Type: image/svg\\+xml\r\n\r\n<s\r\n$`));
    assert.ok(parts[2].includes(`Content-Range: bytes ${whole.length - 3}-${whole.length - 1}/${whole.length}`));
    assert.ok(parts[2].endsWith(`\r\n\r\n${whole.subarray(whole.length - 3).toString()}\r\n`));

    const past = await get(srv, '/favicon.svg', { headers: { range: `bytes=${whole.length}-` } });
    assert.equal(past.status, 416);
    assert.equal(past.headers.get('content-range'), `bytes */${whole.length}`);
    assert.equal(await past.text(), 'invalid range: failed to overlap\n');
    const bad = await get(srv, '/favicon.svg', { headers: { range: 'bytes=9-1' } });
    assert.equal(bad.status, 416);
    assert.equal(await bad.text(), 'invalid range\n');

    // Past 200 ranges the whole file is served: a header of many tiny ranges would otherwise
    // cost a large multipart reply and the I/O thread's time.
    const icon = fs.readFileSync(`${root}/public/icon-512.png`);
    const ranges = (n) => `bytes=${Array.from({ length: n }, (_, i) => `${i * 2}-${i * 2}`).join(',')}`;
    const most = await get(srv, '/icon-512.png', { headers: { range: ranges(200) } });
    assert.equal(most.status, 206);
    assert.equal((await most.text()).split('Content-Range: ').length - 1, 200);
    for (const [what, range] of [['201 ranges', ranges(201)], ['16,000 times 0-0', `bytes=${Array(16000).fill('0-0').join(',')}`]]) {
      const many = await get(srv, '/icon-512.png', { headers: { range } });
      assert.equal(many.status, 200, what);
      assert.equal(many.headers.get('content-type'), 'image/png', what);
      assert.ok(Buffer.from(await many.arrayBuffer()).equals(icon), `${what}: the whole file`);
    }

    const head = await get(srv, '/favicon.svg', { method: 'HEAD' });
    assert.equal(head.status, 200);
    assert.equal(head.headers.get('content-length'), String(whole.length));
    assert.equal(await head.text(), '');
    const rawHead = await rawRequest(srv.port, 'HEAD /sw.js HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n');
    assert.ok(rawHead.endsWith('\r\n\r\n'), 'no body after the headers');
    const del = await get(srv, '/sw.js', { method: 'DELETE' });
    assert.equal(del.status, 200);

    const index = await get(srv, '/terminal/some/index.html?a=1');
    assert.equal(index.status, 301);
    assert.equal(index.headers.get('location'), './?a=1');
  });

  await t.test('header limits: 1 MiB, and 10 s to complete them; idle keep-alive stays open', async () => {
    const big = await rawRequest(srv.port, `GET / HTTP/1.1\r\nHost: x\r\nX-Big: ${'a'.repeat(1100 * 1024)}\r\n\r\n`, 2000);
    assert.match(big, /^HTTP\/1\.1 431 /);
    // One field past the HTTP library's own per-field cap, far inside the 1 MiB: refused alike,
    // and the server lives on.
    const field = await rawRequest(srv.port, `GET / HTTP/1.1\r\nHost: x\r\nX: ${'a'.repeat(65534)}\r\n\r\n`, 2000);
    assert.match(field, /^HTTP\/1\.1 431 /);
    assert.match(field, /\r\nConnection: close\r\n/);
    assert.equal((await get(srv, '/sw.js')).status, 200, 'the server still serves');
    assert.equal(srv.exited, null);

    const open = (port) => new Promise((resolve, reject) => {
      const s = net.connect(port, '127.0.0.1', () => resolve(s));
      s.on('error', reject);
    });
    const slow = await open(srv.port);
    let slowClosedAt = 0;
    const startedAt = Date.now();
    slow.on('close', () => { slowClosedAt = Date.now(); });
    slow.write('GET /sw.js HTTP/1.1\r\nHost: x\r\n');

    const idle = await open(srv.port);
    let idleData = '';
    idle.on('data', (d) => { idleData += d.toString('latin1'); });
    idle.write('GET /sw.js HTTP/1.1\r\nHost: x\r\n\r\n');

    await new Promise((r) => setTimeout(r, 11000));
    assert.ok(slowClosedAt > 0, 'a request whose headers never complete is dropped');
    assert.ok(slowClosedAt - startedAt >= 9500, `dropped after ${slowClosedAt - startedAt} ms`);
    idleData = '';
    idle.write('GET /manifest.json HTTP/1.1\r\nHost: x\r\n\r\n');
    await new Promise((r) => setTimeout(r, 300));
    assert.match(idleData, /^HTTP\/1\.1 200 OK\r\n/, 'the idle keep-alive connection still serves');
    idle.destroy();
  });
});

test('start-up: defaults, the environment, .env and fatal exits', async (t) => {
  await t.test('no environment: random key warning before the banner', async () => {
    const port = await freePort();
    const srv = await startServer({ port, env: { PORT: undefined }, dotenv: `PORT=${port}\nTMUX_PATH=/opt/x/tmux\n` });
    t.after(() => srv.stop());
    const warn = srv.log.indexOf('JWT_SECRET is not set; generated a temporary key, existing login cookies will not survive restart');
    const banner = srv.log.indexOf(`corvane running on http://127.0.0.1:${port}/ tmux=/opt/x/tmux sudo=`);
    assert.ok(warn >= 0 && banner > warn, srv.log);
    assert.match(srv.log, /^\d{4}\/\d{2}\/\d{2} \d{2}:\d{2}:\d{2} JWT_SECRET/);
  });

  await t.test('the real environment wins over .env; HOST ::1 listens on [::1]', async () => {
    const port = await freePort();
    const srv = await startServer({ env: { HOST: '::1', PORT: String(port), JWT_SECRET: newSecret() }, dotenv: 'PORT=1\nHOST=10.0.0.1\n', waitListening: false });
    t.after(() => srv.stop());
    await srv.waitForLog(new RegExp(`corvane running on http://\\[::1\\]:${port}/`));
    assert.doesNotMatch(srv.log, /JWT_SECRET is not set/);
    await new Promise((r) => setTimeout(r, 200));
    const res = await fetch(`http://[::1]:${port}/manifest.json`);
    assert.equal(res.status, 200);
  });

  await t.test('an address in use is a fatal line and exit status 1', async () => {
    const blocker = net.createServer().listen(0, '127.0.0.1');
    await new Promise((r) => blocker.on('listening', r));
    t.after(() => blocker.close());
    const srv = await startServer({ env: { PORT: String(blocker.address().port) }, waitListening: false });
    t.after(() => srv.stop());
    const exit = await srv.exitPromise;
    assert.equal(exit.code, 1);
    assert.match(srv.log, /corvane running on .*\n.*listen tcp 127\.0\.0\.1:\d+: bind: address already in use\n$/);
  });

  await t.test('"install" is the installer; any other argument serves', async () => {
    // As an ordinary user, so that the installer refuses instead of installing on this machine.
    const inst = await startServer({
      binary: 'setpriv', args: ['--reuid=65534', '--regid=65534', '--clear-groups', binary, 'install'], waitListening: false, dotenv: 'PORT=notaport\n',
    });
    t.after(() => inst.stop());
    assert.notEqual((await inst.exitPromise).code, 0);
    assert.doesNotMatch(inst.log, /corvane running on/);
    const other = await startServer({ args: ['serve', '--help'] });
    t.after(() => other.stop());
    assert.equal((await fetch(other.url + '/sw.js')).status, 200);
  });
});
