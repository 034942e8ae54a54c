'use strict';
// Many terminals busy at once for a long time: every terminal types a command key by key at a
// fast typist's pace (one key every 150 to 250 ms, the next key only after the echo of the last),
// runs it, and reads its output (a few hundred lines) before typing the next. The echo time of
// every key is the time from sending it to the first message that holds it.
// The terminals belong to several users (one tmux server each), so that a single tmux server
// is not what is measured. Loopback only; stops by itself after the given duration.
// Usage (as root, after a build):
//   CORVANE_BIN=$PWD/build/corvane node bench/terminal_soak.js [seconds=600] [terminals=200] [users=10]
// Prints echo p50/p99/max per minute and overall, commands run and errors; exits 1 when the
// overall echo p99 is 50 ms or more, or any error happened (a connection closed, an echo or
// a command's output not arriving, the server gone).
// On a small machine the load itself (200 shells, their tmux servers and this one client
// process) takes the cores, so two side figures tell the server's share apart: every few
// seconds bench/terminal_probe.py, a client program of its own, times 50 keys on an extra
// session through the server ("probe ws") and straight on a tmux client's PTY ("probe floor",
// no server at all); and this process's own event-loop delay shows how late it reads.
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync, execFile } = require('node:child_process');
const { monitorEventLoopDelay } = require('node:perf_hooks');
const { startServer } = require('../tests/e2e/lib/server');
const { createUsers } = require('../tests/e2e/lib/users');
const { tokenFor, newSecret } = require('../tests/e2e/lib/tokens');
const { openTerminal, sleep } = require('../tests/e2e/lib/terminal');

const seconds = Number(process.argv[2] || 600);
const terminalCount = Number(process.argv[3] || 200);
const userCount = Math.min(Number(process.argv[4] || 10), terminalCount);
const echoLimitMs = 5000;
const outputLimitMs = 30000;
const p99LimitMs = 50;

const quantile = (xs, q) => { const s = Float64Array.from(xs).sort(); return s.length ? s[Math.min(s.length - 1, Math.floor(q * s.length))] : NaN; };
// maxOf(xs) runs out of stack at a few hundred thousand values.
const maxOf = (xs) => xs.reduce((a, b) => (b > a ? b : a), -Infinity);
const now = () => Number(process.hrtime.bigint()) / 1e6;

// The typed text and a marker that only the shell's output can hold (the typed text reads
// "end-$((6*7+N))", the output "end-<number>").
const command = (n) => `seq 1 ${200 + (n % 100)} | tail -n 50; echo end-$((6*7+${n % 10}))`;
const marker = (n) => new RegExp(`end-${42 + (n % 10)}\\b`);

function cpuMs(pid) {
  let ns = 0;
  for (const t of fs.readdirSync(`/proc/${pid}/task`)) {
    try { ns += Number(fs.readFileSync(`/proc/${pid}/task/${t}/schedstat`, 'utf8').split(' ')[0]); } catch { /* gone */ }
  }
  return ns / 1e6;
}
const rssMiB = (pid) => Number(fs.readFileSync(`/proc/${pid}/status`, 'utf8').match(/^VmRSS:\s+(\d+) kB/m)[1]) / 1024;

