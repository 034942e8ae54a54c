'use strict';
// The terminal WebSocket against the real executable, a throw-away user and the real tmux:
// attaching, typing, resizing, the message rules, the refusals, the end of a connection and
// what the user's processes get (identity, environment, descriptors).
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const { startServer } = require('./lib/server');
const { createUsers } = require('./lib/users');
const { tokenFor, newSecret } = require('./lib/tokens');
const {
  openTerminal, openRawTerminal, tmuxAs, tmuxAsOk, tmuxClientPids, procStatus, procEnv, procFdTargets, zombieChildren, ptyWritable, sleep, eventually,
} = require('./lib/terminal');

test('terminal bridge', async (t) => {
  const secret = newSecret();
  const fixture = createUsers(1);
  const user = fixture.users[0];
  // A supplementary group, to see the user's groups arrive.
  const group = `cvtg${crypto.randomBytes(3).toString('hex')}`;
  execFileSync('groupadd', [group]);
  const groupId = Number(execFileSync('getent', ['group', group]).toString().split(':')[2]);
  execFileSync('usermod', ['-aG', group, user.name]);
  // The server's own environment as if it had been started inside tmux through sudo.
  const serverEnv = {
    JWT_SECRET: secret, TMUX: '/tmp/corvane-fake-tmux,1,0', TMUX_PANE: '%99', SUDO_USER: 'someone', SUDO_UID: '4242',
    SUDO_GID: '4242', SUDO_COMMAND: '/usr/bin/corvane', TERM: 'dumb', COLORTERM: 'none', LANG: 'C.UTF-8',
  };
  const srv = await startServer({ env: serverEnv, nofile: 1024 });
  t.after(async () => {
    await srv.stop();
    fixture.cleanup();
    try { execFileSync('groupdel', [group]); } catch { /* gone with the user */ }
  });
  const cookie = `corvane_session=${tokenFor(secret, user.name)}`;
  // Every connection has logged its end (a browser's close does not wait for the server's clean-up).
  const count = (re) => (srv.log.match(re) || []).length;
  const open = async (st, options) => {
    const term = await openTerminal(srv, cookie, options);
    st.after(() => term.ws.terminate());
    return term;
  };
  const settled = () => eventually(() => count(/ws connected /g) === count(/ws closed /g), 5000, 'connections to end');

  const sessions = await fetch(`${srv.url}/sessions`, { headers: { cookie } });
  assert.deepEqual(await sessions.json(), ['main']);

  await t.test('attach, type, see the echo; no session parameter means "main"', async (st) => {
    const term = await open(st, {});
    await srv.waitForLog(new RegExp(`ws connected user=${user.name} session=main`));
    await term.run('echo hello-$((6*7))', /hello-42/);
    for (const m of term.messages) assert.equal(m.isBinary, false);
    term.ws.close();
    await srv.waitForLog(new RegExp(`ws closed user=${user.name} session=main`));
  });

  await t.test('resize, and the message rules', async (st) => {
    await settled(); // no other client of "main" has a say in its size
    const term = await open(st, { session: 'main' });
    await term.run('echo ready-$((1+1))', /ready-2/);

    term.send({ type: 'resize', cols: 120, rows: 40 });
    const sizes = () => tmuxAs(user, ['display-message', '-p', '-t', '=main:', '#{client_width}x#{client_height} #{pane_width}x#{pane_height}']).trim();
    await eventually(() => sizes() === '120x40 120x39', 3000, 'client and pane size');
    // What the pane's own terminal says (tmux applies it a moment after its client's); one row
    // short of the client: tmux's status line.
    const stty = async () => (await term.run('echo size-$(stty size | tr " " x)', /size-(\d+x\d+)/))[1];
    await eventually(async () => (await stty()) === '39x120', 5000, 'stty size 39x120');
    for (const bad of [{ cols: 0, rows: 40 }, { cols: 501, rows: 40 }, { cols: 120 }]) {
      term.send({ type: 'resize', ...bad });
    }
    await term.run('echo handled-$((2+2))', /handled-4/); // messages are handled in order
    assert.equal(sizes(), '120x40 120x39', 'out-of-range sizes change nothing');
    term.send({ TYPE: 'resize', Cols: 100, ROWS: 30 }); // keys in any case
    await eventually(() => sizes() === '100x30 100x29', 3000, 'client and pane size');
    await eventually(async () => (await stty()) === '29x100', 5000, 'stty size 29x100');

    // Not client messages: typed as they are.
    term.type("echo '");
    term.send('{"type":"resize","cols":"120","rows":40}');
    term.send('{"type":"resize","cols":65536,"rows":40}');
    term.send('1'); // a JSON number
    term.send('[1]'); // a JSON array
    term.type("' | tr -d '{}\"' | tr ':,' '=_'\r");
    await term.waitFor(/type=resize_cols=120_rows=40type=resize_cols=65536_rows=401\[1\]/);

    await term.run('echo text-$((2+3))', /text-5/);
    const from = term.text.length;
    term.send('echo raw-$((3+4))\r');
    await term.waitFor(/raw-7/, 5000, from);
    term.send(Buffer.from('echo bin-$((4+5))\r'), true);
    await term.waitFor(/bin-9/, 5000, from);
    term.send({ TYPE: 'input', DATA: 'echo caps-$((5+6))\r' });
    await term.waitFor(/caps-11/, 5000, from);

    // ESC [ A is the up arrow: the last command runs again.
    const before = term.text.length;
    term.send({ type: 'input', data: '\u001b[A\r' });
    await term.waitFor(/caps-11/, 5000, before);

    // These do nothing: a type in capitals, JSON null, an empty payload, an unknown type.
    term.send({ type: 'INPUT', data: 'echo never-$((1+1))\r' });
    term.send('null');
    term.send('');
    term.send({ type: 'other', data: 'echo never-$((1+1))\r' });
    await term.run('echo after-$((7+7))', /after-14/);
    assert.doesNotMatch(term.text, /never-2/);
    term.ws.close();
    await term.closedPromise;
  });

  await t.test('refusals before the handshake: bad name, missing session, foreign origin', async (st) => {
    for (const [session, status, body] of [['a b', 400, 'invalid session\n'], ['a/b', 400, 'invalid session\n'],
      ['x\n', 400, 'invalid session\n'], ['nosuch', 404, 'session not found\n'], ['mai', 404, 'session not found\n']]) {
      const err = await openTerminal(srv, cookie, { session }).then((term) => { term.ws.terminate(); return null; }, (e) => e);
      assert.equal(err?.status, status, JSON.stringify(session));
      assert.equal(err.body, body);
    }
    await srv.waitForLog(/ws invalid session name "a b" from 127\.0\.0\.1:\d+/);
    await srv.waitForLog(/ws invalid session name "x\\n" from 127\.0\.0\.1:\d+/);

    for (const origin of ['http://evil.example', `http://127.0.0.1:${srv.port + 1}`, `http://localhost:${srv.port}`, 'null']) {
      const err = await openTerminal(srv, cookie, { session: 'main', origin }).then((term) => { term.ws.terminate(); return null; }, (e) => e);
      assert.equal(err?.status, 403, origin);
      assert.equal(err.body, 'forbidden origin\n');
    }
    // Not a WebSocket request at all: the checks and the configuration come first, then the
    // handshake refuses it.
    const plain = await fetch(`${srv.url}/ws?session=main`, { headers: { cookie } });
    assert.equal(plain.status, 400);
    assert.equal(plain.headers.get('sec-websocket-version'), '13');
    assert.equal(await plain.text(), 'Bad Request\n');
    await srv.waitForLog(new RegExp(`ws upgrade failed user=${user.name} session=main: `));
    await srv.waitForLog(new RegExp(`ws forbidden origin "http://evil\\.example" user=${user.name} session=main from 127\\.0\\.0\\.1:\\d+`));
    const ok = await open(st, { session: 'main', origin: `http://127.0.0.1:${srv.port}` });
    await ok.run('echo origin-$((8+8))', /origin-16/);
    ok.ws.close();
    await ok.closedPromise;
  });

  await t.test('a foreign origin is refused before anything runs as the user', async (st) => {
    // A fresh account: any tmux run as it (has-session, option settings) leaves its socket
    // directory behind.
    const fresh = createUsers(1);
    st.after(() => fresh.cleanup());
    const victim = fresh.users[0];
    const socketDir = `/tmp/tmux-${victim.uid}`;
    const victimCookie = `corvane_session=${tokenFor(secret, victim.name)}`;
    const err = await openTerminal(srv, victimCookie, { session: 'main', origin: 'http://evil.example' })
      .then((term) => { term.ws.terminate(); return null; }, (e) => e);
    assert.equal(fs.existsSync(socketDir), false, `${socketDir} exists: tmux ran as ${victim.name}`);
    assert.equal(err?.status, 403);
    assert.equal(err.body, 'forbidden origin\n');
    await srv.waitForLog(new RegExp(`ws forbidden origin "http://evil\\.example" user=${victim.name} session=main from `));
  });

  await t.test('the user\'s processes: identity, environment, directory, no server descriptors', async (st) => {
    const term = await open(st, { session: 'main' });
    await term.run('echo id-$((9+9))', /id-18/);
    const [client] = tmuxClientPids(user);
    assert.ok(client, 'a tmux client');
    const panePid = Number(tmuxAs(user, ['display-message', '-p', '-t', '=main:', '#{pane_pid}']).trim());
    const serverTargets = new Set(Object.values(procFdTargets(srv.child.pid)).filter((x) => x.startsWith('socket:') || x === '/dev/ptmx'));
    assert.ok(serverTargets.size > 0);

    for (const [what, pid] of [['tmux client', client], ['shell', panePid]]) {
      const st = procStatus(pid);
      assert.equal(st.Uid.split(/\s+/).every((v) => Number(v) === user.uid), true, `${what} uid ${st.Uid}`);
      assert.equal(st.Gid.split(/\s+/).every((v) => Number(v) === user.gid), true, `${what} gid ${st.Gid}`);
      assert.deepEqual(st.Groups.split(/\s+/).map(Number).sort(), [user.gid, groupId].sort(), `${what} groups`);
      const env = procEnv(pid);
      assert.equal(env.HOME, user.home, what);
      assert.equal(env.USER, user.name, what);
      assert.equal(env.LOGNAME, user.name, what);
      assert.equal(env.SHELL, '/bin/bash', what);
      assert.equal(env.COLORTERM, 'truecolor', what);
      assert.equal(env.LANG, 'C.UTF-8', what);
      for (const k of ['JWT_SECRET', 'SUDO_USER', 'SUDO_UID', 'SUDO_GID', 'SUDO_COMMAND']) assert.equal(env[k], undefined, `${what} ${k}`);
      assert.notEqual(env.TMUX, serverEnv.TMUX, what); // the pane's TMUX is tmux's own
      assert.notEqual(env.TMUX_PANE, serverEnv.TMUX_PANE, what);
      for (const [fd, target] of Object.entries(procFdTargets(pid))) assert.ok(!serverTargets.has(target), `${what} fd ${fd} -> ${target}`);
    }
    // The server raised its own descriptor limit; the user's programs get the original one.
    const softNofile = (pid) => Number(fs.readFileSync(`/proc/${pid}/limits`, 'utf8').match(/^Max open files\s+(\d+)/m)[1]);
    assert.ok(softNofile(srv.child.pid) > 1024, `server soft limit ${softNofile(srv.child.pid)}`);
    assert.equal(softNofile(client), 1024);
    assert.equal(softNofile(panePid), 1024);
    const clientEnv = procEnv(client);
    assert.equal(clientEnv.TERM, 'xterm-256color');
    assert.equal(clientEnv.TMUX, undefined);
    assert.equal(clientEnv.TMUX_PANE, undefined);
    assert.equal(fs.readlinkSync(`/proc/${client}/cwd`), user.home);
    assert.equal(fs.readlinkSync(`/proc/${panePid}/cwd`), user.home);
    // The client's standard input and output are the terminal, its errors a pipe of the server's.
    const fds = procFdTargets(client);
    assert.match(fds['0'], /^\/dev\/pts\/\d+$/);
    assert.equal(fds['1'], fds['0']);
    assert.match(fds['2'], /^pipe:/);
    term.ws.close();
    await term.closedPromise;
  });

  await t.test('closing keeps the session and ends its client: no stray client, no zombie', async (st) => {
    await settled();
    const term = await open(st, { session: 'main' });
    await term.run('echo close-$((10+1))', /close-11/);
    const [client] = tmuxClientPids(user);
    assert.ok(client);
    const logFrom = srv.log.length;
    term.ws.close();
    await term.closedPromise;
    await settled();
    const tail = srv.log.slice(logFrom);
    assert.match(tail, /ws read ended user=\S+ session=main: /);
    assert.match(tail, /pty read ended user=\S+ session=main: .* stderr=""/);
    assert.ok(tail.indexOf('ws read ended') < tail.indexOf('ws closed'));
    assert.equal(fs.existsSync(`/proc/${client}`), false, 'the client is gone and reaped');
    assert.deepEqual(tmuxClientPids(user), []);
    assert.deepEqual(zombieChildren(srv.child.pid), []);
    assert.ok(tmuxAsOk(user, ['has-session', '-t', '=main:']), 'the session lives on');
  });

  await t.test('pause: nothing is sent, yet the PTY is still read; resume sends the screen; an unrenewed pause lapses; a paused close cleans up', async (st) => {
    await settled();
    // Two clients of "main": A pauses, B types and goes on seeing everything.
    const a = await open(st, { session: 'main' });
    await a.run('echo a-$((6+6))', /a-12/);
    const [clientA] = tmuxClientPids(user);
    const b = await open(st, { session: 'main' });
    await b.run('echo b-$((7+7))', /b-14/);
    const ttyA = tmuxAs(user, ['list-clients', '-F', '#{client_pid} #{client_tty}']).split('\n').find((l) => l.startsWith(`${clientA} `)).split(' ')[1];
    await sleep(300); // the prompts are out

    // A page still behind asks again before the pause lapses.
    a.send({ type: 'pause' });
    const renew = setInterval(() => a.send({ type: 'pause' }), 1000);
    st.after(() => clearInterval(renew));
    const pausedAt = a.messages.length;
    b.type('seq 1 300000; echo flood-$((6*8))\r');
    await b.waitFor(/flood-48/, 20000);
    await sleep(500);
    assert.equal(a.messages.length, pausedAt, 'no output while paused');
    // The terminal is still read: tmux writes to it, sees A behind and drops the flood for it,
    // instead of queueing all of it in its server.
    assert.equal(ptyWritable(ttyA), true, `${ttyA} read while paused`);

    const from = a.text.length;
    clearInterval(renew);
    a.send({ type: 'resume' });
    await a.waitFor(/flood-48/, 5000, from); // tmux redraws the screen that A missed
    await a.run('echo resumed-$((5*9))', /resumed-45/);

    // A pause that is not asked for again ends on its own after a few seconds.
    a.send({ type: 'pause' });
    await sleep(300);
    const lapseFrom = a.text.length;
    const pausedSince = Date.now();
    b.type('echo lapse-$((3*3))\r');
    await b.waitFor(/lapse-9/, 5000);
    await a.waitFor(/lapse-9/, 10000, lapseFrom);
    const waited = Date.now() - pausedSince;
    assert.ok(waited > 3500 && waited < 8000, `the pause lapsed after ${waited} ms`);

    // Paused again in the middle of a flood, then closed: the client ends and nothing is left.
    a.send({ type: 'pause' });
    b.type('seq 1 300000; echo again-$((7*7))\r');
    await b.waitFor(/again-49/, 20000);
    const logFrom = srv.log.length;
    a.ws.close();
    await a.closedPromise;
    await eventually(() => /pty read ended user=\S+ session=main: /.test(srv.log.slice(logFrom)), 5000, 'the paused reader to end');
    await eventually(() => !fs.existsSync(`/proc/${clientA}`), 5000, 'the paused client to end');
    assert.equal(count(/ws connected /g), count(/ws closed /g) + 1, 'only B is left');
    assert.equal(tmuxClientPids(user).length, 1);
    assert.equal(Object.values(procFdTargets(srv.child.pid)).filter((x) => x === '/dev/ptmx').length, 1, 'one PTY, B\'s');
    assert.deepEqual(zombieChildren(srv.child.pid), []);
    await b.run('echo b-still-$((8*8))', /b-still-64/);
    b.ws.close();
    await b.closedPromise;
    await settled();
  });

  await t.test('a session killed while attached delivers its last output, then the connection ends', async (st) => {
    const created = await fetch(`${srv.url}/sessions`, { method: 'POST', headers: { cookie }, body: '{"name":"victim"}' });
    assert.equal(created.status, 200);
    const term = await open(st, { session: 'victim' });
    await term.run('echo alive-$((2*2))', /alive-4/);
    const logFrom = srv.log.length;
    term.type('echo last-$((3*3)); tmux kill-session\r');
    await term.waitFor(/last-9/);
    await eventually(() => /pty read ended user=\S+ session=victim: read \/dev\/ptmx: input\/output error/.test(srv.log.slice(logFrom)), 5000, 'pty read ended');
    // Open and silent until the next message, which ends it.
    assert.equal(term.closed, false);
    term.type('x');
    const code = await term.closedPromise;
    assert.equal(code, 1006); // dropped without a close frame
    await eventually(() => /ws closed user=\S+ session=victim/.test(srv.log.slice(logFrom)), 5000, 'ws closed');
    assert.deepEqual(zombieChildren(srv.child.pid), []);
  });

  await t.test('output is valid UTF-8: characters cut by a read arrive whole, bad bytes as U+FFFD', async (st) => {
    const term = await open(st, { session: 'main' });
    // tmux drops the output of a client that falls more than 8 bytes a cell behind, even inside a
    // character, and the server rightly makes a U+FFFD of such a cut. A large screen keeps the
    // flood below that mark however slowly this machine reads it.
    term.send({ type: 'resize', cols: 200, rows: 100 });
    await eventually(async () => {
      const at = term.text.length;
      await term.run('stty size; echo utf-$((4*4))', /utf-16/);
      return / 200\r\n/.test(term.text.slice(at));
    }, 10000, 'the pane at 200 columns');
    // Screens full of two-byte characters: reads of 8192 bytes end inside some of them. Each
    // message must be valid UTF-8 on its own (the client checks) with nothing replaced.
    let from = term.text.length;
    const firstMessage = term.messages.length;
    term.type("printf 'é%.0s' {1..32000}; echo; echo flood-$((5*5))\r");
    await term.waitFor(/flood-25/, 10000, from);
    const flood = term.messages.slice(firstMessage);
    assert.ok(flood.length > 3, `${flood.length} messages`);
    for (const m of flood) assert.ok(Buffer.from(m.data.toString('utf8'), 'utf8').equals(m.data));
    assert.doesNotMatch(term.text.slice(from), /\uFFFD/);
    assert.match(term.text.slice(from), /é{80}/);
    // tmux cleans what the pane prints, so invalid bytes go through its pass-through sequence to
    // reach the terminal raw; a run of them becomes one U+FFFD.
    from = term.text.length;
    term.type("printf '\\033Ptmux;Z\\377\\376Z\\033\\\\'\r");
    await term.waitFor(/Z\uFFFDZ/, 5000, from);
    term.ws.close();
    await term.closedPromise;
  });

  await t.test('messages past 4 MiB are refused with 1009; a paste just under that is typed', async (st) => {
    await settled();
    // A header that declares 2^40 bytes: refused before any payload, and the server lives on.
    const raw = await openRawTerminal(srv, cookie);
    st.after(() => raw.socket.destroy());
    await eventually(() => raw.received.length > 0, 5000, 'the first screen');
    raw.received = Buffer.alloc(0);
    raw.sendFrame(0x2, Buffer.alloc(0), 2 ** 40);
    await eventually(() => raw.closeCodes().length > 0, 5000, 'a close frame');
    assert.deepEqual(raw.closeCodes(), [1009]);
    raw.socket.end();
    await eventually(() => raw.ended, 5000, 'the connection to end');
    await srv.waitForLog(/ws read ended user=\S+ session=main: The WebSocket message exceeded the locally configured limit/);

    // A 5 MiB paste through a real client.
    const big = await open(st, { session: 'main' });
    await big.run('echo big-$((3*11))', /big-33/);
    big.type('x'.repeat(5 * 1024 * 1024));
    assert.equal(await big.closedPromise, 1009);

    // A paste read in several steps reaches the shell whole (a raw terminal: no line limit).
    // Then one just under the limit is taken too; tmux types pasted keys at some tens of KB a
    // second, so its whole way to the shell is not waited for, and its session goes.
    const created = await fetch(`${srv.url}/sessions`, { method: 'POST', headers: { cookie }, body: '{"name":"paste"}' });
    assert.equal(created.status, 200);
    st.after(() => tmuxAsOk(user, ['kill-session', '-t', '=paste:']));
    const term = await open(st, { session: 'paste' });
    const paste = 'y'.repeat(150 * 1024);
    await term.run(`stty raw -echo; echo paste-$((6*6)); head -c ${paste.length} | wc -c; stty sane`, /paste-36/);
    let from = term.text.length;
    term.type(paste);
    await term.waitFor(new RegExp(`(?<!\\d)${paste.length}(?!\\d)`), 30000, from);
    const logFrom = srv.log.length;
    const data = 'y'.repeat(4 * 1024 * 1024 - 64);
    assert.ok(JSON.stringify({ type: 'input', data }).length <= 4 * 1024 * 1024);
    await term.run('stty raw -echo; echo big-$((7*7)); cat >/dev/null', /big-49/);
    term.type(data);
    await sleep(1500);
    assert.equal(term.closed, false);
    assert.doesNotMatch(srv.log.slice(logFrom), /ws read ended/);
    // The handler writes the paste on until tmux has taken it; ending the session ends that.
    assert.ok(tmuxAsOk(user, ['kill-session', '-t', '=paste:']));
    term.ws.close();
    await term.closedPromise;
    await settled();
  });

  await t.test('a peer that keeps its socket after the close handshake loses its terminal within 2 s', async (st) => {
    await settled();
    const raw = await openRawTerminal(srv, cookie);
    st.after(() => raw.socket.destroy());
    await eventually(() => raw.received.length > 0 && tmuxClientPids(user).length === 1, 5000, 'an attached client');
    const [client] = tmuxClientPids(user);
    raw.received = Buffer.alloc(0);
    raw.sendFrame(0x8, Buffer.from([0x03, 0xe8]));
    await eventually(() => raw.closeCodes().length > 0, 5000, 'the close reply');
    const replied = Date.now();
    assert.deepEqual(raw.closeCodes(), [1000]);
    // The socket stays open on this side, without a FIN.
    await eventually(() => !fs.existsSync(`/proc/${client}`), 2500, 'the tmux client to end');
    const took = Date.now() - replied;
    assert.ok(took >= 700, `ended after ${took} ms: the peer had its second`);
    assert.deepEqual(tmuxClientPids(user), []);
    await settled();
  });

  await t.test('a start failure is told to the browser and logged', async (st) => {
    // A tmux the user may not run: the client's start, which also checks the session, fails.
    const wrapper = `${user.home}/tmux-once`;
    fs.writeFileSync(wrapper, '#!/bin/sh\nexec /usr/bin/tmux "$@"\n', { mode: 0o644 });
    execFileSync('chown', [`${user.name}:${user.gid}`, wrapper]);
    const other = await startServer({ env: { ...serverEnv, TMUX_PATH: wrapper } });
    t.after(() => other.stop());
    const term = await openTerminal(other, cookie, { session: 'main' });
    const code = await term.closedPromise;
    assert.equal(code, 1006);
    assert.equal(term.text, `\r\nfailed to start tmux: fork/exec ${wrapper}: permission denied\r\n\r\n`);
    await other.waitForLog(new RegExp(`tmux start failed user=${user.name} session=main uid=${user.uid} gid=${user.gid} home=${user.home} err=fork/exec ${wrapper}: permission denied stderr=""`));
    await other.waitForLog(new RegExp(`ws closed user=${user.name} session=main`));
    assert.deepEqual(zombieChildren(other.child.pid), []);
  });
});
