'use strict';
// Throw-away Linux accounts with known passwords, and a PAM service file of their own, for the
// end-to-end tests. Everything is removed by cleanup(), which the tests call on success and on
// failure (and which also runs on process exit as a last resort).
const { execFileSync } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');

const live = new Set();

function sh(cmd, args, input) {
  return execFileSync(cmd, args, { input, stdio: ['pipe', 'pipe', 'pipe'] }).toString();
}

// count: how many users; options.pamStack: lines of the PAM service file (default pam_unix
// auth and account). Returns { users: [{ name, password, uid, gid, home }], pamService, cleanup }.
function createUsers(count = 1, options = {}) {
  const tag = crypto.randomBytes(3).toString('hex');
  const pamService = `corvane-test-${tag}`;
  const pamPath = `/etc/pam.d/${pamService}`;
  const stack = options.pamStack || ['auth required pam_unix.so', 'account required pam_unix.so'];
  const users = [];
  const fixture = {
    users,
    pamService,
    cleanup() {
      for (const u of users) {
        try { sh('pkill', ['-KILL', '-u', u.name]); } catch { /* no processes */ }
      }
      for (const u of users) {
        // tmux servers and shells may take a moment to go. userdel also fails (after deleting
        // the account) when there is no mail spool, so the account's existence decides.
        const exists = () => { try { sh('id', ['-u', u.name]); return true; } catch { return false; } };
        let lastError = null;
        for (let i = 0; i < 20 && exists(); i++) {
          try { sh('userdel', ['-r', '-f', u.name]); } catch (e) {
            lastError = e;
            try { sh('pkill', ['-KILL', '-u', u.name]); } catch { /* none */ }
            if (exists()) execFileSync('sleep', ['0.1']);
          }
        }
        if (exists()) process.stderr.write(`users fixture: could not remove ${u.name}: ${lastError && lastError.stderr}\n`);
        fs.rmSync(`/tmp/tmux-${u.uid}`, { recursive: true, force: true });
      }
      fs.rmSync(pamPath, { force: true });
      live.delete(fixture);
    },
  };
  live.add(fixture);
  try {
    fs.writeFileSync(pamPath, stack.join('\n') + '\n', { mode: 0o644 });
    for (let i = 0; i < count; i++) {
      const name = `cvt${tag}${i}`;
      const password = `pw-${crypto.randomBytes(6).toString('hex')}`;
      sh('useradd', ['-m', '-s', options.shell || '/bin/bash', name]);
      const uid = Number(sh('id', ['-u', name]).trim());
      const gid = Number(sh('id', ['-g', name]).trim());
      users.push({ name, password, uid, gid, home: `/home/${name}` });
      sh('chpasswd', [], `${name}:${password}\n`);
    }
  } catch (e) {
    fixture.cleanup();
    throw e;
  }
  return fixture;
}

process.on('exit', () => { for (const f of [...live]) { try { f.cleanup(); } catch { /* best effort */ } } });

module.exports = { createUsers };
