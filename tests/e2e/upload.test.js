'use strict';
// Uploads against the real executable, a throw-away account and its real tmux: the file lands in
// the directory of the session's active pane, written as the user (owner, mode, bytes), never
// over another file, never where the user may not write; a body cut short leaves nothing; the
// server holds no body in memory (1 GiB); names that try to escape stay one directory entry.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const http = require('node:http');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { startServer, rawRequest } = require('./lib/server');
const { createUsers } = require('./lib/users');
const { tokenFor, newSecret } = require('./lib/tokens');
const { eventually, tmuxAsOk, zombieChildren } = require('./lib/terminal');

const q = encodeURIComponent;
const GiB = 1024 * 1024 * 1024;

// The upload children (the shell and its cat) of a user.
function writersOf(user) {
  try {
    return execFileSync('pgrep', ['-u', String(user.uid), '-f', '^(/bin/sh -c|cat$)']).toString().split('\n').filter(Boolean);
  } catch { return []; }
}

// kB of a process's memory line in /proc/PID/status.
function memoryKb(pid, field) {
  const m = fs.readFileSync(`/proc/${pid}/status`, 'utf8').match(new RegExp(`^${field}:\\s+(\\d+) kB`, 'm'));
  return Number(m[1]);
}

// Streams size bytes (a repeated random MiB) as the body of one upload, over http.request with
// a stated length; resolves with the reply, its text and the sha256 of what was sent.
function streamUpload(srv, cookie, url, size) {
  const block = crypto.randomBytes(1024 * 1024);
  const hash = crypto.createHash('sha256');
  return new Promise((resolve, reject) => {
    const req = http.request(srv.url + url, { method: 'POST', headers: { cookie, 'content-length': String(size) } }, (res) => {
      let text = '';
      res.on('data', (d) => { text += d; });
      res.on('end', () => resolve({ status: res.statusCode, text, sha256: hash.digest('hex') }));
    });
    req.on('error', reject);
    let sent = 0;
    const pump = () => {
      while (sent < size) {
        const piece = block.subarray(0, Math.min(block.length, size - sent));
        hash.update(piece);
        sent += piece.length;
        if (!req.write(piece)) { req.once('drain', pump); return; }
      }
      req.end();
    };
    pump();
  });
}

function sha256File(file) {
  return new Promise((resolve, reject) => {
    const h = crypto.createHash('sha256');
    fs.createReadStream(file, { highWaterMark: 1 << 20 }).on('data', (d) => h.update(d)).on('end', () => resolve(h.digest('hex'))).on('error', reject);
  });
}

