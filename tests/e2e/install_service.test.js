'use strict';
// The install as a real service: a Debian root boots with systemd in a container (systemd-nspawn,
// the host's network, every write in a throw-away overlay), `corvane install` runs there, the
// administrator sets the port and the PAM service, `systemctl enable --now corvane` starts it,
// and a user logs in over HTTP from outside. Stopping the service leaves the user's tmux running.
// Needs CORVANE_NSPAWN_ROOT: a Debian 12 root with systemd, dbus, tmux and passwd (for example
// `debootstrap --include=systemd,dbus,tmux,passwd bookworm DIR`); skipped without it.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync, spawn } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const { binary, freePort } = require('./lib/server');
const { eventually, sleep } = require('./lib/terminal');

const root = process.env.CORVANE_NSPAWN_ROOT;
const nspawn = ['/usr/bin/systemd-nspawn', '/bin/systemd-nspawn'].find((p) => fs.existsSync(p));
const skip = !root ? 'CORVANE_NSPAWN_ROOT is not set' : !nspawn ? 'systemd-nspawn is not installed (systemd-container)' : false;

test('install as a service in a booted container', { skip, timeout: 120000 }, async (t) => {
  const name = `cvt${crypto.randomBytes(3).toString('hex')}`;
  const child = spawn(nspawn, ['-D', root, '--volatile=overlay', '--register=no', '--keep-unit', '--boot', '--console=pipe',
    '-M', name, `--bind-ro=${binary}:/opt/corvane`], { stdio: ['ignore', 'pipe', 'pipe'] });
  child.stdout.resume();
  child.stderr.resume();
  const exited = new Promise((resolve) => child.on('exit', resolve));
  t.after(async () => {
    child.kill('SIGTERM');
    const timer = setTimeout(() => child.kill('SIGKILL'), 10000);
    await exited;
    clearTimeout(timer);
  });

  let init = 0;
  await eventually(() => {
    try { init = Number(execFileSync('pgrep', ['-P', String(child.pid)]).toString().trim().split('\n')[0]); } catch { init = 0; }
    return init > 0;
  }, 20000, "the container's init");
  const inside = (args, input) => execFileSync('nsenter', ['-t', String(init), '-a', ...args], { input, stdio: ['pipe', 'pipe', 'pipe'] }).toString();
  await eventually(() => {
    try { return /^(running|degraded)\n$/.test(inside(['systemctl', 'is-system-running'])); } catch (e) { return /^(running|degraded)\n$/.test(String(e.stdout)); }
  }, 60000, 'the container to boot');

  // systemd is there: the install reloads it without a warning.
  const installed = (() => {
    try { return { status: 0, out: inside(['/opt/corvane', 'install']) }; } catch (e) { return { status: e.status, out: `${e.stdout}${e.stderr}` }; }
  })();
  assert.equal(installed.status, 0, installed.out);
  assert.match(installed.out, /^installed \/usr\/local\/bin\/corvane\n[^]*  sudo journalctl -u corvane -f\n$/);
  assert.equal(inside(['systemd-analyze', 'verify', '/etc/systemd/system/corvane.service']), '');

  const port = await freePort();
  const user = { name, password: `pw-${crypto.randomBytes(6).toString('hex')}` };
  inside(['sh', '-euc', `
    printf 'auth required pam_unix.so\\naccount required pam_unix.so\\n' >/etc/pam.d/corvane-test
    sed -i 's/^ADDR=.*/ADDR=127.0.0.1:${port}/; s/^PAM_SERVICE=.*/PAM_SERVICE=corvane-test/' /etc/default/corvane
    useradd -m -s /bin/sh ${user.name}
    chpasswd`], `${user.name}:${user.password}\n`);
  inside(['systemctl', 'enable', '--now', 'corvane']);
  assert.equal(inside(['systemctl', 'is-enabled', 'corvane']), 'enabled\n');

  const url = `http://127.0.0.1:${port}`;
  let res;
  await eventually(async () => {
    try {
      res = await fetch(`${url}/login`, {
        method: 'POST', redirect: 'manual', body: new URLSearchParams({ username: user.name, password: user.password }),
      });
      return true;
    } catch { return false; }
  }, 10000, 'the service to listen');
  assert.equal(res.status, 302);
  assert.equal(res.headers.get('location'), '/');
  const cookie = res.headers.get('set-cookie').split(';')[0];
  assert.match(cookie, /^corvane_session=/);
  const sessions = await fetch(`${url}/sessions`, { headers: { cookie } });
  assert.deepEqual(await sessions.json(), ['main']);
  // The secret came from the environment file: no temporary key was made.
  assert.doesNotMatch(inside(['journalctl', '-u', 'corvane', '--no-pager']), /JWT_SECRET is not set/);

  inside(['systemctl', 'stop', 'corvane']);
  await sleep(200);
  // KillMode=process: the user's tmux server outlives the service.
  assert.match(inside(['pgrep', '-u', user.name, 'tmux']), /^\d+\n$/);
  await assert.rejects(fetch(`${url}/sessions`, { headers: { cookie } }));
});
