'use strict';
// The session endpoints against the real executable, a throw-away user and the real tmux:
// listing (with the first session made on demand), creating, killing, capturing, the directory.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const { startServer } = require('./lib/server');
const { createUsers } = require('./lib/users');
const { tokenFor, newSecret } = require('./lib/tokens');
const { tmuxAs, tmuxAsOk, eventually } = require('./lib/terminal');

test('session endpoints', async (t) => {
  const secret = newSecret();
  const fixture = createUsers(2, { shell: '/bin/sh' });
  const [user, other] = fixture.users;
  const srv = await startServer({ env: { JWT_SECRET: secret } });
  t.after(async () => { await srv.stop(); fixture.cleanup(); });
  const cookie = `corvane_session=${tokenFor(secret, user.name)}`;
  const call = (path, init = {}) => fetch(srv.url + path, { redirect: 'manual', ...init, headers: { cookie, ...init.headers } });
  const names = async () => (await call('/sessions')).json();

  await t.test('the first listing makes "main", running the user\'s shell, configured', async () => {
    assert.equal(tmuxAsOk(user, ['list-sessions']), false, 'no tmux server yet');
    const res = await call('/sessions');
    assert.equal(res.status, 200);
    assert.equal(res.headers.get('content-type'), 'application/json; charset=utf-8');
    assert.equal(await res.text(), '["main"]\n');
    const panePid = tmuxAs(user, ['display-message', '-p', '-t', '=main:', '#{pane_pid}']).trim();
    // The pane command replaced itself by the shell: interactive, not a login shell.
    assert.equal(fs.readFileSync(`/proc/${panePid}/cmdline`, 'utf8'), '/bin/sh\0-i\0');
    assert.equal(tmuxAs(user, ['show-options', '-t', '=main:', 'mouse']), 'mouse on\n');
    assert.equal(tmuxAs(user, ['show-options', '-t', '=main:', 'default-command']), 'default-command "exec \'/bin/sh\' -i"\n');
    assert.match(tmuxAs(user, ['show-options', '-g', 'allow-passthrough']), /^allow-passthrough (on|all)\n$/);
  });

  await t.test('create: good names, again, and the refusals', async () => {
    for (const body of ['{"name":"work"}', '{"NAME":"w2@x-y_z"} trailing text is ignored', '{"name":"work"}']) {
      const res = await call('/sessions', { method: 'POST', body });
      assert.equal(res.status, 200, body);
      assert.equal(await res.text(), '{"ok":true}\n');
    }
    assert.deepEqual(await names(), ['main', 'w2@x-y_z', 'work']);
    assert.equal(tmuxAs(user, ['show-options', '-t', '=work:', 'mouse']), 'mouse on\n');

    for (const body of ['{"name":"a b"}', '', 'not json', '{"name":1}', '{"name":null}', '[{"name":"x"}]', '{"name":"x/y"}',
      '{"name":"x\\n"}', '{"other":"x"}']) {
      const res = await call('/sessions', { method: 'POST', body });
      assert.equal(res.status, 400, body);
      assert.equal(await res.text(), 'invalid name\n');
    }
    // tmux would make "a.b" into "a_b": refused rather than created under another name.
    const dotted = await call('/sessions', { method: 'POST', body: '{"name":"a.b"}' });
    assert.equal(dotted.status, 400);
    assert.equal(await dotted.text(), 'invalid name: tmux does not allow "." in a session name\n');
    assert.deepEqual(await names(), ['main', 'w2@x-y_z', 'work']);
    for (const method of ['HEAD', 'PUT', 'DELETE']) {
      const res = await call('/sessions', { method });
      assert.equal(res.status, 405, method);
    }
  });

  await t.test('delete: exactly the named session, never one it is a prefix of', async () => {
    let res = await call('/sessions/wo', { method: 'DELETE' });
    assert.equal(res.status, 200);
    assert.equal(await res.text(), '{"ok":true}\n');
    assert.ok((await names()).includes('work'), '"work" survives "wo"');
    res = await call('/sessions/work', { method: 'DELETE' });
    assert.equal(await res.text(), '{"ok":true}\n');
    assert.ok(!(await names()).includes('work'));

    res = await call('/sessions/', { method: 'DELETE' });
    assert.equal(res.status, 400);
    assert.equal(await res.text(), 'invalid name\n');
    res = await call('/sessions/a%20b', { method: 'DELETE' });
    assert.equal(res.status, 400);
    res = await call('/sessions/main', { method: 'GET' });
    assert.equal(res.status, 405);
    assert.equal(await res.text(), 'method not allowed\n');
    assert.ok((await names()).includes('main'));
  });

  await t.test('capture: the pane text; refusals', async () => {
    tmuxAs(user, ['send-keys', '-t', '=main:', 'echo cap-$((6*7))', 'Enter']);
    await eventually(async () => /\ncap-42\n/.test(await (await call('/capture/main')).text()), 5000, 'captured output');
    const res = await call('/capture/main');
    assert.equal(res.status, 200);
    assert.equal(res.headers.get('content-type'), 'text/plain; charset=utf-8');

    for (const [path, status, body] of [['/capture/', 400, 'invalid name\n'], ['/capture/a%20b', 400, 'invalid name\n'],
      ['/capture/nosuch', 500, '\n'], ['/capture/mai', 500, '\n']]) {
      const r = await call(path);
      assert.equal(r.status, status, path);
      assert.equal(await r.text(), body, path);
    }
  });

  await t.test('cwd: the pane\'s directory, escaped for HTML; refusals', async () => {
    const dir = `${user.home}/a<b>&c`;
    fs.mkdirSync(dir);
    execFileSync('chown', [`${user.name}:${user.gid}`, dir]);
    tmuxAs(user, ['send-keys', '-t', '=main:', `cd '${dir}'`, 'Enter']);
    let text = '';
    await eventually(async () => {
      text = await (await call('/cwd?session=main')).text();
      return text.includes('a\\u003cb');
    }, 5000, 'the new directory');
    assert.equal(text, `{"cwd":"${user.home}/a\\u003cb\\u003e\\u0026c"}\n`);
    assert.deepEqual(JSON.parse(text), { cwd: dir });

    for (const [path, status, body] of [['/cwd', 400, 'invalid session\n'], ['/cwd?session=', 400, 'invalid session\n'],
      ['/cwd?session=a%20b', 400, 'invalid session\n'], ['/cwd?session=nosuch', 500, 'session not found\n'],
      ['/cwd?session=mai', 500, 'session not found\n']]) {
      const r = await call(path);
      assert.equal(r.status, status, path);
      assert.equal(await r.text(), body, path);
    }
  });

  await t.test('a tmux that cannot create: GET logs and lists nothing, POST answers with its words', async () => {
    const wrapper = `${other.home}/tmux-refusing`;
    fs.writeFileSync(wrapper, '#!/bin/sh\n[ "$1" = new-session ] && { echo "  no room for $4  "; exit 1; }\nexec /usr/bin/tmux "$@"\n', { mode: 0o755 });
    const refusing = await startServer({ env: { JWT_SECRET: secret, TMUX_PATH: wrapper } });
    t.after(() => refusing.stop());
    const headers = { cookie: `corvane_session=${tokenFor(secret, other.name)}` };
    let res = await fetch(`${refusing.url}/sessions`, { headers });
    assert.equal(await res.text(), '[]\n');
    const literally = (text) => new RegExp(text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&'));
    await refusing.waitForLog(literally(`create default tmux session failed user=${other.name} err=exit status 1 output="  no room for main  \\n"`));
    res = await fetch(`${refusing.url}/sessions`, { method: 'POST', headers, body: '{"name":"work"}' });
    assert.equal(res.status, 500);
    assert.equal(await res.text(), 'no room for work\n');
    await refusing.waitForLog(literally(`create tmux session failed user=${other.name} session=work err=exit status 1 output="  no room for work  \\n"`));
  });
});
