// End-to-end tests of the real binary on port 8080.
// PUZZLE_SERVER_BIN names the binary (default build/test/puzzle-server).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

const BIN = path.resolve(process.env.PUZZLE_SERVER_BIN ?? 'build/test/puzzle-server');
const PORT = 8080;
const STARTUP_LINE = 'Server started on :8080\n';
const LOG_LINE = /^\d{4}\/\d{2}\/\d{2} \d{2}:\d{2}:\d{2} .+$/;

// Holds the port on every address, as the server would (IPv6 and IPv4 where both exist).
function occupy(port) {
  return new Promise((resolve) => {
    const server = net.createServer();
    server.once('error', () => resolve(null));
    server.listen(port, () => resolve(server));
  });
}

async function portIsFree(port) {
  const server = await occupy(port);
  if (!server) return false;
  await new Promise((resolve) => server.close(resolve));
  return true;
}

function tempDirWith(files) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'puzzle-e2e-'));
  for (const [name, content] of Object.entries(files)) fs.writeFileSync(path.join(dir, name), content);
  return dir;
}

function start(cwd) {
  const child = spawn(BIN, [], { cwd, stdio: ['ignore', 'pipe', 'pipe'] });
  const out = { stdout: '', stderr: '' };
  child.stdout.on('data', (d) => { out.stdout += d; });
  child.stderr.on('data', (d) => { out.stderr += d; });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  return { child, out, exited };
}

async function until(condition, ms, what) {
  const deadline = Date.now() + ms;
  while (!(await condition())) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

async function fetchOrNull(url) {
  try {
    return await fetch(url);
  } catch {
    return null;
  }
}

test('announces itself, then serves the working directory on :8080', async (t) => {
  if (!(await portIsFree(PORT))) {
    t.skip('port 8080 is busy before the test');
    return;
  }
  assert.ok(fs.existsSync(BIN), `no server binary at ${BIN}`);
  const dir = tempDirWith({ 'hello.txt': 'hello from disk\n' });
  const server = start(dir);
  try {
    await until(() => server.out.stdout.length > 0, 5000, 'the start-up line');
    assert.equal(server.out.stdout, STARTUP_LINE);

    let res = null;
    await until(async () => (res = await fetchOrNull(`http://127.0.0.1:${PORT}/hello.txt`)) !== null, 5000, 'the port');
    assert.equal(res.status, 200);
    assert.equal(res.headers.get('content-type'), 'text/plain; charset=utf-8');
    assert.equal(await res.text(), 'hello from disk\n');

    const listing = await fetch(`http://127.0.0.1:${PORT}/`);
    assert.equal(listing.status, 200);
    assert.match(await listing.text(), /<a href="hello.txt">hello.txt<\/a>/);

    // IPv6 loopback reaches the same listener where the machine has IPv6.
    const v6 = await fetchOrNull(`http://[::1]:${PORT}/hello.txt`);
    if (v6) assert.equal(await v6.text(), 'hello from disk\n');

    assert.equal(server.out.stderr, '');
  } finally {
    server.child.kill('SIGTERM');
    await server.exited;
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('exits with status 1 and one log line when the port is taken', async (t) => {
  const holder = await occupy(PORT);
  if (!holder) {
    t.skip('port 8080 is busy before the test');
    return;
  }
  assert.ok(fs.existsSync(BIN), `no server binary at ${BIN}`);
  const dir = tempDirWith({});
  try {
    const server = start(dir);
    const timer = setTimeout(() => server.child.kill('SIGKILL'), 5000);
    const { code } = await server.exited;
    clearTimeout(timer);
    assert.equal(code, 1);
    assert.equal(server.out.stdout, STARTUP_LINE);
    const lines = server.out.stderr.split('\n');
    assert.equal(lines.length, 2, `expected one log line, got: ${JSON.stringify(server.out.stderr)}`);
    assert.equal(lines[1], '');
    assert.match(lines[0], LOG_LINE);
    assert.match(lines[0], /:8080: bind: Address already in use$/);
  } finally {
    await new Promise((resolve) => holder.close(resolve));
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
