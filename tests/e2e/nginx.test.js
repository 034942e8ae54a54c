'use strict';
// Behind a real nginx, configured with the README's snippet under "/terminal": logging in (the
// lock-out keyed on the address nginx forwards), the terminal over the proxied WebSocket, and
// the WebSocket's Origin check against the Host that nginx passes on.
const test = require('node:test');
const assert = require('node:assert/strict');
const http = require('node:http');
const { startServer } = require('./lib/server');
const { createUsers } = require('./lib/users');
const { newSecret } = require('./lib/tokens');
const { startNginx } = require('./lib/nginx');
const { openTerminal } = require('./lib/terminal');

const fastStack = ['auth required pam_unix.so nodelay', 'account required pam_unix.so'];

// One exchange with nginx. opts: method, path, headers, body, localAddress (the client address
// nginx sees, and forwards).
function request(proxy, opts = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request({
      host: '127.0.0.1', port: proxy.port, method: opts.method || 'GET', path: opts.path, headers: opts.headers || {},
      localAddress: opts.localAddress, agent: false,
    }, (res) => {
      let body = '';
      res.on('data', (c) => { body += c; });
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body }));
    });
    req.on('error', reject);
    req.end(opts.body);
  });
}

function login(proxy, user, password, localAddress, headers = {}) {
  return request(proxy, {
    method: 'POST', path: '/terminal/login', localAddress, body: new URLSearchParams({ username: user.name, password }).toString(),
    headers: { 'Content-Type': 'application/x-www-form-urlencoded', ...headers },
  });
}

test('behind nginx under /terminal', async (t) => {
  const fixture = createUsers(1, { pamStack: fastStack });
  const user = fixture.users[0];
  let srv = null, proxy = null;
  t.after(async () => {
    if (proxy) await proxy.stop();
    if (srv) await srv.stop();
    fixture.cleanup();
  });
  srv = await startServer({ env: { JWT_SECRET: newSecret(), PAM_SERVICE: fixture.pamService } });
  proxy = await startNginx(srv.port);
  const origin = proxy.url; // the page's own origin, as the browser sees it through the proxy

  let cookie = null;
  await t.test('the login page and a login through the proxy', async () => {
    const page = await request(proxy, { path: '/terminal/login' });
    assert.equal(page.status, 200, proxy.log());
    assert.match(page.body, /<form/);
    const res = await login(proxy, user, user.password, '127.0.0.5');
    assert.equal(res.status, 302);
    assert.equal(res.headers.location, '/terminal/', 'the login redirect stays under the mount');
    const set = [].concat(res.headers['set-cookie'] || []).find((c) => c.startsWith('corvane_session='));
    assert.ok(set, 'session cookie');
    cookie = set.split(';')[0];
    assert.doesNotMatch(set, /Secure/i, 'plain HTTP: no Secure');
    const home = await request(proxy, { path: '/terminal/', headers: { cookie } });
    assert.equal(home.status, 200);
  });

  await t.test('redirects under the mount; a prefix the client sends is replaced by the proxy\'s', async () => {
    const cases = [
      [{ path: '/terminal/' }, '/terminal/login'],
      [{ path: '/terminal/sessions', headers: { 'X-Forwarded-Prefix': '/elsewhere' } }, '/terminal/login'],
      [{ path: '/terminal/logout' }, '/terminal/login'],
      [{ path: '/terminal/login', headers: { cookie } }, '/terminal/'],
    ];
    for (const [opts, location] of cases) {
      const res = await request(proxy, opts);
      assert.equal(res.status, 302, opts.path);
      assert.equal(res.headers.location, location, opts.path);
    }
    // A proxy that passes the bare mount on gets it sent to the slash form, where the page's
    // relative URLs resolve under the mount; without a prefix it is the page as before.
    const direct = (headers) => fetch(`${srv.url}/terminal?x=1`, { redirect: 'manual', headers: { cookie, ...headers } });
    assert.equal((await direct({ 'X-Forwarded-Prefix': '/terminal' })).headers.get('location'), '/terminal/?x=1');
    assert.equal((await direct({})).status, 200);
    assert.equal((await direct({ 'X-Forwarded-Prefix': '/terminal/../x' })).status, 200);
    // nginx itself sends the bare mount to its slash form.
    const bare = await request(proxy, { path: '/terminal' });
    assert.equal(bare.status, 301);
    assert.match(bare.headers.location, /\/terminal\/$/);
  });

  await t.test('the lock-out keys on the address nginx forwards, not on what the client claims', async () => {
    // Two clients of nginx, told apart only by their own addresses; the first claims other
    // addresses in its own X-Forwarded-For, which nginx keeps in front of the one it adds.
    const a = '127.0.0.2', b = '127.0.0.3';
    for (let i = 1; i <= 5; i++) {
      const res = await login(proxy, user, 'wrong', a, { 'X-Forwarded-For': `203.0.113.${i}` });
      assert.equal(res.headers.location, '/terminal/login?error=1', `failure ${i}`);
    }
    const locked = await login(proxy, user, user.password, a, { 'X-Forwarded-For': b });
    assert.match(locked.headers.location, /^\/terminal\/login\?error=2&wait=\d+$/);
    const other = await login(proxy, user, user.password, b);
    assert.equal(other.headers.location, '/terminal/', 'another client address is not locked');
  });

  await t.test('the terminal over the proxied WebSocket', async (st) => {
    const made = await request(proxy, { method: 'POST', path: '/terminal/sessions', headers: { cookie }, body: '{"name":"main"}' });
    assert.equal(made.status, 200, made.body);
    // A refusal here with 403 means the Host that reached the server lost the proxy's port.
    const term = await openTerminal(proxy, cookie, { session: 'main', origin, prefix: '/terminal' })
      .catch((e) => { throw new Error(`${e.message} ${JSON.stringify(e.body)} for the origin ${origin}; the server log:\n${srv.log}`); });
    st.after(() => term.ws.terminate());
    await term.run('echo proxied-$((6*7))', /proxied-42/);
    await term.run('printf "%s\\n" "$((1+2))"x', /3x/);
    await srv.waitForLog(new RegExp(`ws connected user=${user.name} session=main`));
  });

  await t.test('Origin: the page\'s own through the proxy is accepted, a foreign one refused', async () => {
    const refused = [
      'http://evil.example',
      `http://127.0.0.1:${srv.port}`, // the server's own address, which the browser never sees
      `http://localhost:${proxy.port}`, // the same proxy under another name is another origin
    ];
    for (const o of refused) {
      const err = await openTerminal(proxy, cookie, { session: 'main', origin: o, prefix: '/terminal' })
        .then((term) => { term.ws.terminate(); return null; }, (e) => e);
      assert.equal(err?.status, 403, o);
      assert.equal(err.body, 'forbidden origin\n');
    }
    const term = await openTerminal(proxy, cookie, { session: 'main', origin, prefix: '/terminal' });
    term.ws.terminate();
  });
});
