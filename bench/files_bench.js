'use strict';
// File transfer figures against the real server on loopback:
//   download  a 1 GiB file through "/download", side by side with nginx (sendfile) serving the
//             same file from its page cache, timed by curl; rounds interleaved, medians reported.
//             With BASELINE_BIN=another build, that build is timed as a third column.
//   slow      one client reading a 1 GiB download at about 20 MB/s for 5 s: the server's
//             largest RSS growth over its RSS before (sampled every 50 ms).
//   paste     the server's peak RSS growth (VmHWM, reset through clear_refs before each run)
//             for one 100 MiB image (about 133 MiB of base64 in JSON), then for four at once.
// Usage (as root, after a build):
//   CORVANE_BIN=$PWD/build/corvane node bench/files_bench.js [rounds=5]
// Prints a table and writes bench/results/files.json.
const { execFileSync, spawn } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const http = require('node:http');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { startServer, freePort, root } = require('../tests/e2e/lib/server');
const { createUsers } = require('../tests/e2e/lib/users');
const { tokenFor, newSecret } = require('../tests/e2e/lib/tokens');

const rounds = Number(process.argv[2] || 5);
const GiB = 1024 * 1024 * 1024;
const MiB = 1024 * 1024;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };

function status(pid) {
  const out = {};
  for (const line of fs.readFileSync(`/proc/${pid}/status`, 'utf8').split('\n')) {
    const m = line.match(/^(\w+):\s+(\d+) kB/);
    if (m) out[m[1]] = Number(m[2]) * 1024;
  }
  return out;
}

// curl's own measure of the transfer, in bytes per second.
function curlSpeed(url, cookie) {
  const args = ['-s', '-o', '/dev/null', '-w', '%{speed_download} %{size_download}'];
  if (cookie) args.push('-b', cookie);
  const [speed, size] = execFileSync('curl', [...args, url]).toString().split(' ').map(Number);
  if (size !== GiB) throw new Error(`${url}: ${size} bytes`);
  return speed;
}

async function startNginx(dir) {
  const port = await freePort();
  const prefix = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-bench-nginx-'));
  fs.writeFileSync(path.join(prefix, 'nginx.conf'), `daemon off;
master_process off;
pid ${prefix}/nginx.pid;
error_log ${prefix}/error.log;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  client_body_temp_path ${prefix}/cb; proxy_temp_path ${prefix}/p; fastcgi_temp_path ${prefix}/f;
  uwsgi_temp_path ${prefix}/u; scgi_temp_path ${prefix}/s;
  server { listen 127.0.0.1:${port}; root ${dir}; }
}
`);
  const child = spawn('/usr/sbin/nginx', ['-p', `${prefix}/`, '-c', `${prefix}/nginx.conf`], { stdio: 'ignore' });
  for (let i = 0; i < 100; i++) {
    const up = await new Promise((resolve) => { const s = net.connect(port, '127.0.0.1', () => { s.destroy(); resolve(true); }); s.on('error', () => resolve(false)); });
    if (up) break;
    await sleep(50);
  }
  return { url: `http://127.0.0.1:${port}`, stop: () => { child.kill('SIGKILL'); fs.rmSync(prefix, { recursive: true, force: true }); } };
}

// Reads a download at about bytesPerSecond for ms milliseconds; returns the largest RSS growth.
async function slowClient(srv, cookie, file, bytesPerSecond, ms) {
  const before = status(srv.child.pid).VmRSS;
  let peak = 0;
  let received = 0;
  const s = net.connect(srv.port, '127.0.0.1');
  await new Promise((r) => s.on('connect', r));
  s.write(`GET /download?path=${encodeURIComponent(file)} HTTP/1.1\r\nHost: x\r\nCookie: ${cookie}\r\n\r\n`);
  s.on('data', (d) => { received += d.length; });
  const start = Date.now();
  while (Date.now() - start < ms) {
    const allowed = ((Date.now() - start) / 1000) * bytesPerSecond;
    if (received > allowed) s.pause(); else s.resume();
    peak = Math.max(peak, status(srv.child.pid).VmRSS - before);
    await sleep(50);
  }
  s.destroy();
  return { peak, received };
}

function paste(srv, cookie, body) {
  return new Promise((resolve, reject) => {
    const req = http.request(`${srv.url}/paste-image`, { method: 'POST', headers: { cookie, 'content-length': body.length } }, (res) => {
      let text = '';
      res.on('data', (d) => { text += d; });
      res.on('end', () => (res.statusCode === 200 ? resolve(JSON.parse(text).path) : reject(new Error(`${res.statusCode} ${text}`))));
    });
    req.on('error', reject);
    for (let i = 0; i < body.length; i += MiB) req.write(body.subarray(i, i + MiB));
    req.end();
  });
}

