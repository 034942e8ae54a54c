'use strict';
// Paused terminals cannot make the user's tmux server grow: terminals that pause right after the
// handshake (and keep asking) while their session floods with `yes`. tmux queues output for a
// client it cannot write to without limit, so a pause that left the terminal unread would grow
// the tmux server by megabytes a second. A shorter form of bench/paused_flood_rss.js.
const test = require('node:test');
const assert = require('node:assert/strict');
const { startServer } = require('./lib/server');
const { createUsers } = require('./lib/users');
const { tokenFor, newSecret } = require('./lib/tokens');
const { pausedFlood } = require('./lib/paused_flood');

test('paused terminals during a flood', async (t) => {
  const secret = newSecret();
  const fixture = createUsers(1);
  const srv = await startServer({ env: { JWT_SECRET: secret } });
  t.after(async () => { await srv.stop(); fixture.cleanup(); });
  const [user] = fixture.users;
  const cookie = `corvane_session=${tokenFor(secret, user.name)}`;

  await t.test('10 terminals paused for 30 s of `yes`: the tmux server grows by less than 16 MiB', async () => {
    const r = await pausedFlood({ srv, cookie, user, clients: 10, seconds: 30 });
    t.diagnostic(`tmux server RSS baseline ${r.baseline.toFixed(1)} MiB, peak ${r.peak.toFixed(1)} MiB`);
    assert.ok(r.peak - r.baseline < 16, `grew ${(r.peak - r.baseline).toFixed(1)} MiB: ${r.samples.map((x) => x.toFixed(0)).join(' ')}`);
  });
});
