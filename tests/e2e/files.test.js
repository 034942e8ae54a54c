'use strict';
// The file endpoints against the real executable and throw-away users: the view ("/file",
// "/img") and the download read with the user's rights, the names offered, the refusals, a large
// file byte for byte, a client that goes away, and the image paste.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { startServer, rawRequest } = require('./lib/server');
const { createUsers } = require('./lib/users');
const { tokenFor, newSecret } = require('./lib/tokens');
const { eventually, zombieChildren } = require('./lib/terminal');

const q = encodeURIComponent;

// The /bin/cat processes of a user.
function catsOf(user) {
  try {
    return execFileSync('pgrep', ['-u', String(user.uid), '-x', 'cat']).toString().split('\n').filter(Boolean);
  } catch { return []; }
}

// The extension the host's MIME database gives a type, computed here the simple way: the
// built-in image rows, then "*.ext" lines of globs2 for extensions not yet known.
function hostExtension(type) {
  const known = new Map([['.avif', 'image/avif'], ['.gif', 'image/gif'], ['.jpeg', 'image/jpeg'], ['.jpg', 'image/jpeg'],
    ['.png', 'image/png'], ['.svg', 'image/svg+xml'], ['.webp', 'image/webp']]);
  const globs = ['/usr/local/share/mime/globs2', '/usr/share/mime/globs2'].find((f) => fs.existsSync(f));
  if (globs) {
    for (const line of fs.readFileSync(globs, 'utf8').split('\n')) {
      const m = line.match(/^[^#:][^:]*:([^:]+):\*(\.[^:*?[]+)(:|$)/);
      if (m && !known.has(m[2].toLowerCase())) known.set(m[2].toLowerCase(), m[1].toLowerCase());
    }
  }
  const exts = [...known].filter(([, t]) => t === type).map(([e]) => e).sort();
  return exts[0] || '.bin';
}

test('file view, download and image paste', async (t) => {
  const secret = newSecret();
  const fixture = createUsers(2, { shell: '/bin/sh' });
  const [user, other] = fixture.users;
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-files-'));
  fs.chmodSync(work, 0o755);
  // Pastes go to a directory of this test's own: /tmp is shared with whatever else runs.
  const pastes = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-pastes-'));
  const pasted = () => fs.readdirSync(pastes);
  const srv = await startServer({ env: { JWT_SECRET: secret, TMPDIR: pastes } });
  t.after(async () => {
    await srv.stop();
    fs.rmSync(work, { recursive: true, force: true });
    fs.rmSync(pastes, { recursive: true, force: true });
    fixture.cleanup();
  });
  const cookie = `corvane_session=${tokenFor(secret, user.name)}`;
  const call = (p, init = {}) => fetch(srv.url + p, { redirect: 'manual', ...init, headers: { cookie, ...init.headers } });
  // A file in the work directory, owned by owner (the user by default).
  const put = (name, content, { owner = user, mode = 0o644 } = {}) => {
    const p = path.join(work, name);
    fs.mkdirSync(path.dirname(p), { recursive: true });
    fs.writeFileSync(p, content);
    fs.chmodSync(p, mode);
    fs.chownSync(p, owner.uid, owner.gid);
    return p;
  };

  await t.test('download: the names offered for a file', async () => {
    const file = put('report.pdf', 'pdf bytes');
    const cases = [
      ['', 'attachment; filename="report.pdf"; filename*=UTF-8\'\'report.pdf'],
      ['report.pdf', 'attachment; filename="report.pdf"; filename*=UTF-8\'\'report.pdf'],
      ['报告 2024.pdf', 'attachment; filename="__ 2024.pdf"; filename*=UTF-8\'\'%E6%8A%A5%E5%91%8A%202024.pdf'],
      ['x;y.txt', 'attachment; filename="x_y.txt"; filename*=UTF-8\'\'x%3By.txt'],
      ['a\tb.txt', 'attachment; filename="a_b.txt"; filename*=UTF-8\'\'a%09b.txt'],
      ['C:\\Users\\file.txt', 'attachment; filename="file.txt"; filename*=UTF-8\'\'file.txt'],
      ['   ', 'attachment; filename="download"; filename*=UTF-8\'\'download'],
      ['..', 'attachment; filename="download"; filename*=UTF-8\'\'..'],
      ['say "hi".txt', 'attachment; filename="say hi.txt"; filename*=UTF-8\'\'say%20hi.txt'],
      ['a\r\nSet-Cookie: x=1', 'attachment; filename="aSet-Cookie: x=1"; filename*=UTF-8\'\'aSet-Cookie%3A%20x%3D1'],
      ['dir/sub/', 'attachment; filename="sub"; filename*=UTF-8\'\'sub'],
    ];
    for (const [name, disposition] of cases) {
      const res = await call(`/download?path=${q(file)}&name=${q(name)}`);
      assert.equal(res.status, 200, name);
      assert.equal(res.headers.get('content-disposition'), disposition, name);
      assert.equal(res.headers.get('content-type'), 'application/octet-stream');
      assert.equal(res.headers.get('content-length'), '9');
      assert.equal(await res.text(), 'pdf bytes');
    }
  });

  await t.test('views: the types, the attachment of a zip, the sandbox of a served file', async () => {
    const svg = put('pic.svg', '<svg xmlns="http://www.w3.org/2000/svg"><script>alert(1)</script></svg>');
    const cases = [
      ['/file', put('a.PNG', 'png'), 200, 'image/png', null],
      ['/img', put('b.PNG', 'png'), 200, 'image/png', null],
      ['/file', put('c.jsonl', '{}\n'), 200, 'text/plain; charset=utf-8', null],
      ['/file', put('d.json', '{}'), 200, 'application/json; charset=utf-8', null],
      ['/file', put('e.md', '# x'), 200, 'text/plain; charset=utf-8', null],
      ['/file', put('f.tif', 'tiff'), 200, 'image/tiff', null],
      ['/file', svg, 200, 'image/svg+xml', null],
      ['/img', svg, 200, 'image/svg+xml', null],
      ['/file', put('g "q".ZIP', 'zip'), 200, 'application/zip', 'attachment; filename="g q.ZIP"; filename*=UTF-8\'\'g%20q.ZIP'],
      ['/img', put('h.zip', 'zip'), 400, 'text/plain; charset=utf-8', null],
      ['/img', put('i.md', 'md'), 400, 'text/plain; charset=utf-8', null],
      ['/file', put('release.d/README', 'r'), 400, 'text/plain; charset=utf-8', null],
      ['/file', put('j.txt', 't'), 400, 'text/plain; charset=utf-8', null],
    ];
    for (const [endpoint, file, status, type, disposition] of cases) {
      const res = await call(`${endpoint}?path=${q(file)}`);
      const body = await res.text();
      assert.equal(res.status, status, file);
      assert.equal(res.headers.get('content-type'), type, file);
      assert.equal(res.headers.get('content-disposition'), disposition, file);
      if (status === 400) assert.equal(body, 'not allowed\n', file);
      else assert.equal(body, fs.readFileSync(file, 'utf8'), file);
      // A user's file never runs script on the terminal's origin; the other headers stay.
      assert.match(res.headers.get('content-security-policy'), /^sandbox;/, file);
      assert.doesNotMatch(res.headers.get('content-security-policy'), /script-src/, file);
      assert.equal(res.headers.get('x-content-type-options'), 'nosniff');
      assert.equal(res.headers.get('x-frame-options'), 'DENY');
      assert.equal(res.headers.get('referrer-policy'), 'strict-origin-when-cross-origin');
    }
  });

  await t.test('refusals: bad paths, what the user may not read, what is not a file', async () => {
    const closedDir = path.join(work, 'closed');
    fs.mkdirSync(closedDir, { mode: 0o700 });
    fs.chownSync(closedDir, other.uid, other.gid);
    const hidden = put('closed/secret.json', '{"s":1}', { owner: other, mode: 0o644 });
    const unreadable = put('theirs.json', '{"t":1}', { owner: other, mode: 0o600 });
    const fifo = path.join(work, 'pipe.json');
    execFileSync('mkfifo', ['-m', '0666', fifo]);
    const dir = path.join(work, 'folder.json');
    fs.mkdirSync(dir);
    fs.symlinkSync('/dev/zero', path.join(work, 'zero.json'));
    const link = path.join(work, 'link.json');
    fs.symlinkSync(put('target.json', '[1]'), link);

    const cases = [
      // endpoint, path, status, body
      ['/download', '', 400, 'invalid path'],
      ['/download', 'relative/x', 400, 'invalid path'],
      ['/file', 'x.png', 400, 'invalid path'],
      ['/img', '/tmp/a\0.png', 400, 'invalid path'],
      ['/download', `${work}/missing.json`, 404, '404 page not found'],
      ['/file', `${work}/missing.json`, 404, '404 page not found'],
      ['/download', hidden, 404, '404 page not found'],
      ['/file', hidden, 404, '404 page not found'],
      ['/download', dir, 400, 'not a regular file'],
      ['/file', dir, 400, 'not a file'],
      ['/download', fifo, 400, 'not a regular file'],
      ['/file', fifo, 400, 'not a file'],
      ['/download', '/dev/zero', 400, 'not a regular file'],
      ['/file', `${work}/zero.json`, 400, 'not a file'],
      ['/download', unreadable, 403, `download failed: open ${unreadable}: permission denied`],
      ['/file', unreadable, 403, `file failed: open ${unreadable}: permission denied`],
      ['/download', link, 200, '[1]'],
    ];
    for (const [endpoint, p, status, body] of cases) {
      const res = await call(`${endpoint}?path=${q(p)}`, { signal: AbortSignal.timeout(5000) });
      assert.equal(res.status, status, `${endpoint} ${p}`);
      assert.equal(await res.text(), status === 200 ? body : `${body}\n`, `${endpoint} ${p}`);
    }
    // The same file is readable by its owner.
    const theirs = await fetch(`${srv.url}/file?path=${q(unreadable)}`, { headers: { cookie: `corvane_session=${tokenFor(secret, other.name)}` } });
    assert.equal(await theirs.text(), '{"t":1}');
    // Without a session the gate sends the browser to the login page.
    const anonymous = await fetch(`${srv.url}/download?path=${q(link)}`, { redirect: 'manual' });
    assert.equal(anonymous.status, 302);
    assert.equal(anonymous.headers.get('location'), '/login');
  });

  const big = path.join(work, 'big.bin');
  await t.test('a 200 MB file arrives byte for byte', async () => {
    execFileSync('head', ['-c', String(200 * 1000 * 1000), '/dev/urandom'], { stdio: ['ignore', fs.openSync(big, 'w'), 'inherit'] });
    fs.chownSync(big, user.uid, user.gid);
    const expected = crypto.createHash('sha256').update(fs.readFileSync(big)).digest('hex');
    const res = await call(`/download?path=${q(big)}`);
    assert.equal(res.headers.get('content-length'), String(200 * 1000 * 1000));
    const hash = crypto.createHash('sha256');
    let length = 0;
    for await (const chunk of res.body) {
      hash.update(chunk);
      length += chunk.length;
    }
    assert.equal(length, 200 * 1000 * 1000);
    assert.equal(hash.digest('hex'), expected);
    assert.deepEqual(catsOf(user), []);
  });

  await t.test('a client that goes away mid-download leaves no cat behind', async () => {
    const s = net.connect(srv.port, '127.0.0.1');
    await new Promise((resolve) => s.on('connect', resolve));
    s.write(`GET /download?path=${q(big)} HTTP/1.1\r\nHost: x\r\nCookie: ${cookie}\r\n\r\n`);
    let received = 0;
    await new Promise((resolve) => s.on('data', (d) => { received += d.length; if (received > 1 << 20) { s.pause(); resolve(); } }));
    // The reader is stalled on the full socket, then the client is gone.
    await eventually(() => catsOf(user).length === 1, 5000, 'a cat reading');
    s.destroy();
    await srv.waitForLog(new RegExp(`download copy failed user=${user.name} path=${big} err=`));
    await eventually(() => catsOf(user).length === 0, 5000, 'no cat left');
    assert.deepEqual(zombieChildren(srv.child.pid), []);
    // The server serves on.
    const res = await call(`/file?path=${q(path.join(work, 'd.json'))}`);
    assert.equal(await res.text(), '{}');
  });

  await t.test('paste: the file, its owner, mode and bytes; the extension rule', async () => {
    const image = crypto.randomBytes(100000);
    const b64 = image.toString('base64');
    const wrapped = b64.replace(/.{76}/g, '$&\r\n');
    const cases = [
      // type, data, extension
      ['image/png', b64, '.png'],
      ['image/png; charset=x', wrapped, '.png'],
      ['image/', b64, '.bin'],
      ['image/x-unknown-to-anyone', b64, '.bin'],
      ['image/jpeg', b64, hostExtension('image/jpeg')],
      ['IMAGE/x'.toLowerCase(), b64, '.bin'],
      ['image/bmp', b64, hostExtension('image/bmp')],
    ];
    for (const [type, data, ext] of cases) {
      const res = await call('/paste-image', { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ data, type }) });
      assert.equal(res.status, 200, type);
      assert.equal(res.headers.get('content-type'), 'application/json; charset=utf-8');
      const { path: p } = await res.json();
      assert.match(p, new RegExp(`^${pastes}/corvane_paste_[0-9a-f]{32}${ext.replace('.', '\\.')}$`), type);
      const st = fs.statSync(p);
      assert.equal(st.uid, user.uid);
      assert.equal(st.gid, user.gid);
      assert.equal(st.mode & 0o777, 0o600, 'readable by its owner only');
      assert.ok(fs.readFileSync(p).equals(image), type);
      fs.rmSync(p);
    }
    // Keys in any case, in any order, other keys ignored, trailing text after the value ignored.
    const res = await call('/paste-image', { method: 'POST', body: `{"TYPE":"image/gif","x":[{"data":1}],"Data":"${b64}"} and more` });
    assert.equal(res.status, 200);
    const { path: p } = await res.json();
    assert.ok(fs.readFileSync(p).equals(image));
    fs.rmSync(p);
    assert.deepEqual(pasted(), []);
  });

  await t.test('paste: the refusals', async () => {
    const b64 = Buffer.from('an image').toString('base64');
    const cases = [
      ['', 400, 'invalid request'],
      ['not json', 400, 'invalid request'],
      ['[1]', 400, 'invalid request'],
      [JSON.stringify({ data: b64, type: 'text/plain' }), 400, 'invalid request'],
      [JSON.stringify({ data: b64, type: 'IMAGE/PNG' }), 400, 'invalid request'],
      [JSON.stringify({ data: null, type: 'image/png' }), 400, 'invalid request'],
      [JSON.stringify({ data: '', type: 'image/png' }), 400, 'invalid request'],
      [JSON.stringify({ data: 5, type: 'image/png' }), 400, 'invalid request'],
      [JSON.stringify({ data: b64 }), 400, 'invalid request'],
      [`{"data":"${b64}","type":"image/png"`, 400, 'invalid request'],
      [JSON.stringify({ data: `data:image/png;base64,${b64}`, type: 'image/png' }), 400, 'invalid image'],
      [JSON.stringify({ data: 'abc', type: 'image/png' }), 400, 'invalid image'],
      // Broken JSON wins over broken base64: the request is judged whole.
      ['{"data":"!!!!","type":"image/png"', 400, 'invalid request'],
    ];
    for (const [body, status, message] of cases) {
      const res = await call('/paste-image', { method: 'POST', body });
      assert.equal(res.status, status, body);
      assert.equal(await res.text(), `${message}\n`, body);
    }
    const get = await call('/paste-image');
    assert.equal(get.status, 405);
    assert.equal(await get.text(), 'method not allowed\n');
    assert.deepEqual(pasted(), [], 'no partial file is left');
  });

  await t.test('paste: a body over 150 MiB is refused and the connection closed', async () => {
    const limit = 150 * 1024 * 1024;
    // Stated up front.
    let reply = await rawRequest(srv.port, `POST /paste-image HTTP/1.1\r\nHost: x\r\nCookie: ${cookie}\r\nContent-Length: ${limit + 1}\r\n\r\n{"data":"`);
    assert.match(reply, /^HTTP\/1\.1 400 /);
    assert.match(reply, /\r\nConnection: close\r\n/i);
    assert.match(reply, /\r\n\r\ninvalid request\n$/);
    // Found out while it arrives: chunks of base64 until past the limit.
    reply = await new Promise((resolve, reject) => {
      const s = net.connect(srv.port, '127.0.0.1');
      let text = '';
      s.on('data', (d) => { text += d.toString('latin1'); });
      s.on('close', () => resolve(text));
      s.on('error', () => resolve(text));
      s.on('connect', async () => {
        s.write(`POST /paste-image HTTP/1.1\r\nHost: x\r\nCookie: ${cookie}\r\nTransfer-Encoding: chunked\r\n\r\n`);
        const chunk = 'QUJD'.repeat(256 * 1024);  // 1 MiB
        s.write(`9\r\n{"data":"\r\n`);
        for (let sent = 0; sent <= limit && !s.destroyed && !text; sent += chunk.length) {
          if (!s.write(`${chunk.length.toString(16)}\r\n${chunk}\r\n`)) await new Promise((r) => s.once('drain', r));
        }
      });
      setTimeout(() => reject(new Error('no reply')), 60000).unref();
    });
    assert.match(reply, /^HTTP\/1\.1 400 /);
    assert.match(reply, /\r\nConnection: close\r\n/i);
    assert.deepEqual(pasted(), [], 'the partial file is gone');
  });

  await t.test('paste: the directory, with TMPDIR unset, with a trailing slash, and cleaned as text', async () => {
    const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-pastes-'));
    const unset = await startServer({ env: { JWT_SECRET: secret } });
    t.after(async () => { await unset.stop(); fs.rmSync(tmp, { recursive: true, force: true }); });
    const body = JSON.stringify({ data: 'AAAA', type: 'image/webp' });
    // ".." is resolved in the text, so an element that does not exist before it does not matter.
    for (const tmpdir of [`${tmp}/`, `${tmp}//none/../`, `${tmp}/./`]) {
      const srv2 = await startServer({ env: { JWT_SECRET: secret, TMPDIR: tmpdir } });
      try {
        const res = await fetch(`${srv2.url}/paste-image`, { method: 'POST', headers: { cookie }, body });
        assert.equal(res.status, 200, tmpdir);
        const { path: p } = await res.json();
        assert.match(p, new RegExp(`^${tmp}/corvane_paste_[0-9a-f]{32}\\.webp$`), tmpdir);
        assert.deepEqual([...fs.readFileSync(p)], [0, 0, 0]);
      } finally {
        await srv2.stop();
      }
    }
    const res = await fetch(`${unset.url}/paste-image`, { method: 'POST', headers: { cookie }, body });
    const { path: p } = await res.json();
    assert.match(p, /^\/tmp\/corvane_paste_[0-9a-f]{32}\.webp$/);
    fs.rmSync(p);
  });
});