async function pastePeak(srv, cookie, body, count) {
  fs.writeFileSync(`/proc/${srv.child.pid}/clear_refs`, '5');  // VmHWM starts again from VmRSS
  const before = status(srv.child.pid).VmRSS;
  const paths = await Promise.all(Array.from({ length: count }, () => paste(srv, cookie, body)));
  const peak = status(srv.child.pid).VmHWM - before;
  for (const p of paths) fs.rmSync(p);
  return peak;
}

async function main() {
  const secret = newSecret();
  const fixture = createUsers(1, { shell: '/bin/sh' });
  const [user] = fixture.users;
  const dir = fs.mkdtempSync(path.join('/var/tmp', 'corvane-bench-files-'));
  fs.chmodSync(dir, 0o755);
  const file = path.join(dir, 'big.bin');
  const servers = [];
  let nginx;
  try {
    execFileSync('head', ['-c', String(GiB), '/dev/urandom'], { stdio: ['ignore', fs.openSync(file, 'w'), 'inherit'] });
    fs.chmodSync(file, 0o644);
    execFileSync('cat', [file], { stdio: ['ignore', 'ignore', 'inherit'] });  // into the page cache
    const cookie = `corvane_session=${tokenFor(secret, user.name)}`;
    const srv = await startServer({ env: { JWT_SECRET: secret } });
    servers.push(srv);
    const columns = [['corvane', `${srv.url}/download?path=${encodeURIComponent(file)}`, cookie]];
    if (process.env.BASELINE_BIN) {
      const base = await startServer({ env: { JWT_SECRET: secret }, binary: process.env.BASELINE_BIN });
      servers.push(base);
      columns.push(['baseline', `${base.url}/download?path=${encodeURIComponent(file)}`, cookie]);
    }
    nginx = await startNginx(dir);
    columns.push(['nginx', `${nginx.url}/big.bin`, null]);

    const speeds = Object.fromEntries(columns.map(([name]) => [name, []]));
    for (let r = 0; r < rounds; r++) {
      // Each round starts with the next column, so that none always runs first.
      for (let i = 0; i < columns.length; i++) {
        const [name, url, c] = columns[(r + i) % columns.length];
        speeds[name].push(curlSpeed(url, c));
      }
    }
    const results = { rounds, download: {} };
    console.log(`download of 1 GiB, median of ${rounds} rounds:`);
    for (const [name] of columns) {
      results.download[name] = median(speeds[name]);
      console.log(`  ${name.padEnd(9)} ${(median(speeds[name]) / MiB).toFixed(0)} MiB/s  (rounds: ${speeds[name].map((s) => (s / MiB).toFixed(0)).join(' ')})`);
    }
    console.log(`  corvane / nginx: ${(results.download.corvane / results.download.nginx).toFixed(2)}`);

    const slow = await slowClient(srv, cookie, file, 20 * 1000 * 1000, 5000);
    results.slow = slow;
    console.log(`slow client (20 MB/s, 5 s, ${(slow.received / MiB).toFixed(0)} MiB read): largest RSS growth ${(slow.peak / MiB).toFixed(1)} MiB`);

    const image = crypto.randomBytes(100 * MiB);
    const body = Buffer.from(JSON.stringify({ data: image.toString('base64'), type: 'image/png' }));
    await sleep(500);
    results.paste1 = await pastePeak(srv, cookie, body, 1);
    results.paste4 = await pastePeak(srv, cookie, body, 4);
    console.log(`paste of a 100 MiB image (${(body.length / MiB).toFixed(0)} MiB body): peak RSS growth ${(results.paste1 / MiB).toFixed(1)} MiB; four at once: ${(results.paste4 / MiB).toFixed(1)} MiB`);

    fs.mkdirSync(path.join(root, 'bench', 'results'), { recursive: true });
    fs.writeFileSync(path.join(root, 'bench', 'results', 'files.json'), JSON.stringify(results, null, 2) + '\n');
  } finally {
    if (nginx) nginx.stop();
    for (const s of servers) await s.stop();
    fs.rmSync(dir, { recursive: true, force: true });
    fixture.cleanup();
  }
}

main().catch((e) => { console.error(e); process.exitCode = 1; });
