'use strict';
// The `download` shell command, as the executable carries it, run as a throw-away user: the exact
// bytes of the sequence (bare and in tmux's envelope), the plain form without base64, the messages
// and exit statuses; and through the real server and tmux, the bare sequence reaching the page.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { binary, startServer } = require('./lib/server');
const { createUsers } = require('./lib/users');
const { tokenFor, newSecret } = require('./lib/tokens');
const { openTerminal } = require('./lib/terminal');

const b64 = (s) => Buffer.from(s, 'utf8').toString('base64');
const bare = (p, name) => `\x1b]FILE;download:path_b64=${b64(p)},name_b64=${b64(name)}\x07`;
const inTmux = (seq) => `\x1bPtmux;\x1b${seq}\x1b\\`;
const PATH = '/usr/local/bin:/usr/bin:/bin';
const controlsIn = (what) => `download: the file ${what} holds control characters, which only the base64 form can carry; base64 was not found\n`;

test('download command', async (t) => {
  const fixture = createUsers(1, { shell: '/bin/sh' });
  const user = fixture.users[0];
  const bin = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-dl-'));
  t.after(() => { fixture.cleanup(); fs.rmSync(bin, { recursive: true, force: true }); });
  fs.chmodSync(bin, 0o755);
  const script = path.join(bin, 'download');
  fs.writeFileSync(script, execFileSync(binary, ['download-script']), { mode: 0o755 });
  fs.symlinkSync(script, path.join(bin, 'dl'));
  // A PATH with only the tools the command must work with: no realpath, no base64.
  const bareTools = path.join(bin, 'tools');
  fs.mkdirSync(bareTools, { mode: 0o755 });
  for (const tool of ['id', 'basename', 'dirname', 'head', 'tr', 'printf']) {
    fs.symlinkSync(`/usr/bin/${tool}`, path.join(bareTools, tool));
  }

  // The user's files: a file, a link to it, a directory, a linked directory, odd names, a FIFO,
  // one the user may not read.
  const home = user.home;
  const asUser = (cmd) => execFileSync('setpriv', ['--reuid', String(user.uid), '--regid', String(user.gid), '--init-groups', 'sh', '-c', cmd], { cwd: home });
  asUser('mkdir -p real && printf data > real/data.bin && ln -s real/data.bin link.txt && ln -s real linkdir && mkdir dir'
    + ' && printf x > "sp ace é.txt" && printf x > "nl\n" && mkfifo fifo && printf x > secret && chmod 000 secret');
  const data = `${home}/real/data.bin`;

  const run = (args, { env = {}, cwd = home, root = false, name = 'download' } = {}) => {
    const cmd = [path.join(bin, name), ...args];
    const envList = Object.entries({ PATH, HOME: home, ...env }).map(([k, v]) => `${k}=${v}`);
    const full = root ? ['env', '-i', ...envList, ...cmd]
      : ['setpriv', '--reuid', String(user.uid), '--regid', String(user.gid), '--init-groups', 'env', '-i', ...envList, ...cmd];
    const r = spawnSync(full[0], full.slice(1), { cwd, timeout: 10000 });
    return { status: r.status, stdout: r.stdout.toString('utf8'), stderr: r.stderr.toString('utf8') };
  };

  await t.test('the sequence: bytes, link resolution, names, tmux envelope', () => {
    const cases = [
      ['an absolute path', [data], {}, bare(data, 'data.bin')],
      ['a relative path', ['real/data.bin'], {}, bare(data, 'data.bin')],
      ['a link: the resolved path, the link\'s own name', ['link.txt'], {}, bare(data, 'link.txt')],
      ['a path through a linked directory', ['linkdir/data.bin'], {}, bare(data, 'data.bin')],
      ['a name given', [data, 'report, final=1.txt'], {}, bare(data, 'report, final=1.txt')],
      ['an empty name is no name', ['link.txt', ''], {}, bare(data, 'link.txt')],
      ['arguments after the name are ignored', [data, 'n', 'extra'], {}, bare(data, 'n')],
      ['spaces and non-ASCII', ['sp ace é.txt'], {}, bare(`${home}/sp ace é.txt`, 'sp ace é.txt')],
      ['a name ending in a line feed', ['nl\n'], {}, bare(`${home}/nl\n`, 'nl\n')],
      ['inside tmux: the envelope', ['link.txt'], { TMUX: '/tmp/tmux-1/default,1,0' }, inTmux(bare(data, 'link.txt'))],
      ['an empty TMUX is outside tmux', ['link.txt'], { TMUX: '' }, bare(data, 'link.txt')],
      ['no base64, no realpath: the plain form', ['linkdir/data.bin', 'a b'], { PATH: bareTools }, `\x1b]FILE;download:path=${data},name=a b\x07`],
      ['the plain form keeps a link in the last element', ['link.txt'], { PATH: bareTools }, `\x1b]FILE;download:path=${home}/link.txt,name=link.txt\x07`],
      ['the plain form passes non-ASCII (no control character)', ['sp ace é.txt'], { PATH: bareTools }, `\x1b]FILE;download:path=${home}/sp ace é.txt,name=sp ace é.txt\x07`],
      ['the plain form in tmux', ['/etc/hostname'], { PATH: bareTools, TMUX: 'x' }, inTmux('\x1b]FILE;download:path=/etc/hostname,name=hostname\x07')],
    ];
    for (const [what, args, env, expected] of cases) {
      const r = run(args, { env });
      assert.deepEqual(r, { status: 0, stdout: expected, stderr: '' }, what);
    }
    // Run from a file in the root directory, the plain form's path has a single slash.
    const r = run(['hostname'], { env: { PATH: bareTools }, cwd: '/etc' });
    assert.equal(r.stdout, '\x1b]FILE;download:path=/etc/hostname,name=hostname\x07');
  });

  await t.test('refusals: messages on standard error, statuses, nothing on standard output', () => {
    const cases = [
      ['no argument', [], {}, 'usage: download <file> [name]\n', 2],
      ['the short name still says download', [], { name: 'dl' }, 'usage: download <file> [name]\n', 2],
      ['a directory', ['dir'], {}, 'download: not a regular file: dir\n', 1],
      ['a link to a directory', ['linkdir'], {}, 'download: not a regular file: linkdir\n', 1],
      ['a missing file', ['nope/x'], {}, 'download: not a regular file: nope/x\n', 1],
      ['a FIFO, without blocking', ['fifo'], {}, 'download: not a regular file: fifo\n', 1],
      ['a device', ['/dev/null'], {}, 'download: not a regular file: /dev/null\n', 1],
      ['an empty path', [''], {}, 'download: not a regular file: \n', 1],
      ['a file the user may not read', ['secret'], {}, 'download: permission denied: secret\n', 1],
      ['root, before looking at the arguments', [], { root: true }, 'download: root is not supported; run as the web terminal login user\n', 1],
      ['root with a good file', [data], { root: true }, 'download: root is not supported; run as the web terminal login user\n', 1],
      ['root in tmux, by the short name', ['dir'], { root: true, name: 'dl', env: { TMUX: 'x' } }, 'download: root is not supported; run as the web terminal login user\n', 1],
      // Without base64 nothing is encoded: a control character would break out of the sequence.
      ...[['ESC', '\x1b]0;owned\x07'], ['BEL', 'a\x07b'], ['a line feed', 'a\nb'], ['a tab', 'a\tb'], ['DEL', 'a\x7fb'], ['a trailing CR', 'ab\r']]
        .map(([what, name]) => [`the plain form with ${what} in the name`, [data, name], { env: { PATH: bareTools } }, controlsIn('name'), 1]),
      ['the plain form with a line feed in the path', ['nl\n', 'clean.txt'], { env: { PATH: bareTools } }, controlsIn('path'), 1],
    ];
    for (const [what, args, options, stderr, status] of cases) {
      assert.deepEqual(run(args, options), { status, stdout: '', stderr }, what);
    }
  });

  await t.test('in a real tmux session, the page receives the bare sequence', async () => {
    const secret = newSecret();
    const srv = await startServer({ env: { JWT_SECRET: secret } });
    try {
      const cookie = `corvane_session=${tokenFor(secret, user.name)}`;
      assert.deepEqual(await (await fetch(`${srv.url}/sessions`, { headers: { cookie } })).json(), ['main']);
      const term = await openTerminal(srv, cookie, {});
      try {
        await term.run('echo ready-$((6*7))', /ready-42/);
        const from = term.text.length;
        term.type(`${script} link.txt; echo done-$((6*7))\r`);
        await term.waitFor(/done-42/, 5000, from);
        const out = term.text.slice(from);
        assert.ok(out.includes(bare(data, 'link.txt')), JSON.stringify(out));
        assert.ok(!out.includes('\x1bPtmux;'), 'tmux took the envelope off');
      } finally {
        term.ws.terminate();
      }
    } finally {
      await srv.stop();
    }
  });
});
