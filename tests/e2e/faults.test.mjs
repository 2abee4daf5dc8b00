// Faults against the real binary on :8080: clients that vanish half-way, a flood of
// malformed handshakes and frames beside honest players, and running out of descriptors.
// The flood's attackers go as fast as the server lets them; PUZZLE_FLOOD_PAUSE_MS makes
// each pause that long (on average) between attacks, to see how the latencies depend on
// the rate. The latencies are printed as diagnostics.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import { Worker } from 'node:worker_threads';

import WebSocket from 'ws';

import { PORT, startServer, waitFor } from './harness.mjs';
import {
  boardViolations, closedWithin, connectRaw, connectionLog, fileLimitOf, frame, getStatus, greenCount,
  initialBoard, isBoard, openDescriptors, openPlayer, openRawWebSocket, percentile, sleep, upgradeRequest,
} from './wire.mjs';

const MIN_CLIENTS = 4;
// Log lines of a coroutine that ended by an exception: a fault in the server.
const UNEXPECTED = /^.* (listener failed|connection failed|connection handler failed): .*$/m;

function servedDir() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'puzzle-faults-'));
  fs.writeFileSync(path.join(dir, 'page.html'), '<!doctype html><title>puzzle</title>\n');
  fs.writeFileSync(path.join(dir, 'big.bin'), Buffer.alloc(8 * 1024 * 1024, 0x5a));
  return dir;
}

// Each case opens a connection from `from`, leaves it half-way, and returns the socket.
// `websocket`: whether a WebSocket was open when the client vanished (so its disconnect
// must be logged), per ending where they differ; 'maybe' where that depends on how far
// the server got.
const vanishing = [
  { name: 'half a request line', websocket: false, start: (from) => sendRaw(from, 'GET /index.ht') },
  { name: 'half a request header', websocket: false, start: (from) => sendRaw(from, 'GET /page.html HTTP/1.1\r\nHost: 127.0.0.1\r\nAcc') },
  {
    name: 'a request body cut short',
    websocket: false,
    start: (from) => sendRaw(from, `POST /page.html HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000\r\n\r\n${'x'.repeat(10)}`),
  },
  {
    name: 'a response cut short',
    websocket: false,
    start: async (from) => {
      const socket = await sendRaw(from, 'GET /big.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n');
      let received = 0;
      socket.on('data', (d) => { received += d.length; });
      await waitFor(() => received > 0, 5000, () => 'the start of the response');
      socket.pause();
      return socket;
    },
  },
  { name: 'half a handshake', websocket: false, start: (from) => sendRaw(from, upgradeRequest().slice(0, 60)) },
  // After a FIN the server still finds the whole request and upgrades it; a reset may
  // overtake it.
  {
    name: 'a handshake whose answer is never read',
    websocket: { FIN: true, RST: 'maybe' },
    start: (from) => sendRaw(from, upgradeRequest()),
  },
  { name: 'half a frame header', websocket: true, start: (from) => afterUpgrade(from, frame({ payload: '{"action":"join"}' }).subarray(0, 1)) },
  { name: 'a frame payload cut short', websocket: true, start: (from) => afterUpgrade(from, frame({ payload: 'x'.repeat(100) }).subarray(0, 20)) },
  { name: 'half a fragmented message', websocket: true, start: (from) => afterUpgrade(from, frame({ fin: false, payload: '{"action":' })) },
  {
    name: 'a large message cut short',
    websocket: true,
    start: (from) => afterUpgrade(from, frame({ payload: Buffer.alloc(60000, 0x20) }).subarray(0, 30000)),
  },
];

async function sendRaw(from, bytes) {
  const socket = await connectRaw({ localAddress: from });
  socket.on('error', () => {});
  socket.write(bytes);
  return socket;
}

async function afterUpgrade(from, bytes) {
  const socket = await openRawWebSocket({ localAddress: from });
  socket.write(bytes);
  return socket;
}

// How the client goes: a FIN (it shuts its sending side and reads until the server lets
// go), or a reset.
const endings = {
  FIN: async (socket) => {
    socket.end();
    socket.resume();
    return closedWithin(socket, 5000);
  },
  RST: async (socket) => {
    socket.resetAndDestroy();
    return true;
  },
};

