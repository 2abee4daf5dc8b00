// End-to-end tests of the real binary on port 8080.
// PUZZLE_SERVER_BIN names the binary (default build/test/puzzle-server).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { PORT, STARTUP_LINE, occupy, spawnServer, startServer } from './harness.mjs';

const LOG_LINE = /^\d{4}\/\d{2}\/\d{2} \d{2}:\d{2}:\d{2} .+$/;

function tempDirWith(files) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'puzzle-e2e-'));
  for (const [name, content] of Object.entries(files)) fs.writeFileSync(path.join(dir, name), content);
  return dir;
}

async function fetchOrNull(url) {
  try {
    return await fetch(url);
  } catch {
    return null;
  }
}

test('announces itself, then serves the working directory on :8080', async () => {
  const dir = tempDirWith({ 'hello.txt': 'hello from disk\n' });
  const server = await startServer({ cwd: dir });
  try {
    assert.equal(server.stdout, STARTUP_LINE);

    const res = await fetch(`http://127.0.0.1:${PORT}/hello.txt`);
    assert.equal(res.status, 200);
    assert.equal(res.headers.get('content-type'), 'text/plain; charset=utf-8');
    assert.equal(await res.text(), 'hello from disk\n');

    const listing = await fetch(`http://127.0.0.1:${PORT}/`);
    assert.equal(listing.status, 200);
    assert.match(await listing.text(), /<a href="hello.txt">hello.txt<\/a>/);

    // IPv6 loopback reaches the same listener where the machine has IPv6.
    const v6 = await fetchOrNull(`http://[::1]:${PORT}/hello.txt`);
    if (v6) assert.equal(await v6.text(), 'hello from disk\n');

    assert.equal(server.stderr, '');
  } finally {
    await server.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('exits with status 1 and one log line when the port is taken', async () => {
  const holder = await occupy(PORT);
  assert.ok(holder, `port ${PORT} is already in use: stop whatever listens on ${PORT} first`);
  const dir = tempDirWith({});
  try {
    const server = spawnServer({ cwd: dir });
    const timer = setTimeout(() => server.child.kill('SIGKILL'), 5000);
    const { code } = await server.exited;
    clearTimeout(timer);
    assert.equal(code, 1);
    assert.equal(server.stdout, STARTUP_LINE);
    const lines = server.stderr.split('\n');
    assert.equal(lines.length, 2, `expected one log line, got: ${JSON.stringify(server.stderr)}`);
    assert.equal(lines[1], '');
    assert.match(lines[0], LOG_LINE);
    assert.match(lines[0], /:8080: bind: Address already in use$/);
  } finally {
    await new Promise((resolve) => holder.close(resolve));
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
