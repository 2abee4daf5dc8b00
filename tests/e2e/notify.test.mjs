// End to end: under systemd (Type=notify) the binary tells the manager that it is ready
// once it listens, keeps a status line of its players, and says when a stop begins. A unix
// datagram socket named by NOTIFY_SOCKET plays the manager.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import WebSocket from 'ws';
import { PORT, accepts, portIsFree, spawnServer, waitFor } from './harness.mjs';

// Node has no unix datagram sockets: python3 binds one and prints every datagram it
// receives as one JSON line, after a first line that says it is bound.
const LISTENER = `
import json, socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
s.bind(sys.argv[1])
print(json.dumps("bound"), flush=True)
while True:
    print(json.dumps(s.recv(65536).decode()), flush=True)
`;

// The manager's end: every datagram with the time it came, and whether :8080 accepted a
// connection right after a READY=1 arrived.
async function listenAsManager(socketPath) {
  const child = spawn('python3', ['-c', LISTENER, socketPath], { stdio: ['ignore', 'pipe', 'inherit'] });
  const manager = { child, bound: false, messages: [], acceptedAtReady: [] };
  let pending = '';
  child.stdout.on('data', (d) => {
    pending += d;
    const lines = pending.split('\n');
    pending = lines.pop();
    for (const line of lines) {
      const message = JSON.parse(line);
      if (!manager.bound) {
        manager.bound = message === 'bound';
        continue;
      }
      manager.messages.push({ text: message, at: Date.now() });
      if (message.split('\n').includes('READY=1')) accepts(PORT).then((yes) => manager.acceptedAtReady.push(yes));
    }
  });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  manager.stop = async () => {
    child.kill();
    await exited;
  };
  await waitFor(() => manager.bound || child.exitCode !== null, 5000, () => 'python3 to bind the notify socket');
  assert.ok(manager.bound, 'python3 could not bind the notify socket');
  return manager;
}

const statusLines = (manager) => manager.messages.map((m) => m.text).filter((t) => t.startsWith('STATUS='));

function openClient() {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(`ws://127.0.0.1:${PORT}/ws`);
    const client = { ws, messages: [] };
    ws.on('message', (data) => client.messages.push(String(data)));
    ws.once('open', () => resolve(client));
    ws.once('error', reject);
  });
}

test('READY once it listens, a status line that follows the players once a second, STOPPING on SIGTERM', async (t) => {
  if (!(await portIsFree(PORT))) {
    throw new Error(`port ${PORT} is already in use: this test runs the real server there, so stop whatever listens on ${PORT} first`);
  }
  const dir = mkdtempSync(path.join(os.tmpdir(), 'puzzle-notify-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const manager = await listenAsManager(path.join(dir, 'notify'));
  t.after(() => manager.stop());
  const server = spawnServer({ env: { NOTIFY_SOCKET: path.join(dir, 'notify') } });
  t.after(() => server.stop());

  await waitFor(() => manager.acceptedAtReady.length > 0, 5000, () => `READY=1; log: ${server.stderr}`);
  assert.deepEqual(manager.acceptedAtReady, [true], 'READY=1 comes once, when :8080 accepts connections');
  assert.equal(manager.messages[0].text, 'READY=1\nSTATUS=players: 0, connections: 0, joined: 0');

  // Two connections from one address are one player.
  const clients = [await openClient(), await openClient()];
  t.after(() => clients.forEach((c) => c.ws.terminate()));
  const awaitStatus = (line) =>
    waitFor(() => statusLines(manager).includes(`STATUS=${line}`), 4000, () => `${line}; got ${statusLines(manager).join(' | ')}`);
  await awaitStatus('players: 1, connections: 2, joined: 0');

  clients[0].ws.send(JSON.stringify({ action: 'join' }));
  await awaitStatus('players: 1, connections: 2, joined: 1');
  clients[1].ws.close();
  await awaitStatus('players: 1, connections: 1, joined: 1');
  // Two more ticks with nothing changed.
  await new Promise((r) => setTimeout(r, 2200));

  const updates = manager.messages.filter((m) => m.text.startsWith('STATUS='));
  for (let i = 1; i < updates.length; ++i) {
    assert.notEqual(updates[i].text, updates[i - 1].text, 'an unchanged line is not sent again');
    // The datagrams' arrival through a pipe adds jitter to the one-second ticks.
    assert.ok(updates[i].at - updates[i - 1].at >= 800, `status lines ${updates[i].at - updates[i - 1].at} ms apart`);
  }

  const before = manager.messages.length;
  server.child.kill('SIGTERM');
  const { code } = await server.exited;
  assert.equal(code, 0);
  await waitFor(() => manager.messages.slice(before).some((m) => m.text === 'STOPPING=1'), 2000, () => 'STOPPING=1');
});
