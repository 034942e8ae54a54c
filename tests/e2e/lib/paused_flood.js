'use strict';
// Terminals that pause their output right after the handshake while the session floods, and the
// user's tmux server's memory meanwhile: for the end-to-end test and bench/paused_flood_rss.js.
const fs = require('node:fs');
const { openTerminal, tmuxAs, sleep } = require('./terminal');

const rssMiB = (pid) => Number(fs.readFileSync(`/proc/${pid}/status`, 'utf8').match(/^VmRSS:\s+(\d+) kB/m)[1]) / 1024;

// Creates the session `name` running `yes` for the user, waits until its history is full, then
// opens `clients` terminals on it through the server; each sends {"type":"pause"} as soon as it
// is open and again every renewMs (so that no pause lapses). Samples the tmux server's RSS every
// second for `seconds`. Resolves with { baseline, peak, last, samples } in MiB; every terminal is
// closed and the session killed before it does.
async function pausedFlood({ srv, cookie, user, clients, seconds, renewMs = 1000, name = 'flood', log = () => {} }) {
  tmuxAs(user, ['new-session', '-d', '-s', name, '-x', '80', '-y', '24', 'yes']);
  const pid = Number(tmuxAs(user, ['display-message', '-p', '#{pid}']).trim());
  await sleep(3000); // the history is full: from now on the session alone holds steady
  const baseline = rssMiB(pid);
  const terms = [];
  const timers = [];
  try {
    await Promise.all(Array.from({ length: clients }, async () => {
      const term = await openTerminal(srv, cookie, { session: name });
      term.send({ type: 'pause' });
      timers.push(setInterval(() => { if (!term.closed) term.send({ type: 'pause' }); }, renewMs));
      terms.push(term);
    }));
    const samples = [];
    for (let s = 1; s <= seconds; s++) {
      await sleep(1000);
      samples.push(rssMiB(pid));
      if (s % 10 === 0) log(`${s} s: tmux server RSS ${samples[samples.length - 1].toFixed(1)} MiB (baseline ${baseline.toFixed(1)})`);
    }
    return { baseline, peak: Math.max(...samples), last: samples[samples.length - 1], samples };
  } finally {
    for (const t of timers) clearInterval(t);
    for (const t of terms) t.ws.terminate();
    try { tmuxAs(user, ['kill-session', '-t', `=${name}`]); } catch { /* gone */ }
  }
}

module.exports = { pausedFlood, rssMiB };