async function main() {
  const secret = newSecret();
  const fixture = createUsers(userCount);
  const srv = await startServer({ env: { JWT_SECRET: secret } });
  const terms = [];
  let failed = false;
  try {
    for (const pid of [srv.child.pid, process.pid]) {
      const hard = fs.readFileSync(`/proc/${pid}/limits`, 'utf8').match(/^Max open files\s+\S+\s+(\S+)/m)[1];
      execFileSync('prlimit', ['--pid', String(pid), `--nofile=${hard}:`]);
    }
    const cookies = fixture.users.map((u) => `corvane_session=${tokenFor(secret, u.name, 2 * seconds + 3600)}`);
    const t0 = now();
    for (let i = 0; i < terminalCount; i += 20) {
      const batch = [];
      for (let j = i; j < Math.min(terminalCount, i + 20); j++) {
        const cookie = cookies[j % userCount];
        batch.push((async () => {
          const r = await fetch(`${srv.url}/sessions`, { method: 'POST', headers: { cookie }, body: JSON.stringify({ name: `soak${j}` }) });
          if (!r.ok) throw new Error(`session soak${j}: ${r.status}`);
          const term = await openTerminal(srv, cookie, { session: `soak${j}` });
          await term.run('echo ready-$((1+1))', /ready-2/, 30000);
          return term;
        })());
      }
      terms.push(...(await Promise.all(batch)));
    }
    // The side probes' own session, on the first user's tmux server like 1 in 10 terminals.
    const probeUser = fixture.users[0];
    const probeMade = await fetch(`${srv.url}/sessions`, { method: 'POST', headers: { cookie: cookies[0] }, body: '{"name":"probe"}' });
    if (!probeMade.ok) throw new Error(`session probe: ${probeMade.status}`);
    console.log(`${terminalCount} terminals of ${userCount} users ready in ${((now() - t0) / 1000).toFixed(1)} s; typing for ${seconds} s`);

    const echoes = [];            // every echo time, ms
    const perMinute = [];         // echo times by minute of the run
    const errors = {};
    const error = (what) => { errors[what] = (errors[what] || 0) + 1; };
    let commands = 0;
    const start = now();
    const end = start + seconds * 1000;
    const cpu0 = cpuMs(srv.child.pid);
    const rss0 = rssMiB(srv.child.pid);

    const probe = { ws: [], floor: [] };
    const probeScript = path.join(__dirname, 'terminal_probe.py');
    const probeRun = (...args) => new Promise((resolve, reject) => execFile('python3', [probeScript, ...args.map(String)], (e, out) => (e ? reject(e) : resolve(JSON.parse(out)))));
    const probing = (async () => {
      for (let i = 0; now() < end - 5000; i++) {
        const which = i % 2 ? 'floor' : 'ws';
        try {
          probe[which].push(...(await (which === 'ws' ? probeRun('ws', srv.port, cookies[0], 'probe', 'echo', 50) : probeRun('floor', probeUser.name, 'probe', 'echo', 50))));
        } catch (e) { error(`probe ${which}: ${e.message.split('\n')[0]}`); }
        await sleep(2000);
      }
    })();
    const loopDelay = monitorEventLoopDelay({ resolution: 10 });
    loopDelay.enable();

    const drive = async (term, index) => {
      let n = index;
      await sleep(Math.random() * 250);
      for (;;) {
        const text = command(n);
        for (const ch of text) {
          if (now() >= end) return;
          if (term.closed) { error('connection closed'); return; }
          const from = term.text.length;
          const sent = now();
          term.type(ch);
          try {
            await term.waitFor(new RegExp(ch.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')), echoLimitMs, from);
          } catch {
            error(term.closed ? 'connection closed' : `no echo within ${echoLimitMs} ms`);
            return;
          }
          const ms = now() - sent;
          echoes.push(ms);
          const minute = Math.floor((sent - start) / 60000);
          (perMinute[minute] ||= []).push(ms);
          await sleep(150 + Math.random() * 100);
        }
        const from = term.text.length;
        term.type('\r');
        try {
          await term.waitFor(marker(n), outputLimitMs, from);
        } catch {
          error(term.closed ? 'connection closed' : `no command output within ${outputLimitMs} ms`);
          return;
        }
        commands++;
        // Keep the collected text short: a long soak would otherwise hold every byte.
        term.text = term.text.slice(-4096);
        term.messages.length = 0;
        n += terminalCount;
      }
    };
    const minuteTimer = setInterval(() => {
      const m = Math.floor((now() - start) / 60000) - 1;
      const xs = perMinute[m] || [];
      console.log(`minute ${m + 1}: ${xs.length} keys, echo p50 ${quantile(xs, 0.5).toFixed(1)} ms p99 ${quantile(xs, 0.99).toFixed(1)} ms max ${maxOf(xs).toFixed(1)} ms; ` +
        `${commands} commands so far; server RSS ${rssMiB(srv.child.pid).toFixed(1)} MiB`);
    }, 60000);
    await Promise.all([...terms.map((t, i) => drive(t, i)), probing]);
    clearInterval(minuteTimer);
    loopDelay.disable();
    const elapsed = (now() - start) / 1000;
    const cpu = (cpuMs(srv.child.pid) - cpu0) / 1000;

    if (srv.exited) { error(`server exited ${JSON.stringify(srv.exited)}`); }
    const open = terms.filter((t) => !t.closed).length;
    if (open < terms.length) error(`${terms.length - open} connections closed at the end`);
    const p50 = quantile(echoes, 0.5), p99 = quantile(echoes, 0.99);
    console.log(`${elapsed.toFixed(0)} s, ${terminalCount} terminals: ${echoes.length} keys (${(echoes.length / elapsed).toFixed(0)}/s), ${commands} commands`);
    console.log(`echo p50 ${p50.toFixed(2)} ms, p99 ${p99.toFixed(2)} ms, p99.9 ${quantile(echoes, 0.999).toFixed(2)} ms, max ${maxOf(echoes).toFixed(2)} ms`);
    for (const which of ['ws', 'floor']) {
      const xs = probe[which];
      console.log(`probe ${which.padEnd(5)}: ${xs.length} keys, echo p50 ${quantile(xs, 0.5).toFixed(2)} ms, p99 ${quantile(xs, 0.99).toFixed(2)} ms, max ${maxOf(xs).toFixed(2)} ms`);
    }
    console.log(`this client's event-loop delay: p50 ${(loopDelay.percentile(50) / 1e6).toFixed(1)} ms, p99 ${(loopDelay.percentile(99) / 1e6).toFixed(1)} ms, max ${(loopDelay.max / 1e6).toFixed(1)} ms`);
    console.log(`server CPU ${cpu.toFixed(1)} s (${(100 * cpu / elapsed).toFixed(0)}% of one core), RSS ${rss0.toFixed(1)} -> ${rssMiB(srv.child.pid).toFixed(1)} MiB`);
    console.log(`errors: ${Object.keys(errors).length ? JSON.stringify(errors) : 'none'}`);
    failed = Object.keys(errors).length > 0 || !(p99 < p99LimitMs);
    console.log(failed ? `FAIL (echo p99 must stay under ${p99LimitMs} ms, with no error)` : 'OK');
  } finally {
    for (const t of terms) t.ws.terminate();
    await srv.stop();
    fixture.cleanup();
  }
  if (failed) process.exitCode = 1;
}

main().catch((e) => { console.error(e); process.exitCode = 1; });
