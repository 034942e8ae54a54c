'use strict';
// Starts the built corvane executable as a real server on a free loopback port, with a clean
// environment in a temporary working directory, and collects its log lines.
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');

const root = path.resolve(__dirname, '../../..');
const binary = process.env.CORVANE_BIN || path.join(root, 'build', 'corvane');

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

// options.env: variables added to the clean environment (PATH is always given).
// options.dotenv: text written to .env in the working directory before the start.
// options.args: command-line arguments.
// options.binary: another build of the server than CORVANE_BIN (benchmarks against a baseline).
async function startServer(options = {}) {
  const cwd = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-e2e-'));
  if (options.dotenv !== undefined) fs.writeFileSync(path.join(cwd, '.env'), options.dotenv);
  const port = options.port || (await freePort());
  const env = { PATH: '/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin', PORT: String(port), ...options.env };
  for (const k of Object.keys(env)) if (env[k] === undefined) delete env[k];
  // options.nofile: the soft limit on open descriptors the server starts with (prlimit execs it).
  const exe = options.binary || binary;
  const command = options.nofile ? ['prlimit', [`--nofile=${options.nofile}:`, '--', exe, ...(options.args || [])]] : [exe, options.args || []];
  const child = spawn(command[0], command[1], { cwd, env, stdio: ['ignore', 'pipe', 'pipe'] });
  let log = '';
  const waiters = new Set();
  const onData = (chunk) => {
    log += chunk.toString('utf8');
    for (const w of waiters) w();
  };
  child.stderr.on('data', onData);
  child.stdout.on('data', onData);
  let exited = null;
  const exitPromise = new Promise((resolve) => child.on('exit', (code, signal) => { exited = { code, signal }; for (const w of waiters) w(); resolve(exited); }));

  const server = {
    port,
    host: '127.0.0.1',
    url: `http://127.0.0.1:${port}`,
    cwd,
    child,
    exitPromise,
    get log() { return log; },
    get exited() { return exited; },
    // Resolves with the first match of re in the log (waiting for it up to timeoutMs).
    waitForLog(re, timeoutMs = 5000) {
      return new Promise((resolve, reject) => {
        const check = () => {
          const m = log.match(re);
          if (m) { cleanup(); resolve(m); return true; }
          if (exited) { cleanup(); reject(new Error(`server exited (${JSON.stringify(exited)}) before ${re}; log:\n${log}`)); return true; }
          return false;
        };
        const timer = setTimeout(() => { cleanup(); reject(new Error(`timed out waiting for ${re}; log:\n${log}`)); }, timeoutMs);
        const cleanup = () => { clearTimeout(timer); waiters.delete(check); };
        if (!check()) waiters.add(check);
      });
    },
    async stop() {
      if (!exited) {
        child.kill('SIGKILL');
        await exitPromise;
      }
      fs.rmSync(cwd, { recursive: true, force: true });
    },
  };
  if (options.waitListening !== false) {
    try {
      await server.waitForLog(/corvane running on /);
      await waitForPort(port);
    } catch (e) {
      await server.stop();
      throw e;
    }
  }
  return server;
}

async function waitForPort(port, timeoutMs = 5000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const ok = await new Promise((resolve) => {
      const s = net.connect(port, '127.0.0.1');
      s.on('connect', () => { s.destroy(); resolve(true); });
      s.on('error', () => resolve(false));
    });
    if (ok) return;
    if (Date.now() > deadline) throw new Error(`port ${port} never opened`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

// A raw HTTP/1.1 exchange over one connection: the exact bytes go out, the whole reply comes
// back as text (read until the server closes or timeoutMs passes without data).
function rawRequest(port, text, timeoutMs = 1000) {
  return new Promise((resolve, reject) => {
    const s = net.connect(port, '127.0.0.1');
    let data = Buffer.alloc(0);
    let timer;
    const done = () => { clearTimeout(timer); s.destroy(); resolve(data.toString('latin1')); };
    const arm = () => { clearTimeout(timer); timer = setTimeout(done, timeoutMs); };
    s.on('connect', () => { s.write(text); arm(); });
    s.on('data', (d) => { data = Buffer.concat([data, d]); arm(); });
    s.on('end', done);
    s.on('error', (e) => { clearTimeout(timer); if (data.length) resolve(data.toString('latin1')); else reject(e); });
  });
}

module.exports = { startServer, freePort, rawRequest, binary, root };