test('clients that vanish mid-request, mid-handshake or mid-frame, by FIN or by RST', async (t) => {
  const dir = servedDir();
  const server = await startServer({ cwd: dir });
  t.after(async () => {
    await server.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  });
  const pid = server.child.pid;
  assert.equal(await getStatus('/page.html'), 200);
  await sleep(1200);  // the lingering close of that request is over
  const descriptorsBefore = openDescriptors(pid);

  let n = 0;
  const expectations = [];
  for (const c of vanishing) {
    for (const [how, end] of Object.entries(endings)) {
      n += 1;
      const from = `127.0.2.${n}`;
      const what = `${c.name}, ${how} (from ${from})`;
      const websocket = typeof c.websocket === 'object' ? c.websocket[how] : c.websocket;
      const socket = await c.start(from);
      assert.ok(await end(socket), `${what}: the server should close its end after the client's FIN`);
      if (websocket === true) {
        await waitFor(() => connectionLog(server.stderr).get(from)?.disconnected === 1, 5000,
          () => `${what}: the disconnect in the log:\n${server.stderr}`);
      }
      assert.equal(server.child.exitCode, null, `${what}: the server exited: ${server.stderr}`);
      assert.equal(await getStatus('/page.html'), 200, `${what}: the server should go on serving`);
      expectations.push({ from, what, websocket });
    }
  }

  // Every connection that a vanished client left is given up: as many descriptors as before.
  await waitFor(() => openDescriptors(pid) <= descriptorsBefore, 5000,
    () => `descriptors back to ${descriptorsBefore}, now ${openDescriptors(pid)}`);
  // The log comes through a pipe and may trail the closes.
  await waitFor(() => [...connectionLog(server.stderr).values()].every((seen) => seen.connected === seen.disconnected), 3000,
    () => `as many disconnects as connects in the log:\n${server.stderr}`);
  const log = connectionLog(server.stderr);
  for (const { from, what, websocket } of expectations) {
    const seen = log.get(from) ?? { connected: 0, disconnected: 0 };
    assert.equal(seen.disconnected, seen.connected, `${what}: connects and disconnects in the log`);
    if (websocket === true) assert.equal(seen.connected, 1, `${what}: one connect`);
    if (websocket === false) assert.equal(seen.connected, 0, `${what}: no WebSocket was open`);
  }
  assert.match(server.stderr, / client disconnected: 127\.0\.2\.\d+ \(total connected: 0\)$/m);
  assert.doesNotMatch(server.stderr, UNEXPECTED);

  // A fresh client finds the board as if nobody had come: itself alone.
  const fresh = await openPlayer({ localAddress: '127.0.0.1' });
  t.after(() => fresh.ws.terminate());
  const chunks = await initialBoard(fresh);
  assert.deepEqual(boardViolations(chunks, { minClients: MIN_CLIENTS, connectedIDs: 1 }), []);
  assert.equal(greenCount(chunks), 0);
});

// An honest player that keeps only what the latencies need. Every board that the flood
// causes reaches it as well, and parsing and keeping them all would make the test, not
// the server, the slow part.
function openWatcher(localAddress) {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(`ws://127.0.0.1:${PORT}/ws`, { localAddress, skipUTF8Validation: true });
    const w = { ws, initialAt: null, firstWithGreens: new Map(), lastGreens: 0, acks: [], refusals: 0, boards: 0, closed: false };
    ws.on('message', (data) => {
      const at = performance.now();
      const text = data.toString('latin1');
      if (text.startsWith('{"already_joined":') && text.includes('"chunks"')) {
        w.initialAt ??= at;
      } else if (text.startsWith('{"chunks":')) {
        w.boards += 1;
        w.lastGreens = text.split('"green"').length - 1;
        if (!w.firstWithGreens.has(w.lastGreens)) w.firstWithGreens.set(w.lastGreens, at);
      } else if (text === '{"already_joined":true}\n') {
        w.acks.push(at);
      } else if (text.includes('"error"')) {
        w.refusals += 1;
      }
    });
    ws.once('close', () => { w.closed = true; });
    ws.once('open', () => resolve(w));
    ws.once('error', reject);
  });
}

