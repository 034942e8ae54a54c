'use strict';
// How fast pasted input gets through, and where the time goes: 5 MiB of text sent as input
// messages of 1 MiB (as the page sends a large paste) to `head -c N > /dev/null` in a session,
// from a WebSocket client without a browser, with the CPU time each process used meanwhile
// (the server, the user's tmux server, the tmux client on the terminal, head).
// Usage (as root, after a build):
//   CORVANE_BIN=$PWD/build/corvane node bench/paste_rate.js [MiB=5] [rounds=3]
const fs = require('node:fs');
const { execFileSync } = require('node:child_process');
const { startServer } = require('../tests/e2e/lib/server');
const { createUsers } = require('../tests/e2e/lib/users');
const { tokenFor, newSecret } = require('../tests/e2e/lib/tokens');
const { openTerminal } = require('../tests/e2e/lib/terminal');

const mib = Number(process.argv[2] || 5);
const rounds = Number(process.argv[3] || 3);
const PIECE = 1024 * 1024;
const TICK = Number(execFileSync('getconf', ['CLK_TCK']).toString());

// CPU seconds (user + system) of every process whose command line matches, by label.
function cpu(groups) {
  const out = {};
  for (const pid of fs.readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    let cmd;
    let stat;
    try {
      cmd = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').replace(/\0/g, ' ');
      stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    } catch {
      continue;
    }
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    const secs = (Number(fields[11]) + Number(fields[12])) / TICK;
    for (const [label, test] of Object.entries(groups)) if (test(cmd, pid)) out[label] = (out[label] || 0) + secs;
  }
  return out;
}

async function main() {
  const secret = newSecret();
  const fixture = createUsers(1);
  const user = fixture.users[0];
  const srv = await startServer({ env: { JWT_SECRET: secret, PAM_SERVICE: fixture.pamService } });
  try {
    const cookie = `corvane_session=${tokenFor(secret, user.name)}`;
    const res = await fetch(srv.url + '/sessions', { method: 'POST', headers: { cookie, 'content-type': 'application/json' }, body: JSON.stringify({ name: 'main' }) });
    if (res.status !== 200) throw new Error(`create: ${res.status}`);
    const line = 'paste rate line of ascii text, about eighty bytes long .............. end\n';
    const text = line.repeat(Math.ceil((mib * 1024 * 1024) / line.length));
    const bytes = Buffer.byteLength(text);
    const serverPid = String(srv.child.pid);
    const groups = {
      server: (cmd, pid) => pid === serverPid,
      'tmux server': (cmd) => /^\S*tmux new-session -d -s main/.test(cmd),
      'tmux client': (cmd) => /^\S*tmux (-T RGB )?has-session/.test(cmd),
      head: (cmd) => cmd.startsWith(`head -c ${bytes}`),
    };
    for (let r = 0; r < rounds; r++) {
      const term = await openTerminal(srv, cookie, { session: 'main' });
      await term.run(`stty -echo -icanon min 1; head -c ${bytes} > /dev/null; stty sane; echo "do""ne"`, /\$ *$/m, 10000).catch(() => {});
      await new Promise((r2) => setTimeout(r2, 500));
      const before = cpu(groups);
      const from = term.text.length;
      const t0 = process.hrtime.bigint();
      for (let i = 0; i < text.length; i += PIECE) term.type(text.slice(i, i + PIECE));
      await term.waitFor(/^done/m, 600000, from);
      const seconds = Number(process.hrtime.bigint() - t0) / 1e9;
      const after = cpu(groups);
      const used = Object.keys(groups).map((k) => `${k} ${((after[k] || 0) - (before[k] || 0)).toFixed(2)} s`).join(', ');
      console.log(`round ${r + 1}: ${mib} MiB in ${seconds.toFixed(1)} s = ${(bytes / 1024 / seconds).toFixed(0)} KiB/s; CPU: ${used}`);
      term.ws.close();
    }
  } finally {
    await srv.stop();
    fixture.cleanup();
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
