'use strict';
// Terminal connections and tmux look-ups for the end-to-end tests and benchmarks: a WebSocket
// to "/ws" that collects the output, and tmux run as a test user against that user's server.
const { execFileSync } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const net = require('node:net');
const WebSocket = require('ws');

// Opens "/ws" with the cookie (under `prefix` when given, as through a proxy's mount). Resolves
// with a terminal once open; rejects with { status, body } when the server refuses the handshake.
function openTerminal(srv, cookie, { session, origin, query, prefix = '' } = {}) {
  const q = query !== undefined ? query : session !== undefined ? `?session=${encodeURIComponent(session)}` : '';
  const ws = new WebSocket(`ws://127.0.0.1:${srv.port}${prefix}/ws${q}`, { headers: { cookie }, origin });
  const term = {
    ws,
    text: '',
    messages: [],
    closed: false,
    waiters: new Set(),
    // Resolves once the output (since `from`) matches re.
    waitFor(re, timeoutMs = 5000, from = 0) {
      return new Promise((resolve, reject) => {
        const check = () => {
          const m = term.text.slice(from).match(re);
          if (m) { done(); resolve(m); return true; }
          if (term.closed) { done(); reject(new Error(`closed before ${re}; output:\n${JSON.stringify(term.text.slice(-2000))}`)); return true; }
          return false;
        };
        const timer = setTimeout(() => { done(); reject(new Error(`timed out waiting for ${re}; output:\n${JSON.stringify(term.text.slice(-2000))}`)); }, timeoutMs);
        const done = () => { clearTimeout(timer); term.waiters.delete(check); };
        if (!check()) term.waiters.add(check);
      });
    },
    send(value, binary = false) {
      ws.send(typeof value === 'string' || Buffer.isBuffer(value) ? value : JSON.stringify(value), { binary });
    },
    type(data) { term.send({ type: 'input', data }); },
    // Types a command and waits for a line it prints; the marker is built by the shell, so the
    // echo of the typed command itself never matches.
    async run(command, marker, timeoutMs = 5000) {
      const from = term.text.length;
      term.type(`${command}\r`);
      return term.waitFor(marker, timeoutMs, from);
    },
    closedPromise: null,
  };
  term.closedPromise = new Promise((resolve) => ws.on('close', (code) => { term.closed = true; for (const w of [...term.waiters]) w(); resolve(code); }));
  ws.on('message', (data, isBinary) => {
    term.messages.push({ data, isBinary });
    term.text += data.toString('utf8');
    for (const w of [...term.waiters]) w();
  });
  return new Promise((resolve, reject) => {
    ws.on('open', () => resolve(term));
    ws.on('unexpected-response', (req, res) => {
      let body = '';
      res.on('data', (d) => { body += d; });
      res.on('end', () => reject(Object.assign(new Error(`refused ${res.statusCode}`), { status: res.statusCode, body, headers: res.headers })));
    });
    ws.on('error', reject);
  });
}

// "/ws" spoken by hand over a plain socket, for what a well-behaved client never does: frames
// with any header, and a connection kept after the close handshake. Resolves once the 101 has
// come; `received` holds every byte after it and `ended` turns true with the server's FIN.
function openRawTerminal(srv, cookie, session = 'main') {
  return new Promise((resolve, reject) => {
    // Half-open allowed: the server's FIN does not make this side end too.
    const socket = net.connect({ port: srv.port, host: '127.0.0.1', allowHalfOpen: true });
    const raw = {
      socket,
      received: Buffer.alloc(0),
      ended: false,
      // A client frame, masked, with the payload length as given (the payload may be shorter).
      sendFrame(opcode, payload = Buffer.alloc(0), declared = payload.length) {
        const mask = crypto.randomBytes(4);
        let head;
        if (declared < 126) head = Buffer.from([0x80 | opcode, 0x80 | declared]);
        else if (declared <= 0xffff) { head = Buffer.alloc(4); head[0] = 0x80 | opcode; head[1] = 0x80 | 126; head.writeUInt16BE(declared, 2); }
        else { head = Buffer.alloc(10); head[0] = 0x80 | opcode; head[1] = 0x80 | 127; head.writeBigUInt64BE(BigInt(declared), 2); }
        const body = Buffer.from(payload).map((b, i) => b ^ mask[i % 4]);
        socket.write(Buffer.concat([head, mask, body]));
      },
      // The close frames the server sent, as their status codes.
      closeCodes() {
        const codes = [];
        let buf = raw.received;
        while (buf.length >= 2) {
          let len = buf[1] & 0x7f, at = 2;
          if (len === 126) { len = buf.readUInt16BE(2); at = 4; } else if (len === 127) { len = Number(buf.readBigUInt64BE(2)); at = 10; }
          if (buf.length < at + len) break;
          if ((buf[0] & 0x0f) === 8) codes.push(len >= 2 ? buf.readUInt16BE(at) : null);
          buf = buf.subarray(at + len);
        }
        return codes;
      },
    };
    let head = Buffer.alloc(0);
    let upgraded = false;
    socket.on('data', (chunk) => {
      if (upgraded) { raw.received = Buffer.concat([raw.received, chunk]); return; }
      head = Buffer.concat([head, chunk]);
      const end = head.indexOf('\r\n\r\n');
      if (end < 0) return;
      if (!/^HTTP\/1\.1 101 /.test(head.toString('latin1'))) { socket.destroy(); reject(new Error(head.toString('latin1'))); return; }
      upgraded = true;
      raw.received = head.subarray(end + 4);
      resolve(raw);
    });
    socket.on('end', () => { raw.ended = true; });
    socket.on('error', () => { raw.ended = true; });
    socket.on('close', () => { raw.ended = true; });
    socket.write(`GET /ws?session=${encodeURIComponent(session)} HTTP/1.1\r\nHost: 127.0.0.1:${srv.port}\r\n`
      + `Cookie: ${cookie}\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n`
      + `Sec-WebSocket-Key: ${crypto.randomBytes(16).toString('base64')}\r\n\r\n`);
  });
}

