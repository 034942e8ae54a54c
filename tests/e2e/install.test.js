'use strict';
// `corvane install` as root, never on this machine: every run happens in a private mount
// namespace whose /usr/local/bin, /etc/default and /etc/systemd/system are fresh tmpfs (some of a
// small size, to fill the disk on purpose), seeded from and copied back to folders of the test.
// systemctl is a stand-in that records its arguments.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { binary } = require('./lib/server');

const summary = [
  'installed /usr/local/bin/corvane',
  'installed /usr/local/bin/download',
  'installed /usr/local/bin/dl',
  'installed /etc/systemd/system/corvane.service',
  '',
  'Configure environment variables in /etc/default/corvane, for example:',
  '  sudo editor /etc/default/corvane',
  '',
  'Start and enable the service with:',
  '  sudo systemctl enable --now corvane',
  '',
  'Useful service commands:',
  '  sudo systemctl status corvane',
  '  sudo journalctl -u corvane -f',
].map((l) => `${l}\n`).join('');

const unit = [
  '[Unit]', 'Description=corvane web terminal', 'After=network.target', 'StartLimitIntervalSec=10min', 'StartLimitBurst=60', '',
  '[Service]', 'Type=simple', 'EnvironmentFile=-/etc/default/corvane', 'ExecStart=/usr/local/bin/corvane', 'Restart=on-failure',
  'RestartSec=10s', 'KillMode=process', '', '[Install]', 'WantedBy=multi-user.target',
].map((l) => `${l}\n`).join('');

const envFile = new RegExp(`^${[
  '# corvane runtime configuration.', '# Full listen address. If set, HOST and PORT are ignored.', 'ADDR=127.0.0.1:4489', '',
  '# Or configure host and port separately.', '# HOST=127.0.0.1', '# PORT=4489', '', 'PAM_SERVICE=sshd',
  'TMUX_PATH=/usr/bin/tmux', 'SUDO_PATH=/usr/bin/sudo', 'JWT_SECRET=[0-9a-f]{64}',
].map((l) => `${l}\n`).join('')}$`);

const places = { bin: '/usr/local/bin', default: '/etc/default', system: '/etc/systemd/system' };
const sha = (buf) => crypto.createHash('sha256').update(buf).digest('hex');
const builtHash = sha(fs.readFileSync(binary));
const script = execFileSync(binary, ['download-script']).toString();
const PAGE = 4096;

// One sandbox: folders bin, default, system (seeded by the test), and a stand-in systemctl.
// run(shell, sizes) runs the shell text in the namespace; inside it, `inst TAG COMMAND...` runs a
// command with a clean environment (PATH=$P, umask 022) and keeps its output and status for
// result(TAG). Afterwards the three folders hold what the namespace's directories held.
function sandbox(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-install-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  for (const name of [...Object.keys(places), 'fakebin', 'out']) fs.mkdirSync(path.join(dir, name));
  fs.writeFileSync(path.join(dir, 'fakebin', 'systemctl'),
    `#!/bin/sh\nprintf '%s\\n' "$*" >> ${dir}/out/systemctl.log\n[ -f ${dir}/systemctl.say ] && cat ${dir}/systemctl.say\nexit $(cat ${dir}/systemctl.rc 2>/dev/null || echo 0)\n`,
    { mode: 0o755 });
  const box = {
    dir,
    at: (rel) => path.join(dir, rel),
    seed(rel, content, mode = 0o644) { fs.writeFileSync(box.at(rel), content); fs.chmodSync(box.at(rel), mode); },
    run(shell, sizes = {}) {
      const lines = ['set -eu', `T=${dir}`, `BIN=${binary}`, `P=${dir}/fakebin:/usr/bin:/bin`,
        'inst() { tag=$1; shift; rc=0; (umask 022; env -i PATH="$P" "$@") >"$T/out/$tag.out" 2>"$T/out/$tag.err" || rc=$?; echo $rc >"$T/out/$tag.rc"; }'];
      for (const [name, where] of Object.entries(places)) {
        lines.push(`mount -t tmpfs -o mode=0755${sizes[name] ? `,size=${sizes[name]}` : ''} tmpfs ${where}`, `cp -a $T/${name}/. ${where}/`);
      }
      lines.push(shell);
      for (const [name, where] of Object.entries(places)) lines.push(`rm -rf $T/${name}; mkdir $T/${name}; cp -a ${where}/. $T/${name}/`);
      execFileSync('unshare', ['-m', '--propagation', 'private', 'sh', '-c', lines.join('\n')], { stdio: ['ignore', 'pipe', 'pipe'] });
    },
    result(tag) {
      const read = (ext) => fs.readFileSync(box.at(`out/${tag}.${ext}`), 'utf8');
      return { status: Number(read('rc')), stdout: read('out'), stderr: read('err') };
    },
    names: (name) => fs.readdirSync(box.at(name)).sort(),
    text: (rel) => fs.readFileSync(box.at(rel), 'utf8'),
    mode: (rel) => fs.lstatSync(box.at(rel)).mode & 0o7777,
    systemctlCalls: () => (fs.existsSync(box.at('out/systemctl.log')) ? box.text('out/systemctl.log') : ''),
  };
  return box;
}