test('uploads', async (t) => {
  const secret = newSecret();
  const fixture = createUsers(1, { shell: '/bin/sh' });
  const [user] = fixture.users;
  const srv = await startServer({ env: { JWT_SECRET: secret } });
  // The user's own directory, and one of root's that the user may enter but not write.
  const mine = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-upload-'));
  fs.chownSync(mine, user.uid, user.gid);
  const roots = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-upload-root-'));
  fs.chmodSync(roots, 0o755);
  t.after(async () => {
    await srv.stop();
    fixture.cleanup();
    fs.rmSync(mine, { recursive: true, force: true });
    fs.rmSync(roots, { recursive: true, force: true });
  });
  assert.ok(tmuxAsOk(user, ['new-session', '-d', '-s', 'work', '-c', mine]));
  assert.ok(tmuxAsOk(user, ['new-session', '-d', '-s', 'ro', '-c', roots]));
  const cookie = `corvane_session=${tokenFor(secret, user.name)}`;
  const upload = (session, name, body, init = {}) =>
    fetch(`${srv.url}/upload?session=${q(session)}&name=${q(name)}`, { method: 'POST', body, redirect: 'manual', ...init, headers: { cookie, ...init.headers } });
  const clean = (dir) => { for (const f of fs.readdirSync(dir)) fs.rmSync(path.join(dir, f), { recursive: true }); };

  await t.test('into the pane\'s directory as the user; a taken name gets the next number', async () => {
    const bytes = crypto.randomBytes(300000);
    for (const expected of ['notes.pdf', 'notes-1.pdf', 'notes-2.pdf']) {
      const res = await upload('work', 'notes.pdf', bytes);
      assert.equal(res.status, 200);
      assert.equal(res.headers.get('content-type'), 'application/json; charset=utf-8');
      const { path: p } = await res.json();
      assert.equal(p, path.join(mine, expected));
      const st = fs.statSync(p);
      assert.equal(st.uid, user.uid);
      assert.equal(st.gid, user.gid);
      assert.equal(st.mode & 0o7777, 0o644);
      assert.ok(fs.readFileSync(p).equals(bytes), expected);
    }
    // A chunked body, and an empty one.
    const chunked = await upload('work', 'stream.txt', new ReadableStream({
      start(c) { c.enqueue(new TextEncoder().encode('one ')); c.enqueue(new TextEncoder().encode('two')); c.close(); },
    }), { duplex: 'half' });
    assert.equal(chunked.status, 200);
    assert.equal(fs.readFileSync(path.join(mine, 'stream.txt'), 'utf8'), 'one two');
    const empty = await upload('work', 'empty', '');
    assert.deepEqual(await empty.json(), { path: path.join(mine, 'empty') });
    assert.equal(fs.statSync(path.join(mine, 'empty')).size, 0);
    // The pane moved on: so does the upload.
    fs.mkdirSync(path.join(mine, 'sub'));
    fs.chownSync(path.join(mine, 'sub'), user.uid, user.gid);
    assert.ok(tmuxAsOk(user, ['send-keys', '-t', 'work', `cd ${mine}/sub`, 'Enter']));
    await eventually(async () => (await (await upload('work', 'x', 'x')).json()).path === path.join(mine, 'sub', 'x'), 5000, 'upload into sub');
    assert.ok(tmuxAsOk(user, ['send-keys', '-t', 'work', `cd ${mine}`, 'Enter']));
    await eventually(async () => (await (await upload('work', 'y', 'y')).json()).path === path.join(mine, 'y'), 5000, 'upload into the first directory');
    assert.deepEqual(writersOf(user), []);
    assert.deepEqual(zombieChildren(srv.child.pid), []);
    clean(mine);
  });

  await t.test('refusals: a directory the user may not write, bad sessions and names, the method', async () => {
    let res = await upload('ro', 'a.txt', 'data');
    assert.equal(res.status, 403);
    assert.equal(res.headers.get('content-type'), 'text/plain; charset=utf-8');
    assert.equal(await res.text(), 'upload failed: permission denied\n');
    assert.deepEqual(fs.readdirSync(roots), []);

    const cases = [
      // query, status, body
      [`session=a%20b&name=x`, 400, 'invalid session\n'],
      [`name=x`, 400, 'invalid session\n'],
      [`session=work&name=%FF`, 400, 'invalid name\n'],
      [`session=work&name=%C0%AF`, 400, 'invalid name\n'],
    ];
    for (const [query, status, body] of cases) {
      res = await fetch(`${srv.url}/upload?${query}`, { method: 'POST', body: 'x', headers: { cookie } });
      assert.equal(res.status, status, query);
      assert.equal(await res.text(), body, query);
    }
    res = await fetch(`${srv.url}/upload?session=work&name=x`, { headers: { cookie } });
    assert.equal(res.status, 405);
    res = await fetch(`${srv.url}/upload?session=work&name=x`, { method: 'POST', body: 'x', redirect: 'manual' });
    assert.equal(res.status, 302);
    assert.equal(res.headers.get('location'), '/login');
    // A stated length beyond the free space: refused before a byte is read or a file made.
    const reply = await rawRequest(srv.port, `POST /upload?session=work&name=huge HTTP/1.1\r\nHost: x\r\nCookie: ${cookie}\r\nContent-Length: ${2 ** 52}\r\n\r\n`);
    assert.match(reply, /^HTTP\/1\.1 413 /);
    assert.match(reply, /\r\n\r\nupload failed: no space left on device\n$/);
    assert.deepEqual(fs.readdirSync(mine), []);
  });

  await t.test('a session without a pane directory sends the file home', async () => {
    const res = await upload('nosuchsession', 'home.txt', 'h');
    assert.equal(res.status, 200);
    assert.deepEqual(await res.json(), { path: path.join(user.home, 'home.txt') });
    assert.equal(fs.statSync(path.join(user.home, 'home.txt')).uid, user.uid);
  });

  await t.test('hostile names stay one entry of the directory', async () => {
    const long = 'a'.repeat(300) + '.txt';
    const cases = [
      // name, the entry it becomes
      ['../../etc/passwd', '.._.._etc_passwd'],
      ['/abs/path', '_abs_path'],
      ['', 'upload'],
      ['.', 'upload'],
      ['..', 'upload'],
      ['a\nb\r\x1b[2Jc\x00d', 'ab[2Jcd'],
      ['it\'s "quoted" $(reboot) `x` *.txt', 'it\'s "quoted" $(reboot) `x` *.txt'],
      ['-rf', '-rf'],
      ['报告 2024.pdf', '报告 2024.pdf'],
      [long, 'a'.repeat(255)],
    ];
    for (const [name, entry] of cases) {
      const res = await upload('work', name, name);
      assert.equal(res.status, 200, JSON.stringify(name));
      const { path: p } = await res.json();
      assert.equal(p, path.join(mine, entry), JSON.stringify(name));
      assert.deepEqual(fs.readdirSync(mine), [entry], JSON.stringify(name));
      clean(mine);
    }
  });

  await t.test('a body cut short leaves no file and no writer', async () => {
    for (const framing of ['Content-Length: 10000000', 'Transfer-Encoding: chunked']) {
      const s = net.connect(srv.port, '127.0.0.1');
      await new Promise((resolve) => s.on('connect', resolve));
      s.write(`POST /upload?session=work&name=cut.bin HTTP/1.1\r\nHost: x\r\nCookie: ${cookie}\r\n${framing}\r\n\r\n`);
      const piece = Buffer.alloc(1 << 20, 7);
      s.write(framing.startsWith('Transfer') ? Buffer.concat([Buffer.from(`${piece.length.toString(16)}\r\n`), piece, Buffer.from('\r\n')]) : piece);
      await eventually(() => fs.existsSync(path.join(mine, 'cut.bin')) && fs.statSync(path.join(mine, 'cut.bin')).size > 0, 5000, 'a partial file');
      s.destroy();
      await eventually(() => fs.readdirSync(mine).length === 0, 5000, 'the partial file gone');
      await eventually(() => writersOf(user).length === 0, 5000, 'no writer left');
    }
    assert.deepEqual(zombieChildren(srv.child.pid), []);
  });

  await t.test('a full disk: 413 and the partial file removed', async (tt) => {
    const small = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-upload-full-'));
    try {
      execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=1m,mode=0755', 'tmpfs', small], { stdio: 'ignore' });
    } catch {
      fs.rmSync(small, { recursive: true });
      tt.skip('cannot mount a small file system here');
      return;
    }
    tt.after(() => {
      tmuxAsOk(user, ['kill-session', '-t', 'full']);
      execFileSync('umount', ['-l', small]);
      fs.rmSync(small, { recursive: true });
    });
    fs.chownSync(small, user.uid, user.gid);
    assert.ok(tmuxAsOk(user, ['new-session', '-d', '-s', 'full', '-c', small]));
    // Chunked: no stated length, so the disk itself says no.
    const res = await upload('full', 'big.bin', new ReadableStream({
      pull(c) { c.enqueue(new Uint8Array(256 * 1024)); },
    }), { duplex: 'half' }).catch((e) => e);
    if (res instanceof Error) assert.fail(`no reply: ${res.message}`);
    assert.equal(res.status, 413);
    assert.equal(await res.text(), 'upload failed: no space left on device\n');
    assert.deepEqual(fs.readdirSync(small), []);
  });

  await t.test('1 GiB arrives whole while the server grows by less than 16 MiB', async () => {
    // A server of its own: its peak memory then says what this upload cost.
    const fresh = await startServer({ env: { JWT_SECRET: secret } });
    t.after(() => fresh.stop());
    const before = memoryKb(fresh.child.pid, 'VmRSS');
    const sent = await streamUpload(fresh, cookie, `/upload?session=work&name=big.bin`, GiB);
    const peak = memoryKb(fresh.child.pid, 'VmHWM');
    assert.equal(sent.status, 200, sent.text);
    const file = path.join(mine, 'big.bin');
    assert.deepEqual(JSON.parse(sent.text), { path: file });
    assert.equal(fs.statSync(file).size, GiB);
    assert.equal(await sha256File(file), sent.sha256);
    const growthMiB = (peak - before) / 1024;
    console.log(`# server memory: VmRSS before ${before} kB, VmHWM after ${peak} kB, growth ${growthMiB.toFixed(1)} MiB`);
    assert.ok(growthMiB < 16, `grew by ${growthMiB} MiB`);
    clean(mine);
  });
});
