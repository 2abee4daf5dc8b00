// End to end: real WebSocket clients (the `ws` library) play the game against the binary.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import WebSocket from 'ws';
import { startServer, waitFor } from './harness.mjs';

// A player: a WebSocket client that records every message it receives, parsed.
function openPlayer() {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket('ws://127.0.0.1:8080/ws');
    const player = { ws, messages: [] };
    ws.on('message', (data) => player.messages.push(JSON.parse(data.toString('utf8'))));
    ws.once('open', () => resolve(player));
    ws.once('error', reject);
  });
}

// Shifts every capital back by its key byte (a key of capitals), key positions by bytes.
function decipherCapitals(text, key) {
  const bytes = Buffer.from(text, 'utf8');
  for (let i = 0; i < bytes.length; i++) {
    const b = bytes[i];
    if (b >= 65 && b <= 90) bytes[i] = 65 + ((b - 65 - (key.charCodeAt(i % key.length) - 65) + 26 * 10) % 26);
  }
  return bytes.toString('utf8');
}

test('four players join, unlock, and their pieces give back the text', async (t) => {
  const server = await startServer({ env: { USE_SESSION_ID: 'true' } });
  t.after(() => server.stop());

  const players = [];
  for (let i = 0; i < 4; i++) players.push(await openPlayer());
  t.after(() => players.forEach((p) => p.ws.terminate()));

  for (const p of players) {
    await waitFor(() => p.messages.some((m) => 'already_joined' in m && 'chunks' in m), 3000, () => 'initial state');
    const initial = p.messages.find((m) => 'chunks' in m && 'already_joined' in m);
    assert.equal(initial.already_joined, false);
    assert.ok(initial.chunks.length >= 4);
  }
  // A broadcast: the board grows orange as players arrive.
  await waitFor(() => players[0].messages.filter((m) => 'chunks' in m && !('already_joined' in m))
    .some((m) => m.chunks.filter((c) => c.status === 'orange').length === 4), 3000, () => 'four orange chunks');

  for (const p of players) {
    p.ws.send(JSON.stringify({ action: 'join' }));
    await waitFor(() => p.messages.some((m) => m.already_joined === true && !('chunks' in m) && !('error' in m)), 3000, () => 'join acknowledgement');
  }
  for (const p of players) {
    await waitFor(() => p.messages.some((m) => m.unlocked === true), 3000, () => 'unlock notice');
    await waitFor(() => p.messages.some((m) => 'cipher_chunk' in m), 3000, () => 'cipher piece');
  }
  const pieces = players.map((p) => p.messages.filter((m) => 'cipher_chunk' in m).at(-1).cipher_chunk);
  const byLabel = Object.fromEntries(pieces.map((s) => {
    const m = /^([ck]_\d+): ([\s\S]*)$/.exec(s);
    assert.ok(m, `piece shape: ${s}`);
    return [m[1], m[2]];
  }));
  assert.deepEqual(Object.keys(byLabel).sort(), ['c_0', 'c_1', 'k_0', 'k_1']);
  const key = byLabel.k_0 + byLabel.k_1;
  assert.match(key, /^[A-Z]{16}$/);
  assert.equal(decipherCapitals(byLabel.c_0 + byLabel.c_1, key), 'THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG');
  // The log names labels only, never the key or the text.
  assert.match(server.stderr, /distributing cipher to session-\d+-\d+: c_0/);
  assert.ok(!server.stderr.includes(key), 'the key must not be logged');
  assert.ok(!server.stderr.includes('THE QUICK BROWN FOX'), 'the plain text must not be logged');
});
