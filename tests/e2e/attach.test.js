'use strict';
// Opening a terminal against the real executable and the real tmux: how many times tmux runs
// for it, what the clients already attached see of it, and the session settings it makes hold
// whatever happened to the session or the tmux server in between.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const { startServer } = require('./lib/server');
const { createUsers } = require('./lib/users');
const { tokenFor, newSecret } = require('./lib/tokens');
const { openTerminal, tmuxAs, tmuxAsOk, sleep, eventually } = require('./lib/terminal');

test('attaching', async (t) => {
  const secret = newSecret();
  const fixture = createUsers(1);
  const user = fixture.users[0];
  // tmux behind a wrapper that notes the arguments of every run, as the user.
  const wrapper = `${user.home}/tmux-counted`;
  const runs = `${user.home}/tmux-runs`;
  fs.writeFileSync(wrapper, `#!/bin/sh\necho "$*" >> ${runs}\nexec /usr/bin/tmux "$@"\n`, { mode: 0o755 });
  fs.writeFileSync(runs, '');
  execFileSync('chown', [`${user.name}:${user.gid}`, wrapper, runs]);
  const srv = await startServer({ env: { JWT_SECRET: secret, TMUX_PATH: wrapper } });
  t.after(async () => {
    await srv.stop();
    fixture.cleanup();
  });
  const cookie = `corvane_session=${tokenFor(secret, user.name)}`;
  const count = (re) => (srv.log.match(re) || []).length;
  const settled = () => eventually(() => count(/ws connected /g) === count(/ws closed /g), 5000, 'connections to end');
  const attach = async (session) => {
    const term = await openTerminal(srv, cookie, { session });
    await term.waitFor(/\S/);
    return term;
  };
  const close = async (term) => {
    term.ws.close();
    await term.closedPromise;
  };
  assert.deepEqual(await (await fetch(`${srv.url}/sessions`, { headers: { cookie } })).json(), ['main']);

  await t.test('a terminal costs one tmux run: its client checks, configures and attaches', async () => {
    fs.writeFileSync(runs, '');
    for (let i = 0; i < 3; i++) await close(await attach('main'));
    await settled();
    // Besides, the server reads tmux's version once in its life (for "-T RGB").
    const all = fs.readFileSync(runs, 'utf8').trim().split('\n');
    const lines = all.filter((l) => l !== '-V');
    assert.ok(all.length - lines.length <= 1, all.join('\n'));
    assert.equal(lines.length, 3, all.join('\n'));
    for (const line of lines) assert.match(line, /^-T RGB has-session -t =main: ; if-shell .* ; new-session -A -s main$/);
  });

  await t.test('opening more clients of a session sends the idle one nothing', async (st) => {
    // No clock in the status line, so that nothing else redraws it meanwhile.
    tmuxAs(user, ['set-option', '-t', '=main:', 'status-right', '']);
    tmuxAs(user, ['set-option', '-t', '=main:', 'status-interval', '0']);
    const idle = await attach('main');
    st.after(() => idle.ws.terminate());
    await idle.run('echo idle-$((6*7))', /idle-42/);
    await sleep(500);
    const from = idle.text.length;
    const others = [];
    st.after(() => { for (const o of others) o.ws.terminate(); });
    for (let i = 0; i < 4; i++) others.push(await attach('main'));
    await sleep(500);
    assert.equal(idle.text.length - from, 0, `the idle client got ${JSON.stringify(idle.text.slice(from, from + 120))}`);
    for (const o of others) await close(o);
    await close(idle);
    await settled();
  });

  await t.test('the settings hold on a new session, one made again outside, and after tmux restarts', async () => {
    const shell = execFileSync('getent', ['passwd', user.name]).toString().trim().split(':')[6] || '/bin/bash';
    const expect = async (how) => {
      const term = await attach('fresh');
      const value = (option, scope = ['-t', '=fresh:']) => tmuxAs(user, ['show-options', '-v', ...scope, option]);
      assert.equal(value('mouse'), 'on\n', how);
      assert.equal(value('default-shell'), `${shell}\n`, how);
      assert.equal(value('default-command'), `exec '${shell}' -i\n`, how);
      assert.match(value('allow-passthrough', ['-g']), /^(on|all)\n$/, how);
      assert.equal(value('escape-time', ['-s']), '10\n', how);
      await close(term);
      await settled();
    };
    const created = await fetch(`${srv.url}/sessions`, { method: 'POST', headers: { cookie }, body: '{"name":"fresh"}' });
    assert.equal(created.status, 200);
    await expect('created by the server');

    tmuxAs(user, ['kill-session', '-t', '=fresh:']);
    tmuxAs(user, ['new-session', '-d', '-s', 'fresh']);
    await expect('made again outside');

    tmuxAs(user, ['kill-server']);
    await eventually(() => !tmuxAsOk(user, ['list-sessions']), 5000, 'the tmux server to end');
    tmuxAs(user, ['new-session', '-d', '-s', 'fresh']);
    await expect('after the tmux server restarted');
  });

  await t.test('-T RGB only where tmux says it is 3.2 or later; a version that cannot be read leaves it out', async () => {
    // tmux behind a wrapper that answers -V as told and notes every run.
    const cases = [
      { name: 'old', version: 'echo "tmux 3.1c"', readsOfTwo: 1 },
      { name: 'failing', version: 'exit 1', readsOfTwo: 2 }, // a failed read is not kept
    ];
    for (const c of cases) {
      const fake = `${user.home}/tmux-${c.name}`;
      const log = `${user.home}/tmux-${c.name}-runs`;
      fs.writeFileSync(fake, `#!/bin/sh
echo "$*" >> ${log}
[ "$1" = -V ] && { ${c.version}; }
exec /usr/bin/tmux "$@"
`, { mode: 0o755 });
      fs.writeFileSync(log, '');
      execFileSync('chown', [`${user.name}:${user.gid}`, fake, log]);
      const other = await startServer({ env: { JWT_SECRET: secret, TMUX_PATH: fake } });
      try {
        for (let i = 0; i < 2; i++) {
          const term = await openTerminal(other, cookie, { session: 'fresh' });
          await term.run('echo up-$((2*3))', /up-6/);
          term.ws.close();
          await term.closedPromise;
        }
        const lines = fs.readFileSync(log, 'utf8').trim().split('\n');
        assert.equal(lines.filter((l) => l === '-V').length, c.readsOfTwo, `${c.name}: ${lines.join('\n')}`);
        const clients = lines.filter((l) => / new-session -A -s fresh$/.test(l));
        assert.equal(clients.length, 2, c.name);
        for (const l of clients) assert.match(l, /^has-session /, c.name);
      } finally {
        await other.stop();
      }
    }
  });
});
