// End to end: the binary stops cleanly on SIGTERM and SIGINT, as service managers and
// container runtimes stop it, and at once on a second signal.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';
import WebSocket from 'ws';
import { startServer, waitFor } from './harness.mjs';

function openClient() {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket('ws://127.0.0.1:8080/ws');
    const client = { ws, closeCode: null };
    ws.on('close', (code) => { client.closeCode = code; });
    ws.once('open', () => resolve(client));
    ws.once('error', reject);
  });
}

// A client that completes the handshake and then never answers anything.
function openSilentClient() {
  return new Promise((resolve, reject) => {
    const socket = net.connect(8080, '127.0.0.1', () => {
      socket.write('GET /ws HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n' +
        'Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n');
    });
    let received = Buffer.alloc(0);
    socket.on('data', (d) => {
      received = Buffer.concat([received, d]);
      if (received.includes('\r\n\r\n')) resolve({ socket, received: () => received });
    });
    socket.once('error', reject);
  });
}

for (const signal of ['SIGTERM', 'SIGINT']) {
  test(`${signal}: every client gets close 1001, the process logs one line and exits 0`, async (t) => {
    const server = await startServer();
    t.after(() => server.stop());
    const clients = [await openClient(), await openClient()];
    t.after(() => clients.forEach((c) => c.ws.terminate()));
    await waitFor(() => server.stderr.split('client connected').length === 3, 3000, () => 'two connected clients');

    const before = server.stderr;
    const sentAt = Date.now();
    server.child.kill(signal);
    const { code } = await server.exited;
    assert.equal(code, 0);
    assert.ok(Date.now() - sentAt < 4000, 'clients that answer the close frame let the server go at once');
    for (const c of clients) {
      await waitFor(() => c.closeCode !== null, 2000, () => 'the close event');
      assert.equal(c.closeCode, 1001);
    }
    // Nothing but the departures and one closing line.
    const added = server.stderr.slice(before.length).trim().split('\n').filter((l) => !l.includes('client disconnected'));
    assert.equal(added.length, 1, added.join('\n'));
    assert.match(added[0], new RegExp(`stopped on ${signal}: every client closed`));
    // Nothing listens any more.
    await assert.rejects(openClient());
  });
}

test('a client that never answers is given five seconds; a second signal ends it at once', async (t) => {
  // A server with one counted client that never answers.
  const startWithSilentClient = async () => {
    const server = await startServer();
    t.after(() => server.stop());
    const silent = await openSilentClient();
    t.after(() => silent.socket.destroy());
    await waitFor(() => server.stderr.includes('client connected'), 3000, () => 'the silent client counted');
    return { server, silent };
  };
  {
    const { server, silent } = await startWithSilentClient();
    const sentAt = Date.now();
    server.child.kill('SIGTERM');
    const { code } = await server.exited;
    const waited = Date.now() - sentAt;
    assert.equal(code, 0);
    assert.ok(waited >= 4500 && waited < 8000, `waited ${waited} ms`);
    // The close frame went out: 0x88, two bytes of payload, 1001.
    assert.ok(silent.received().includes(Buffer.from([0x88, 0x02, 0x03, 0xe9])), 'close frame 1001');
    assert.match(server.stderr, /stopped on SIGTERM: 1 clients did not answer in time/);
  }
  {
    const { server } = await startWithSilentClient();
    const sentAt = Date.now();
    server.child.kill('SIGTERM');
    await new Promise((r) => setTimeout(r, 300));
    server.child.kill('SIGTERM');
    const { code } = await server.exited;
    assert.notEqual(code, 0);
    assert.ok(Date.now() - sentAt < 2000, 'the second signal does not wait');
  }
});
