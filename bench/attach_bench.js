'use strict';
// Opening terminals one after another against the real server on loopback, side by side with
// the floor: bare tmux clients on PTYs, as the same user, on a session of the same settings.
// bench/attach_probe.py opens COUNT terminals of one fresh session, each timed from its start to
// its first output, and counts the bytes that the terminals already open receive meanwhile (what
// opening a client costs the others). Rounds are interleaved, each in the next ordering of the
// clients, and each figure is the median over the rounds.
// With BASELINE_BIN=another build, that build runs beside CORVANE_BIN as "baseline".
// Usage (as root, after a build):
//   CORVANE_BIN=$PWD/build/corvane [BASELINE_BIN=...] node bench/attach_bench.js [count=1000] [rounds=3]
// Prints a table and writes bench/results/attach.json.
const { execFile, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { startServer, root } = require('../tests/e2e/lib/server');
const { createUsers } = require('../tests/e2e/lib/users');
const { tokenFor, newSecret } = require('../tests/e2e/lib/tokens');
const { tmuxAsOk, sleep } = require('../tests/e2e/lib/terminal');

const count = Number(process.argv[2] || 1000);
const rounds = Number(process.argv[3] || 3);
const probeScript = path.join(__dirname, 'attach_probe.py');

const median = (xs) => { const s = [...xs].sort((a, b) => a - b); const m = s.length >> 1; return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2; };
const sum = (xs) => xs.reduce((a, b) => a + b, 0);

function probe(...args) {
  return new Promise((resolve, reject) => {
    execFile('python3', [probeScript, ...args.map(String)], { maxBuffer: 1 << 26 }, (err, stdout, stderr) => {
      if (err) reject(new Error(`${err.message}\n${stderr}`));
      else resolve(JSON.parse(stdout));
    });
  });
}

async function main() {
  const secret = newSecret();
  const fixture = createUsers(1);
  const user = fixture.users[0];
  const srv = await startServer({ env: { JWT_SECRET: secret } });
  const base = process.env.BASELINE_BIN ? await startServer({ env: { JWT_SECRET: secret }, binary: process.env.BASELINE_BIN }) : null;
  try {
    for (const s of [srv, base].filter(Boolean)) {
      const hard = fs.readFileSync(`/proc/${s.child.pid}/limits`, 'utf8').match(/^Max open files\s+\S+\s+(\S+)/m)[1];
      execFileSync('prlimit', ['--pid', String(s.child.pid), `--nofile=${hard}:`]);
    }
    const cookie = `corvane_session=${tokenFor(secret, user.name)}`;
    const clients = {
      floor: (session) => probe('floor', user.name, session, count),
      ws: (session) => probe('ws', srv.port, cookie, session, count),
    };
    if (base) clients.baseline = (session) => probe('ws', base.port, cookie, session, count);
    const names = Object.keys(clients);
    const figures = Object.fromEntries(names.map((n) => [n, { openSeconds: [], wallSeconds: [], openP50Ms: [], firstIdleBytes: [], meanIdleBytes: [] }]));
    const permutations = (xs) => (xs.length <= 1 ? [xs] : xs.flatMap((x, i) => permutations([...xs.slice(0, i), ...xs.slice(i + 1)]).map((p) => [x, ...p])));
    const orders = permutations(names);
    for (let r = 0; r < rounds; r++) {
      for (const which of orders[r % orders.length]) {
        // A fresh session each time, made and configured by the server under test.
        const session = `open${r}${which}`;
        const made = await fetch(`${srv.url}/sessions`, { method: 'POST', headers: { cookie }, body: JSON.stringify({ name: session }) });
        if (made.status !== 200) throw new Error(`create ${session}: ${made.status}`);
        await sleep(1000); // the shell's prompt is out before the first terminal opens
        const out = await clients[which](session);
        tmuxAsOk(user, ['kill-session', '-t', `=${session}:`]);
        await sleep(1000);
        const f = figures[which];
        f.openSeconds.push(sum(out.openMs) / 1000);
        f.wallSeconds.push(out.wallSeconds);
        f.openP50Ms.push(median(out.openMs));
        f.firstIdleBytes.push(out.disturbedBytes[0]);
        f.meanIdleBytes.push(sum(out.disturbedBytes) / out.disturbedBytes.length);
        process.stderr.write(`round ${r + 1}/${rounds} ${which}: open ${f.openSeconds.at(-1).toFixed(2)} s (p50 ${f.openP50Ms.at(-1).toFixed(2)} ms), ` +
          `first idle got ${f.firstIdleBytes.at(-1)} B, mean ${f.meanIdleBytes.at(-1).toFixed(0)} B\n`);
      }
    }
    const result = { count, rounds, figures: {}, raw: figures };
    console.log(`${count} terminals, medians of ${rounds} rounds   open (s)  ratio   p50 (ms)  first idle (B)  mean idle (B)  wall (s)`);
    for (const n of names) {
      const f = figures[n];
      const g = { openSeconds: median(f.openSeconds), openP50Ms: median(f.openP50Ms), firstIdleBytes: median(f.firstIdleBytes),
        meanIdleBytes: median(f.meanIdleBytes), wallSeconds: median(f.wallSeconds) };
      result.figures[n] = g;
      console.log(`${n.padEnd(38)} ${g.openSeconds.toFixed(2).padStart(8)}  ${(g.openSeconds / median(figures.floor.openSeconds)).toFixed(3)}  ` +
        `${g.openP50Ms.toFixed(2).padStart(8)}  ${String(g.firstIdleBytes).padStart(14)}  ${g.meanIdleBytes.toFixed(0).padStart(13)}  ${g.wallSeconds.toFixed(1).padStart(8)}`);
    }
    fs.mkdirSync(path.join(root, 'bench', 'results'), { recursive: true });
    fs.writeFileSync(path.join(root, 'bench', 'results', 'attach.json'), JSON.stringify(result, null, 2) + '\n');
  } finally {
    if (base) await base.stop();
    await srv.stop();
    fixture.cleanup();
  }
}

main().catch((e) => { console.error(e); process.exitCode = 1; });
