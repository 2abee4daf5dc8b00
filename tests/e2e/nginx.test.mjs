// docs/nginx.conf in front of the real binary: Debian's nginx, with that file turned into
// a private instance (free ports on 127.0.0.1, a fresh self-signed certificate, its pid,
// logs and temporary files in a temporary directory), the server trusting 127.0.0.1.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { freePort, startServer, waitFor, webRoot } from './harness.mjs';
import { initialBoard, isBoard, isInitialState, openPlayer } from './wire.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const NGINX = '/usr/sbin/nginx';

// The documented configuration, with only what ties it to a real host replaced. Each
// replacement must find its target, so a changed doc fails here instead of going untested.
function instanceConfig({ dir, httpPort, tlsPort, cert, key }) {
  let site = fs.readFileSync(path.join(root, 'docs/nginx.conf'), 'utf8');
  const replace = (pattern, by, what) => {
    assert.match(site, pattern, `docs/nginx.conf has no ${what}`);
    site = site.replace(pattern, by);
  };
  replace(/^\s*listen \[::\]:80;\n/m, '', 'IPv6 listen on 80');
  replace(/^\s*listen \[::\]:443 ssl so_keepalive=60s:10s:3;\n/m, '', 'IPv6 listen on 443');
  replace(/listen 80;/, `listen 127.0.0.1:${httpPort};`, 'listen on 80');
  replace(/listen 443 ssl so_keepalive=60s:10s:3;/, `listen 127.0.0.1:${tlsPort} ssl so_keepalive=60s:10s:3;`, 'listen on 443');
  replace(/ssl_certificate\s+\S+;/, `ssl_certificate ${cert};`, 'certificate');
  replace(/ssl_certificate_key\s+\S+;/, `ssl_certificate_key ${key};`, 'certificate key');
  assert.match(site, /server 127\.0\.0\.1:8080;/, 'docs/nginx.conf proxies to 127.0.0.1:8080');
  const temp = ['client_body', 'proxy', 'fastcgi', 'uwsgi', 'scgi']
    .map((name) => `${name}_temp_path ${path.join(dir, name)};`).join('\n  ');
  return `${process.getuid?.() === 0 ? 'user root;\n' : ''}worker_processes 1;
pid ${path.join(dir, 'nginx.pid')};
error_log ${path.join(dir, 'error.log')};
events { worker_connections 256; }
http {
  access_log ${path.join(dir, 'access.log')};
  ${temp}
${site}
}
`;
}

async function startNginx(t) {
  assert.ok(fs.existsSync(NGINX), `no ${NGINX}: scripts/install-deps.sh test installs Debian's nginx`);
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'puzzle-nginx-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const cert = path.join(dir, 'cert.pem');
  const key = path.join(dir, 'key.pem');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-keyout', key, '-out', cert, '-days', '2', '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1'],
  { stdio: 'ignore' });
  const httpPort = await freePort();
  const tlsPort = await freePort();
  const conf = path.join(dir, 'nginx.conf');
  fs.writeFileSync(conf, instanceConfig({ dir, httpPort, tlsPort, cert, key }));

  const child = spawn(NGINX, ['-p', dir, '-c', conf, '-e', path.join(dir, 'error.log'), '-g', 'daemon off;'],
    { stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  child.stdout.on('data', (d) => { output += d; });
  child.stderr.on('data', (d) => { output += d; });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  t.after(async () => {
    if (child.exitCode === null) child.kill('SIGTERM');
    await exited;
  });
  const errorLog = () => { try { return fs.readFileSync(path.join(dir, 'error.log'), 'utf8'); } catch { return ''; } };
  await waitFor(() => child.exitCode !== null || fs.existsSync(path.join(dir, 'nginx.pid')), 10000, () => `nginx to start: ${output}`);
  assert.equal(child.exitCode, null, `nginx exited: ${output}${errorLog()}`);
  return { tlsPort, httpPort, ca: fs.readFileSync(cert), errorLog };
}

function httpsGet(url, ca) {
  return new Promise((resolve, reject) => {
    https.get(url, { ca }, (res) => {
      let body = '';
      res.on('data', (d) => { body += d; });
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body }));
    }).on('error', reject);
  });
}