// Without a mount at "/" (a chroot) the namespace's propagation cannot be made private, and the
// test's mounts would reach the host's namespace: such a machine runs none of these.
const rootIsMount = fs.readFileSync('/proc/self/mountinfo', 'utf8').split('\n').some((l) => l.split(' ')[4] === '/');
const skip = rootIsMount ? false : '"/" is not a mount point here (a chroot): no private mount namespace can be made';

test('install', { skip }, async (t) => {
  await t.test('a first install: files, modes, contents, summary, daemon-reload; the unit passes systemd-analyze verify', (st) => {
    const box = sandbox(st);
    box.run('inst first $BIN install\n'
      + 'rc=0; systemd-analyze verify /etc/systemd/system/corvane.service >$T/out/verify.txt 2>&1 || rc=$?; echo $rc >$T/out/verify.rc');
    assert.deepEqual(box.result('first'), { status: 0, stdout: summary, stderr: '' });
    assert.equal(box.systemctlCalls(), 'daemon-reload\n');
    assert.deepEqual(box.names('bin'), ['corvane', 'dl', 'download']);
    assert.equal(sha(fs.readFileSync(box.at('bin/corvane'))), builtHash);
    assert.equal(box.mode('bin/corvane'), 0o755);
    assert.equal(box.text('bin/download'), script);
    assert.equal(box.mode('bin/download'), 0o755);
    assert.equal(fs.readlinkSync(box.at('bin/dl')), '/usr/local/bin/download');
    assert.deepEqual(box.names('default'), ['corvane']);
    assert.match(box.text('default/corvane'), envFile);
    assert.equal(box.mode('default/corvane'), 0o600);
    assert.deepEqual(box.names('system'), ['corvane.service']);
    assert.equal(box.text('system/corvane.service'), unit);
    assert.equal(box.mode('system/corvane.service'), 0o644);
    assert.equal(box.text('out/verify.txt'), '');
    assert.equal(box.text('out/verify.rc'), '0\n');
  });

  await t.test('a second install keeps the secret byte for byte, rewrites the rest (the unit keeps its mode, download is 0755 again), replaces a regular dl', (st) => {
    const box = sandbox(st);
    box.run(`inst first $BIN install
      cp /etc/default/corvane $T/out/env-before
      printf 'Junk=1\\n' >>/etc/systemd/system/corvane.service; chmod 600 /etc/systemd/system/corvane.service
      printf 'old\\n' >/usr/local/bin/download; chmod 700 /usr/local/bin/download
      rm /usr/local/bin/dl; printf 'a file\\n' >/usr/local/bin/dl
      inst second $BIN install extra arguments`);
    assert.deepEqual(box.result('second'), { status: 0, stdout: summary, stderr: '' });
    assert.equal(box.text('default/corvane'), box.text('out/env-before'));
    assert.match(box.text('default/corvane'), envFile);
    assert.equal(box.text('system/corvane.service'), unit);
    assert.equal(box.mode('system/corvane.service'), 0o600);
    assert.equal(box.text('bin/download'), script);
    assert.equal(box.mode('bin/download'), 0o755, 'every user can run it again');
    assert.equal(fs.readlinkSync(box.at('bin/dl')), '/usr/local/bin/download');
    assert.equal(box.systemctlCalls(), 'daemon-reload\ndaemon-reload\n');
    assert.deepEqual(box.names('bin'), ['corvane', 'dl', 'download']);
  });

  await t.test('under root\'s umask 077 download is still 0755, so that every user can run it', (st) => {
    const box = sandbox(st);
    box.run('rc=0; (umask 077; env -i PATH="$P" $BIN install) >$T/out/strict.out 2>$T/out/strict.err || rc=$?; echo $rc >$T/out/strict.rc');
    assert.deepEqual(box.result('strict'), { status: 0, stdout: summary, stderr: '' });
    assert.equal(box.mode('bin/download'), 0o755);
    assert.equal(fs.readlinkSync(box.at('bin/dl')), '/usr/local/bin/download');
    assert.equal(box.mode('bin/corvane'), 0o755);
    assert.equal(box.mode('default/corvane'), 0o600);
  });

  await t.test('an environment file without a secret gains one at its end, and nothing else changes', (st) => {
    const box = sandbox(st);
    box.seed('default/corvane', 'PORT=9000\nJWT_SECRET=', 0o640);
    box.run('inst only $BIN install');
    assert.equal(box.result('only').status, 0);
    assert.match(box.text('default/corvane'), /^PORT=9000\nJWT_SECRET=\nJWT_SECRET=[0-9a-f]{64}\n$/);
    assert.equal(box.mode('default/corvane'), 0o640);
  });

  await t.test('run as the installed copy, directly or through a link: nothing copied, the mode set', (st) => {
    const box = sandbox(st);
    box.run(`inst first $BIN install
      chmod 700 /usr/local/bin/corvane; stat -c %i /usr/local/bin/corvane >$T/out/inode-before
      inst direct /usr/local/bin/corvane install
      chmod 711 /usr/local/bin/corvane; ln -s /usr/local/bin/corvane $T/out/link
      inst linked $T/out/link install
      stat -c %i /usr/local/bin/corvane >$T/out/inode-after; rm $T/out/link`);
    for (const tag of ['direct', 'linked']) assert.deepEqual(box.result(tag), { status: 0, stdout: summary, stderr: '' }, tag);
    assert.equal(box.text('out/inode-after'), box.text('out/inode-before'));
    assert.equal(box.mode('bin/corvane'), 0o755);
    assert.equal(sha(fs.readFileSync(box.at('bin/corvane'))), builtHash);
  });

  await t.test('a user other than root is refused before anything is touched', (st) => {
    const box = sandbox(st);
    box.seed('default/corvane', 'A=1\n', 0o666);
    box.seed('system/corvane.service', 'old\n', 0o666);
    box.seed('bin/download', 'old\n', 0o777);
    box.run('inst nobody setpriv --reuid=65534 --regid=65534 --clear-groups $BIN install');
    assert.deepEqual(box.result('nobody'), { status: 1, stdout: '', stderr: 'install: root permission required\n' });
    assert.deepEqual([box.names('bin'), box.names('default'), box.names('system')], [['download'], ['corvane'], ['corvane.service']]);
    assert.deepEqual([box.text('bin/download'), box.text('default/corvane'), box.text('system/corvane.service')], ['old\n', 'A=1\n', 'old\n']);
    assert.equal(box.systemctlCalls(), '');
  });

  await t.test('systemctl missing or failing is a warning before the summary; the install succeeds', (st) => {
    const box = sandbox(st);
    box.seed('systemctl.rc', '3\n');
    box.seed('systemctl.say', '  \nFailed to reload daemon: Access denied\n\t\n');
    fs.mkdirSync(box.at('out/cwd'));
    fs.copyFileSync(box.at('fakebin/systemctl'), box.at('out/cwd/systemctl'));
    fs.chmodSync(box.at('out/cwd/systemctl'), 0o755);
    box.run(`inst failing $BIN install
      P=/nonexistent inst missing $BIN install
      cd $T/out/cwd; P=.:/nonexistent inst relative $BIN install; P=:/nonexistent inst empty $BIN install`);
    assert.deepEqual(box.result('failing'), {
      status: 0, stdout: summary, stderr: 'install: systemctl daemon-reload failed: exit status 3 Failed to reload daemon: Access denied\n',
    });
    const notFound = { status: 0, stdout: summary, stderr: 'install: systemctl not found; run daemon-reload manually if needed\n' };
    assert.deepEqual(box.result('missing'), notFound);
    // As root, a systemctl of the working directory is never run, however PATH names it.
    assert.deepEqual(box.result('relative'), notFound);
    assert.deepEqual(box.result('empty'), notFound);
    assert.equal(box.systemctlCalls(), 'daemon-reload\n');
  });

  await t.test('a link planted at corvane.tmp is not written through, and no corvane.tmp is left', (st) => {
    const box = sandbox(st);
    box.seed('default/victim', 'keep\n', 0o600);
    fs.symlinkSync('/etc/default/victim', box.at('bin/corvane.tmp'));
    box.run('inst planted $BIN install');
    assert.equal(box.result('planted').status, 0);
    assert.equal(box.text('default/victim'), 'keep\n');
    assert.equal(box.mode('default/victim'), 0o600);
    assert.deepEqual(box.names('bin'), ['corvane', 'dl', 'download']);
  });

  await t.test('a full disk leaves every file as it was, whole, and no temporary file', async (st) => {
    const binPages = Math.ceil(fs.statSync(binary).size / PAGE);
    const cases = [
      {
        what: 'the executable does not fit: the old one stays',
        sizes: { bin: '1m' },
        seed: (box) => box.seed('bin/corvane', 'old executable\n', 0o755),
        stderr: new RegExp(`^install: copy ${binary.replace(/[.]/g, '\\.')} to /usr/local/bin/corvane failed: write /usr/local/bin/corvane\\.tmp: no space left on device\n$`),
        after: (box) => {
          assert.deepEqual(box.names('bin'), ['corvane']);
          assert.equal(box.text('bin/corvane'), 'old executable\n');
        },
      },
      {
        what: 'the download command does not fit: the old one stays',
        sizes: { bin: String((binPages + 1) * PAGE) },
        seed: (box) => box.seed('bin/download', 'old command\n', 0o750),
        stderr: /^install: write \/usr\/local\/bin\/download failed: write \/usr\/local\/bin\/\.download\.\w{6}: no space left on device\n$/,
        after: (box) => {
          assert.deepEqual(box.names('bin'), ['corvane', 'download']);
          assert.equal(box.text('bin/download'), 'old command\n');
          assert.equal(box.mode('bin/download'), 0o750);
        },
      },
      {
        what: 'the unit does not fit: the old one stays, whole',
        sizes: { system: String(PAGE) },
        seed: (box) => box.seed('system/corvane.service', `${unit}# the administrator's copy\n`, 0o640),
        stderr: /^install: write \/etc\/systemd\/system\/corvane\.service failed: write \/etc\/systemd\/system\/\.corvane\.service\.\w{6}: no space left on device\n$/,
        after: (box) => {
          assert.deepEqual(box.names('system'), ['corvane.service']);
          assert.equal(box.text('system/corvane.service'), `${unit}# the administrator's copy\n`);
          assert.equal(box.mode('system/corvane.service'), 0o640);
        },
      },
      {
        what: 'the new environment file does not fit: there is none, and no unit',
        sizes: { default: String(PAGE) },
        seed: (box) => box.seed('default/filler', 'x'.repeat(PAGE)),
        stderr: /^install: write \/etc\/default\/corvane failed: write \/etc\/default\/\.corvane\.\w{6}: no space left on device\n$/,
        after: (box) => {
          assert.deepEqual(box.names('default'), ['filler']);
          assert.deepEqual(box.names('system'), []);
        },
      },
      {
        // The first 13 bytes would fit: "JWT_SECRET=" and two digits, a secret the next install keeps.
        what: 'the secret fits only in part: the file is as it was',
        sizes: { default: String(PAGE) },
        seed: (box) => box.seed('default/corvane', `# ${'x'.repeat(PAGE - 13 - 3)}\n`, 0o600),
        stderr: /^install: append JWT_SECRET to \/etc\/default\/corvane failed: write \/etc\/default\/corvane: no space left on device\n$/,
        after: (box) => {
          assert.equal(box.text('default/corvane'), `# ${'x'.repeat(PAGE - 13 - 3)}\n`);
          assert.deepEqual(box.names('system'), []);
        },
      },
    ];
    for (const c of cases) {
      await st.test(c.what, (cst) => {
        const box = sandbox(cst);
        c.seed(box);
        box.run('inst full $BIN install', c.sizes);
        const r = box.result('full');
        assert.equal(r.status, 1);
        assert.equal(r.stdout, '');
        assert.match(r.stderr, c.stderr);
        c.after(box);
        assert.equal(box.systemctlCalls(), '');
      });
    }
  });
});