// tmux as the user, on that user's default server; the test runner's own TMUX never leaks in.
function tmuxAs(user, args) {
  return execFileSync('runuser', ['-u', user.name, '--', 'tmux', ...args], {
    env: { PATH: '/usr/sbin:/usr/bin:/sbin:/bin' }, cwd: '/', stdio: ['ignore', 'pipe', 'pipe'],
  }).toString();
}

function tmuxAsOk(user, args) {
  try { tmuxAs(user, args); return true; } catch { return false; }
}

// pids of the user's tmux clients ("new-session -A" attachments).
function tmuxClientPids(user) {
  try {
    return tmuxAs(user, ['list-clients', '-F', '#{client_pid}']).split('\n').filter(Boolean).map(Number);
  } catch { return []; }
}

function readProc(pid, file) {
  return fs.readFileSync(`/proc/${pid}/${file}`);
}

function procStatus(pid) {
  const out = {};
  for (const line of readProc(pid, 'status').toString().split('\n')) {
    const i = line.indexOf(':');
    if (i > 0) out[line.slice(0, i)] = line.slice(i + 1).trim();
  }
  return out;
}

function procEnv(pid) {
  const env = {};
  for (const entry of readProc(pid, 'environ').toString().split('\0').filter(Boolean)) {
    const i = entry.indexOf('=');
    env[entry.slice(0, i)] = entry.slice(i + 1);
  }
  return env;
}

// What the descriptors of a process point to (socket:[N], /dev/pts/3, pipe:[N], ...).
function procFdTargets(pid) {
  const out = {};
  for (const fd of fs.readdirSync(`/proc/${pid}/fd`)) {
    try { out[fd] = fs.readlinkSync(`/proc/${pid}/fd/${fd}`); } catch { /* closed meanwhile */ }
  }
  return out;
}

// Children of pid that are zombies.
function zombieChildren(pid) {
  const zombies = [];
  for (const name of fs.readdirSync('/proc').filter((n) => /^\d+$/.test(n))) {
    try {
      const stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      if (fields[0] === 'Z' && Number(fields[1]) === pid) zombies.push(Number(name));
    } catch { /* gone */ }
  }
  return zombies;
}

// Live children of pid (zombies included), from every thread's children list.
function childPids(pid) {
  const out = new Set();
  for (const t of fs.readdirSync(`/proc/${pid}/task`)) {
    try {
      for (const c of fs.readFileSync(`/proc/${pid}/task/${t}/children`, 'utf8').split(' ').filter(Boolean)) out.add(Number(c));
    } catch { /* thread gone */ }
  }
  return [...out];
}

// Whether the terminal side of a PTY (a /dev/pts path) takes output now: false when what was
// written to it has not been read from the master side and fills its buffer. (Node has no poll.)
function ptyWritable(ttyPath) {
  const py = 'import os, select, sys\nfd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)\n'
    + 'p = select.poll()\np.register(fd, select.POLLOUT)\nprint(1 if p.poll(0) else 0)\n';
  return execFileSync('/usr/bin/python3', ['-c', py, ttyPath]).toString().trim() === '1';
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function eventually(check, timeoutMs = 5000, what = 'condition') {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    let last;
    try { if (await check()) return; } catch (e) { last = e; }
    if (Date.now() > deadline) throw last || new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

module.exports = {
  openTerminal, openRawTerminal, tmuxAs, tmuxAsOk, tmuxClientPids, procStatus, procEnv, procFdTargets, zombieChildren, childPids, ptyWritable, sleep, eventually,
};
