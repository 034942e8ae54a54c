'use strict';
// Accounts disabled while logged in: locked (usermod -L), expired (chage -E 0) or given a shell
// that is no login shell (usermod -s nologin). The old cookie is refused at the next request as if
// the account were gone, and a terminal already open ends within a minute; an account left alone
// keeps both.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const { startServer } = require('./lib/server');
const { createUsers } = require('./lib/users');
const { tokenFor, newSecret } = require('./lib/tokens');
const { openTerminal, eventually } = require('./lib/terminal');

test('disabled accounts', async (t) => {
  const secret = newSecret();
  const fixture = createUsers(4);
  const srv = await startServer({ env: { JWT_SECRET: secret } });
  t.after(async () => { await srv.stop(); fixture.cleanup(); });
  const [locked, expired, noShell, kept] = fixture.users;
  const disable = [
    [locked, ['usermod', '-L', locked.name], 'account is locked'],
    [expired, ['chage', '-E', '0', expired.name], 'account has expired'],
    [noShell, ['usermod', '-s', '/usr/sbin/nologin', noShell.name], 'shell "/usr/sbin/nologin" is not in /etc/shells'],
  ];
  const cookieOf = (u) => `corvane_session=${tokenFor(secret, u.name)}`;
  const call = (u, p, init = {}) => fetch(srv.url + p, { redirect: 'manual', ...init, headers: { cookie: cookieOf(u), ...init.headers } });

  // Everyone is in and has a terminal open.
  const terms = new Map();
  for (const u of fixture.users) {
    assert.equal((await call(u, '/sessions', { method: 'POST', body: '{"name":"main"}' })).status, 200, u.name);
    const term = await openTerminal(srv, cookieOf(u), { session: 'main' });
    t.after(() => term.ws.terminate());
    await term.run('echo in-$((2*3))', /in-6/);
    terms.set(u.name, term);
  }

  for (const [, command] of disable) execFileSync(command[0], command.slice(1));
  const disabledAt = Date.now();

  await t.test('the old cookie is refused at the next request, as for an account that is gone', async () => {
    for (const [u, , why] of disable) {
      const page = await call(u, '/sessions');
      assert.equal(page.status, 302, `${why}: /sessions`);
      assert.equal(page.headers.get('location'), '/login');
      const login = await call(u, '/login');
      assert.equal(login.status, 200, `${why}: the login page is shown, not a redirect to "/"`);
      await assert.rejects(openTerminal(srv, cookieOf(u), { session: 'main' }), (e) => e.status === 401, `${why}: /ws`);
    }
    assert.equal((await call(kept, '/sessions')).status, 200, 'an account left alone is still in');
  });

  await t.test('open terminals of disabled accounts end within 60 s; the others stay', async () => {
    for (const [u, , why] of disable) {
      const term = terms.get(u.name);
      await eventually(() => term.closed, 60000 - (Date.now() - disabledAt), `${u.name}'s terminal (${why}) to end`);
      assert.match(srv.log, new RegExp(`ws account withdrawn user=${u.name} session=main: ${why.replace(/[/"]/g, '\\$&')}`));
    }
    const still = terms.get(kept.name);
    assert.equal(still.closed, false);
    await still.run('echo still-$((3*3))', /still-9/);
  });
});
