'use strict';
// A real nginx in front of a test server, configured with the README's snippet for the
// "/terminal" mount, over plain HTTP or over TLS with a self-signed certificate made for the run. Everything it writes (config, pid, logs, temporary files) stays in a
// temporary prefix of its own; it runs as one process in the foreground, so a kill ends it all.
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { freePort, root } = require('./server');

const live = new Set();

function nginxBinary() {
  for (const p of ['/usr/sbin/nginx', '/usr/bin/nginx']) if (fs.existsSync(p)) return p;
  try { return execFileSync('sh', ['-c', 'command -v nginx']).toString().trim() || null; } catch { return null; }
}

// The nginx block of README.md, as written there.
function readmeSnippet() {
  const readme = fs.readFileSync(path.join(root, 'README.md'), 'utf8');
  const m = /```nginx\n([^]*?)```/.exec(readme);
  if (!m) throw new Error('README.md has no nginx block');
  return m[1];
}

// upstreamPort: the corvane server's port, put where the snippet names the default 4489.
// options.listen: the addresses nginx listens on (default 127.0.0.1 on a free port).
// options.tls: serve https with a self-signed certificate for localhost and 127.0.0.1.
// Resolves with { port, url, prefix, log(), stop() }.
async function startNginx(upstreamPort, options = {}) {
  const binary = nginxBinary();
  if (!binary) throw new Error('nginx is not installed (scripts/setup.sh --test installs it)');
  const snippet = readmeSnippet();
  if (!snippet.includes('127.0.0.1:4489')) throw new Error('the README snippet no longer proxies to 127.0.0.1:4489');
  const port = options.port || (await freePort());
  const listen = options.listen || [`127.0.0.1:${port}`];
  const prefix = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-nginx-'));
  let tlsLines = '';
  if (options.tls) {
    execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
      '-days', '1', '-subj', '/CN=localhost', '-addext', 'subjectAltName=DNS:localhost,IP:127.0.0.1',
      '-keyout', `${prefix}/key.pem`, '-out', `${prefix}/cert.pem`], { stdio: 'pipe' });
    tlsLines = `    ssl_certificate ${prefix}/cert.pem;\n    ssl_certificate_key ${prefix}/key.pem;\n`;
  }
  const conf = `daemon off;
master_process off;
pid ${prefix}/nginx.pid;
error_log ${prefix}/error.log info;
events { worker_connections 512; }
http {
  access_log ${prefix}/access.log;
  client_body_temp_path ${prefix}/client_body;
  proxy_temp_path ${prefix}/proxy;
  fastcgi_temp_path ${prefix}/fastcgi;
  uwsgi_temp_path ${prefix}/uwsgi;
  scgi_temp_path ${prefix}/scgi;
  server {
${listen.map((l) => `    listen ${l}${options.tls ? ' ssl' : ''};`).join('\n')}
    server_name localhost;
${tlsLines}${snippet.replace('127.0.0.1:4489', `127.0.0.1:${upstreamPort}`)}
  }
}
`;
  fs.writeFileSync(path.join(prefix, 'nginx.conf'), conf);
  const child = spawn(binary, ['-p', `${prefix}/`, '-c', `${prefix}/nginx.conf`, '-e', `${prefix}/error.log`], { stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  child.stdout.on('data', (d) => { output += d; });
  child.stderr.on('data', (d) => { output += d; });
  let exited = null;
  const exitPromise = new Promise((resolve) => child.on('exit', (code, signal) => { exited = { code, signal }; resolve(); }));
  const proxy = {
    port,
    url: `${options.tls ? 'https' : 'http'}://127.0.0.1:${port}`,
    prefix,
    child,
    log() {
      let text = output;
      for (const f of ['error.log', 'access.log']) {
        try { text += `\n--- ${f}\n` + fs.readFileSync(path.join(prefix, f), 'utf8'); } catch { /* not written */ }
      }
      return text;
    },
    async stop() {
      if (!exited) {
        child.kill('SIGKILL');
        await exitPromise;
      }
      fs.rmSync(prefix, { recursive: true, force: true });
      live.delete(proxy);
    },
  };
  live.add(proxy);
  // Ready once it answers on its port.
  const deadline = Date.now() + 10000;
  for (;;) {
    if (exited) {
      const log = proxy.log();
      await proxy.stop();
      throw new Error(`nginx exited (${JSON.stringify(exited)}):\n${log}\nconfig:\n${conf}`);
    }
    try {
      await new Promise((resolve, reject) => {
        const sock = net.connect(port, '127.0.0.1', () => { sock.destroy(); resolve(); });
        sock.on('error', reject);
      });
      break;
    } catch (e) {
      if (Date.now() > deadline) {
        const log = proxy.log();
        await proxy.stop();
        throw new Error(`nginx never answered on ${port}: ${e.message}\n${log}`);
      }
      await new Promise((r) => setTimeout(r, 50));
    }
  }
  return proxy;
}

process.on('exit', () => {
  for (const p of live) {
    try { p.child.kill('SIGKILL'); } catch { /* gone */ }
    try { fs.rmSync(p.prefix, { recursive: true, force: true }); } catch { /* best effort */ }
  }
});

module.exports = { startNginx, nginxBinary, readmeSnippet };