test('20 honest players keep playing on time while 200 connections send malformed handshakes and frames', async (t) => {
  const server = await startServer();
  t.after(() => server.stop());
  const HONEST = 20;
  const BOUND_MS = 100;

  const worker = new Worker(new URL('./flood-worker.mjs', import.meta.url), {
    workerData: {
      connections: 200,
      addresses: Array.from({ length: 10 }, (_, i) => `127.0.1.${i + 1}`),
      // Each attacker starts a new attack every 125-375 ms, about 800 hostile connections a
      // second in all. Flat out, the flood worker and this process, not the server, would set
      // the pace on a two-core machine: every attack that upgrades is an arrival and a
      // departure, whose boards the honest players must read before the board of a join.
      pauseMs: Number(process.env.PUZZLE_FLOOD_PAUSE_MS ?? 250),
    },
  });
  let report = null;
  let workerError = null;
  worker.on('error', (e) => { workerError = e; });
  const started = new Promise((resolve) => worker.once('message', resolve));
  const finished = new Promise((resolve) => worker.on('message', (m) => { if (m !== 'started') resolve(m); }));
  t.after(() => worker.terminate());
  await started;
  await sleep(1000);  // the flood is in full swing
  const floodStart = performance.now();

  // The honest players arrive one by one during the flood; each board must reach them in time.
  const latencies = { connect: [], join: [] };
  const players = [];
  t.after(() => players.forEach((p) => p.ws.terminate()));
  for (let i = 0; i < HONEST; i++) {
    const begun = performance.now();
    const player = await openWatcher(`127.0.0.${11 + i}`);
    players.push(player);
    await waitFor(() => player.initialAt !== null, 3000, () => `the initial state of honest player ${i + 1}`);
    latencies.connect.push(player.initialAt - begun);
  }

  // Each joins in turn. Only these joins turn chunks green (the attackers never send a
  // well-formed join, and nothing expires within 20 s), so the join's broadcast is the
  // first board with one more green chunk; it must reach every honest player.
  for (let i = 0; i < HONEST; i++) {
    const greens = i + 1;
    const sent = performance.now();
    players[i].ws.send('{"action":"join"}');
    await waitFor(() => players.every((p) => p.firstWithGreens.has(greens)), 10000,
      () => `join ${greens} broadcast at every honest player; last boards: ${players.map((p) => p.lastGreens).join(' ')} green`);
    for (const p of players) {
      const at = p.firstWithGreens.get(greens);
      assert.ok(at >= sent, `a board with ${greens} green chunks before join ${greens} was sent`);
      latencies.join.push(at - sent);
    }
    await waitFor(() => players[i].acks.some((at) => at >= sent), 3000, () => `join acknowledgement ${greens}`);
    await sleep(50);
  }
  const boardsPerPlayer = Math.min(...players.map((p) => p.boards));

  worker.postMessage('stop');
  report = await finished;
  const floodSeconds = (performance.now() - floodStart) / 1000 + 1;
  assert.equal(workerError, null);

  const sortedJoin = [...latencies.join].sort((a, b) => a - b);
  const sortedConnect = [...latencies.connect].sort((a, b) => a - b);
  const figures = `join broadcast at ${sortedJoin.length} arrivals: median ${percentile(sortedJoin, 50).toFixed(1)} ms, ` +
    `p95 ${percentile(sortedJoin, 95).toFixed(1)} ms, max ${sortedJoin.at(-1).toFixed(1)} ms; ` +
    `initial state after connecting: median ${percentile(sortedConnect, 50).toFixed(1)} ms, max ${sortedConnect.at(-1).toFixed(1)} ms`;
  t.diagnostic(figures);
  const attacks = Object.values(report.outcomes).reduce((sum, o) => sum + o.answered + o.closed, 0);
  t.diagnostic(`attack connections answered or closed by the server: ${attacks} in ${floodSeconds.toFixed(1)} s; ` +
    `every honest player received at least ${boardsPerPlayer} boards meanwhile`);
  t.diagnostic(JSON.stringify(report.outcomes));

  // The flood happened, and the server dealt with every kind of it as it should.
  assert.equal(report.connectFailures, 0, 'every attack connection was accepted');
  for (const { name, held, answer } of report.cases) {
    const o = report.outcomes[name];
    assert.equal(o.noUpgrade, 0, `${name}: the good handshake before the bad frame failed`);
    assert.deepEqual(o.wrongStatus, [], `${name}: expected ${answer}`);
    if (held) continue;
    assert.equal(o.gaveUp, 0, `${name}: the server neither answered nor closed within 5 s`);
    assert.ok(o.answered + o.closed >= 3, `${name}: only ${o.answered + o.closed} attacks were made`);
  }

  assert.ok(sortedJoin.at(-1) < BOUND_MS, `every join broadcast within ${BOUND_MS} ms: ${figures}`);
  assert.ok(sortedConnect.at(-1) < BOUND_MS, `every initial state within ${BOUND_MS} ms: ${figures}`);

  // Nobody honest was dropped, and once the attackers are gone the board obeys its rules.
  assert.equal(players.filter((p) => p.closed).length, 0);
  assert.equal(players.reduce((sum, p) => sum + p.refusals, 0), 0);
  await waitFor(() => [...connectionLog(server.stderr)]
    .every(([id, seen]) => !id.startsWith('127.0.1.') || seen.connected === seen.disconnected),
  10000, () => 'every attacker disconnect in the log');
  const fresh = await openPlayer({ localAddress: '127.0.0.1' });
  t.after(() => fresh.ws.terminate());
  const chunks = await initialBoard(fresh);
  assert.deepEqual(boardViolations(chunks, { minClients: MIN_CLIENTS, connectedIDs: HONEST + 1 }), []);
  assert.equal(greenCount(chunks), HONEST);
  assert.doesNotMatch(server.stderr, UNEXPECTED);
});

