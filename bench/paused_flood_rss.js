'use strict';
// How much a user's tmux server grows while terminals keep their output paused: a session runs
// `yes`, and N terminals attach to it through the server and send {"type":"pause"} right after
// the handshake (and again every second, so that no pause lapses). tmux server RSS is sampled
// every second. Loopback only; ends by itself.
// Usage (as root, after a build):
//   CORVANE_BIN=$PWD/build/corvane node bench/paused_flood_rss.js [seconds=120] [clients=20]
// Prints the baseline (the flooding session alone, history full), the peak and the last sample;
// exits 1 when the peak is 32 MiB or more above the baseline.
const { startServer } = require('../tests/e2e/lib/server');
const { createUsers } = require('../tests/e2e/lib/users');
const { tokenFor, newSecret } = require('../tests/e2e/lib/tokens');
const { pausedFlood } = require('../tests/e2e/lib/paused_flood');

const seconds = Number(process.argv[2] || 120);
const clients = Number(process.argv[3] || 20);
const limitMiB = 32;

async function main() {
  const secret = newSecret();
  const fixture = createUsers(1);
  const srv = await startServer({ env: { JWT_SECRET: secret } });
  let ok = false;
  try {
    const [user] = fixture.users;
    const cookie = `corvane_session=${tokenFor(secret, user.name)}`;
    const r = await pausedFlood({ srv, cookie, user, clients, seconds, log: (l) => console.log(l) });
    const growth = r.peak - r.baseline;
    console.log(`clients=${clients} seconds=${seconds} baseline=${r.baseline.toFixed(1)} MiB peak=${r.peak.toFixed(1)} MiB `
      + `last=${r.last.toFixed(1)} MiB growth=${growth.toFixed(1)} MiB (limit ${limitMiB})`);
    ok = growth < limitMiB;
  } finally {
    await srv.stop();
    fixture.cleanup();
  }
  process.exit(ok ? 0 : 1);
}

main().catch((e) => { console.error(e); process.exit(1); });