// The log comes through a pipe and may trail the messages that follow its lines.
function logged(server, line) {
  return waitFor(() => line.test(server.stderr), 3000, () => `${line} in the log:\n${server.stderr}`);
}

const isAck = (m) => m.already_joined === true && !('chunks' in m) && !('error' in m);
const isRefusal = (m) => 'error' in m;

async function join(player) {
  player.ws.send('{"action":"join"}');
  await waitFor(() => player.messages.some((m) => isAck(m) || isRefusal(m)), 3000, () => 'an answer to the join');
  return player.messages.find((m) => isAck(m) || isRefusal(m));
}

test('behind nginx: players are told apart by their own addresses, and nobody can pose as another', async (t) => {
  const server = await startServer({ env: { TRUSTED_PROXIES: '127.0.0.1', MIN_CLIENTS: '1' } });
  t.after(() => server.stop());
  const proxy = await startNginx(t);
  const viaProxy = (localAddress, headers = {}) => openPlayer({
    url: `wss://127.0.0.1:${proxy.tlsPort}/ws`,
    localAddress,
    ca: proxy.ca,
    // What a browser on the page would send: the server checks it against Host.
    origin: `https://127.0.0.1:${proxy.tlsPort}`,
    headers,
  });
  const players = [];
  t.after(() => players.forEach((p) => p.ws.terminate()));

  // Two players through the proxy, from two addresses: two players on the board.
  const a = await viaProxy('127.0.0.2');
  players.push(a);
  await initialBoard(a);
  const b = await viaProxy('127.0.0.3');
  players.push(b);
  await initialBoard(b);
  await logged(server, / client connected: 127\.0\.0\.2 \(total connected: 1\)$/m);
  await logged(server, / client connected: 127\.0\.0\.3 \(total connected: 2\)$/m);
  await waitFor(() => a.messages.some((m) => isBoard(m) && m.chunks.length === 2 && m.chunks.every((c) => c.status === 'orange')),
    3000, () => 'a board of two orange chunks');
  assert.ok(isAck(await join(a)));
  assert.ok(isAck(await join(b)));

  // A player who writes another's address into the forwarding fields gets nowhere,
  // through the proxy or straight at the server: it is its own address, not yet joined.
  const forgeries = [
    { name: 'through nginx', open: () => viaProxy('127.0.0.4', { 'X-Forwarded-For': '127.0.0.2', 'X-Real-IP': '127.0.0.2' }), id: '127.0.0.4' },
    {
      name: 'straight at the server',
      open: () => openPlayer({ localAddress: '127.0.0.5', headers: { 'X-Forwarded-For': '127.0.0.3', 'X-Real-IP': '127.0.0.3' } }),
      id: '127.0.0.5',
    },
  ];
  let connected = 2;
  for (const f of forgeries) {
    const p = await f.open();
    players.push(p);
    connected += 1;
    await initialBoard(p);
    const initial = p.messages.find(isInitialState);
    assert.equal(initial.already_joined, false, `${f.name}: counted as a player who has joined`);
    await logged(server, new RegExp(` client connected: ${f.id.replaceAll('.', '\\.')} \\(total connected: ${connected}\\)$`, 'm'));
    assert.ok(isAck(await join(p)), `${f.name}: its join must be its own`);
  }
  assert.doesNotMatch(server.stderr, /client connected: 127\.0\.0\.1 /, 'nobody may count as the proxy itself');

  // The page comes through the proxy too, and plain HTTP is sent to HTTPS.
  const page = await httpsGet(`https://127.0.0.1:${proxy.tlsPort}/`, proxy.ca);
  assert.equal(page.status, 200);
  assert.equal(page.body, fs.readFileSync(path.join(webRoot, 'index.html'), 'utf8'));
  const plain = await fetch(`http://127.0.0.1:${proxy.httpPort}/x?y=1`, { redirect: 'manual' });
  assert.equal(plain.status, 301);
  assert.equal(plain.headers.get('location'), 'https://127.0.0.1/x?y=1');
  assert.doesNotMatch(proxy.errorLog(), /\[(error|crit|alert|emerg)\]/);
});