test('out of descriptors: the back-off is logged, open connections go on, accepting resumes', async (t) => {
  const LIMIT = 64;
  const server = await startServer({ fileLimit: LIMIT });
  t.after(() => server.stop());
  assert.deepEqual(fileLimitOf(server.child.pid), { soft: LIMIT, hard: LIMIT });

  const players = [];
  t.after(() => players.forEach((p) => p.ws.terminate()));
  for (let i = 0; i < 10; i++) players.push(await openPlayer({ localAddress: `127.0.3.${i + 1}` }));
  for (const p of players) await initialBoard(p);

  // More connections than descriptors are left; the kernel completes them all, the
  // server can take only some.
  const hogs = [];
  t.after(() => hogs.forEach((s) => s.destroy()));
  for (let i = 0; i < LIMIT; i++) {
    const s = await connectRaw({ localAddress: '127.0.3.100' });
    s.on('error', () => {});
    hogs.push(s);
  }
  await waitFor(() => /accept failed: Too many open files; retrying in \d+ms$/m.test(server.stderr), 5000,
    () => `the back-off line; log:\n${server.stderr}`);
  // One more client waits in the queue meanwhile.
  const waiting = await connectRaw({ localAddress: '127.0.3.101' });
  t.after(() => waiting.destroy());
  let answer = '';
  waiting.on('data', (d) => { answer += d.toString('latin1'); });
  waiting.write('GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n');
  await waitFor(() => /retrying in 10ms$/m.test(server.stderr), 5000, () => 'the pause growing');

  // Those it has go on: a join reaches every player.
  players[0].ws.send('{"action":"join"}');
  for (const p of players) {
    await waitFor(() => p.messages.some((m) => isBoard(m) && greenCount(m.chunks) === 1), 3000, () => 'the join broadcast');
  }
  assert.equal(answer, '', 'the waiting client cannot have been served while no descriptor was free');

  // Descriptors free up: the waiting client is served, and new ones are too.
  for (const s of hogs) s.destroy();
  await waitFor(() => answer.includes('\r\n\r\n'), 5000, () => 'the waiting client served');
  assert.match(answer, /^HTTP\/1\.1 200 /);
  const late = await openPlayer({ localAddress: '127.0.3.102' });
  players.push(late);
  const chunks = await initialBoard(late);
  assert.deepEqual(boardViolations(chunks, { minClients: MIN_CLIENTS, connectedIDs: 11 }), []);
  assert.equal(greenCount(chunks), 1);
  assert.equal(server.child.exitCode, null);
  assert.doesNotMatch(server.stderr, UNEXPECTED);
});
