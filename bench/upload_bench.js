'use strict';
// Upload figures against the real server on loopback, for a 1 GiB file:
//   upload    curl POSTs the file to "/upload" (streamed from the file, Content-Length stated);
//             the time from the start to the reply, which comes once every byte is on disk
//   cat       the same bytes written by `cat > file` run as the same user, stdin from the file
//             (GNU cat then copies inside the kernel: copy_file_range, no byte through user space)
//   pipe      `cat src | cat > file` as the user: the writing cat reads a pipe, as the upload's does
//   memory    the server's peak RSS (VmHWM, reset through clear_refs before each upload) over
//             its RSS before
// The rounds interleave the two writers into the same directory (each file removed after its
// round); medians are reported.
// Usage (as root, after a build):
//   CORVANE_BIN=$PWD/build/corvane node bench/upload_bench.js [rounds=5]
// Prints a table and writes bench/results/upload.json.
const { execFileSync } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { startServer, root } = require('../tests/e2e/lib/server');
const { createUsers } = require('../tests/e2e/lib/users');
const { tokenFor, newSecret } = require('../tests/e2e/lib/tokens');
const { tmuxAsOk } = require('../tests/e2e/lib/terminal');

const rounds = Number(process.argv[2] || 5);
const GiB = 1024 * 1024 * 1024;
const MiB = 1024 * 1024;
const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };

function kb(pid, field) {
  return Number(fs.readFileSync(`/proc/${pid}/status`, 'utf8').match(new RegExp(`^${field}:\\s+(\\d+) kB`, 'm'))[1]);
}

function seconds(fn) {
  const start = process.hrtime.bigint();
  fn();
  return Number(process.hrtime.bigint() - start) / 1e9;
}

async function main() {
  const secret = newSecret();
  const fixture = createUsers(1, { shell: '/bin/sh' });
  const [user] = fixture.users;
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-bench-upload-'));
  const dest = path.join(work, 'dest');
  fs.mkdirSync(dest);
  fs.chownSync(dest, user.uid, user.gid);
  const src = path.join(work, 'src.bin');
  const block = crypto.randomBytes(MiB);
  const fd = fs.openSync(src, 'w');
  for (let i = 0; i < GiB / MiB; i++) fs.writeSync(fd, block);
  fs.closeSync(fd);
  fs.chmodSync(src, 0o644);
  fs.chmodSync(work, 0o755);
  const srv = await startServer({ env: { JWT_SECRET: secret } });
  const rows = { upload: [], cat: [], pipe: [], growthMiB: [] };
  try {
    if (!tmuxAsOk(user, ['new-session', '-d', '-s', 'bench', '-c', dest])) throw new Error('tmux session');
    const cookie = `corvane_session=${tokenFor(secret, user.name)}`;
    const url = `${srv.url}/upload?session=bench&name=up.bin`;
    for (let r = 0; r < rounds; r++) {
      // Dirty pages of the last round are written out first, so that no round pays for another.
      execFileSync('sync');
      rows.cat.push(GiB / seconds(() => execFileSync('runuser', ['-u', user.name, '--', 'sh', '-c', 'cat > "$1"', 'sh', path.join(dest, 'cat.bin')], { stdio: [fs.openSync(src, 'r'), 'ignore', 'inherit'] })));
      fs.rmSync(path.join(dest, 'cat.bin'));
      execFileSync('sync');
      rows.pipe.push(GiB / seconds(() => execFileSync('runuser', ['-u', user.name, '--', 'sh', '-c', 'cat "$2" | cat > "$1"', 'sh', path.join(dest, 'cat.bin'), src], { stdio: ['ignore', 'ignore', 'inherit'] })));
      fs.rmSync(path.join(dest, 'cat.bin'));
      execFileSync('sync');
      fs.writeFileSync(`/proc/${srv.child.pid}/clear_refs`, '5');  // VmHWM := VmRSS
      const before = kb(srv.child.pid, 'VmRSS');
      let reply = '';
      rows.upload.push(GiB / seconds(() => {
        reply = execFileSync('curl', ['-sS', '-X', 'POST', '-T', src, '-b', cookie, '-H', 'Expect:', url]).toString();
      }));
      rows.growthMiB.push((kb(srv.child.pid, 'VmHWM') - before) / 1024);
      if (JSON.parse(reply).path !== path.join(dest, 'up.bin')) throw new Error(`reply ${reply}`);
      if (fs.statSync(path.join(dest, 'up.bin')).size !== GiB) throw new Error('short file');
      fs.rmSync(path.join(dest, 'up.bin'));
      process.stderr.write(`round ${r + 1}: cat ${(rows.cat[r] / MiB).toFixed(0)} MiB/s, pipe ${(rows.pipe[r] / MiB).toFixed(0)} MiB/s, upload ${(rows.upload[r] / MiB).toFixed(0)} MiB/s, growth ${rows.growthMiB[r].toFixed(1)} MiB\n`);
    }
  } finally {
    await srv.stop();
    fixture.cleanup();
    fs.rmSync(work, { recursive: true, force: true });
  }
  const result = {
    rounds,
    catMiBps: median(rows.cat) / MiB,
    pipeMiBps: median(rows.pipe) / MiB,
    uploadMiBps: median(rows.upload) / MiB,
    ratio: median(rows.upload) / median(rows.cat),
    pipeRatio: median(rows.upload) / median(rows.pipe),
    growthMiB: median(rows.growthMiB),
    maxGrowthMiB: Math.max(...rows.growthMiB),
    raw: rows,
  };
  console.log(`1 GiB, ${rounds} rounds, medians`);
  console.log(`  cat > file as the user  ${result.catMiBps.toFixed(0)} MiB/s`);
  console.log(`  cat | cat > file        ${result.pipeMiBps.toFixed(0)} MiB/s`);
  console.log(`  POST /upload            ${result.uploadMiBps.toFixed(0)} MiB/s   (${result.ratio.toFixed(2)}x of cat, ${result.pipeRatio.toFixed(2)}x of cat | cat)`);
  console.log(`  server peak RSS growth  ${result.growthMiB.toFixed(1)} MiB (largest ${result.maxGrowthMiB.toFixed(1)} MiB)`);
  fs.mkdirSync(path.join(root, 'bench', 'results'), { recursive: true });
  fs.writeFileSync(path.join(root, 'bench', 'results', 'upload.json'), JSON.stringify(result, null, 2) + '\n');
}

main().catch((e) => { console.error(e); process.exit(1); });
