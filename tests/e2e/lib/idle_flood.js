'use strict';
// An attacker's idle flood: many connections that each ask for /login once, read the reply and
// stay silent. Used by the connection-limit test and bench/idle_flood.js.
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');

// This process needs a descriptor per connection: raises its own limit towards n (as far as the
// hard limit, or past it where this root may) and returns the soft limit it then has.
function raiseOwnFileLimit(n) {
  const hard = () => Number(/Max open files\s+\d+\s+(\d+)/.exec(fs.readFileSync('/proc/self/limits', 'utf8'))[1]);
  try {
    execFileSync('prlimit', ['--pid', String(process.pid), `--nofile=${n}:${n}`], { stdio: 'ignore' });
  } catch {
    const h = hard();
    execFileSync('prlimit', ['--pid', String(process.pid), `--nofile=${h}:${h}`], { stdio: 'ignore' });
  }
  return Number(/Max open files\s+(\d+)/.exec(fs.readFileSync('/proc/self/limits', 'utf8'))[1]);
}

// Opens count connections, `parallel` at a time, spread over a few loopback source addresses so
// that the run does not use up the ephemeral ports of 127.0.0.1. Resolves once every
// connection has had its reply or failed, with { sockets, answered, failed }.
async function idleFlood(port, count, parallel = 400) {
  const sockets = new Set();
  let answered = 0, failed = 0, next = 0;
  const one = (i) => new Promise((resolve) => {
    const s = net.connect({ port, host: '127.0.0.1', localAddress: `127.0.0.${2 + (i % 4)}` });
    let got = '';
    let settled = false;
    const settle = (ok) => { if (settled) return; settled = true; if (ok) answered++; else failed++; resolve(); };
    s.setTimeout(20000, () => { s.destroy(); settle(false); });
    s.on('connect', () => { sockets.add(s); s.write('GET /login HTTP/1.1\r\nHost: x\r\n\r\n'); });
    s.on('data', (d) => {
      if (settled) return;
      got += d.toString('latin1');
      const end = got.indexOf('\r\n\r\n');
      const length = /\r\nContent-Length: (\d+)\r\n/i.exec(got);
      if (end >= 0 && length && got.length >= end + 4 + Number(length[1])) { s.setTimeout(0); settle(/^HTTP\/1\.1 200 /.test(got)); }
    });
    s.on('error', () => settle(false));
    s.on('close', () => { sockets.delete(s); settle(false); });
  });
  const worker = async () => { while (next < count) await one(next++); };
  await Promise.all(Array.from({ length: parallel }, worker));
  return { sockets, answered, failed };
}

function closeAll(sockets) {
  for (const s of sockets) s.destroy();
}

module.exports = { idleFlood, closeAll, raiseOwnFileLimit };
