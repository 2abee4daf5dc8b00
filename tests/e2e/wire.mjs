// Raw-socket clients, WebSocket frames, the rules of the board and process figures,
// shared by the fault tests of the real binary.
import crypto from 'node:crypto';
import fs from 'node:fs';
import net from 'node:net';
import { performance } from 'node:perf_hooks';
import WebSocket from 'ws';
import { PORT, waitFor } from './harness.mjs';

export function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// A TCP connection to the server, from `localAddress` when given (any 127.x.y.z works).
export function connectRaw({ host = '127.0.0.1', port = PORT, localAddress } = {}) {
  return new Promise((resolve, reject) => {
    const socket = net.connect({ host, port, localAddress });
    socket.once('error', reject);
    socket.once('connect', () => {
      socket.off('error', reject);
      resolve(socket);
    });
  });
}

// The bytes of a WebSocket upgrade request to /ws; `headers` adds or replaces fields
// (a value of null leaves the field out).
export function upgradeRequest({ method = 'GET', headers = {} } = {}) {
  const fields = {
    Host: `127.0.0.1:${PORT}`,
    Upgrade: 'websocket',
    Connection: 'Upgrade',
    'Sec-WebSocket-Key': crypto.randomBytes(16).toString('base64'),
    'Sec-WebSocket-Version': '13',
    ...headers,
  };
  const lines = [`${method} /ws HTTP/1.1`];
  for (const [name, value] of Object.entries(fields)) if (value !== null) lines.push(`${name}: ${value}`);
  return `${lines.join('\r\n')}\r\n\r\n`;
}

// One client frame. Masked unless told otherwise; `declaredLength` puts another length
// in the header than the payload has, for frames that are cut off or lie about their size.
export function frame({ opcode = 0x1, payload = Buffer.alloc(0), fin = true, rsv = 0, masked = true, declaredLength } = {}) {
  const data = Buffer.isBuffer(payload) ? payload : Buffer.from(payload);
  const length = declaredLength ?? data.length;
  const head = [(fin ? 0x80 : 0) | (rsv << 4) | opcode];
  const maskBit = masked ? 0x80 : 0;
  if (length < 126) {
    head.push(maskBit | length);
  } else if (length < 65536) {
    head.push(maskBit | 126, length >> 8, length & 0xff);
  } else {
    const big = Buffer.alloc(8);
    big.writeBigUInt64BE(BigInt(length));
    head.push(maskBit | 127, ...big);
  }
  if (!masked) return Buffer.concat([Buffer.from(head), data]);
  const mask = crypto.randomBytes(4);
  const body = Buffer.from(data);
  for (let i = 0; i < body.length; i++) body[i] ^= mask[i & 3];
  return Buffer.concat([Buffer.from(head), mask, body]);
}

// Sends an upgrade request on a fresh connection and waits for the 101 response.
// Resolves to the socket (reading, data after the response head kept in `rest`).
export async function openRawWebSocket({ localAddress, timeoutMs = 5000 } = {}) {
  const socket = await connectRaw({ localAddress });
  const state = { head: null, rest: Buffer.alloc(0) };
  let received = Buffer.alloc(0);
  socket.on('data', (d) => {
    if (state.head !== null) {
      state.rest = Buffer.concat([state.rest, d]);
      return;
    }
    received = Buffer.concat([received, d]);
    const end = received.indexOf('\r\n\r\n');
    if (end >= 0) {
      state.head = received.subarray(0, end).toString('latin1');
      state.rest = received.subarray(end + 4);
    }
  });
  let closed = false;
  socket.once('close', () => { closed = true; });
  socket.on('error', () => {});
  socket.write(upgradeRequest());
  await waitFor(() => state.head !== null || closed, timeoutMs, () => 'the upgrade response');
  if (state.head === null || !state.head.startsWith('HTTP/1.1 101 ')) {
    socket.destroy();
    throw new Error(`no upgrade: ${state.head ?? 'connection closed'}`);
  }
  socket.upgrade = state;
  return socket;
}

// Resolves once the socket has closed, or after `timeoutMs` with false.
export function closedWithin(socket, timeoutMs) {
  if (socket.destroyed) return Promise.resolve(true);
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve(false), timeoutMs);
    socket.once('close', () => {
      clearTimeout(timer);
      resolve(true);
    });
  });
}

// A player: a `ws` client that keeps every message, parsed, with its arrival time
// (performance.now()) in `at`.
export function openPlayer({ localAddress, url = `ws://127.0.0.1:${PORT}/ws`, ...options } = {}) {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(url, { localAddress, ...options });
    const player = { ws, messages: [], closed: false };
    ws.on('message', (data) => {
      const at = performance.now();
      player.messages.push({ ...JSON.parse(data.toString('utf8')), at });
    });
    ws.once('close', () => { player.closed = true; });
    ws.once('open', () => resolve(player));
    ws.once('error', reject);
  });
}

export const isBoard = (m) => Array.isArray(m.chunks);
export const isInitialState = (m) => isBoard(m) && 'already_joined' in m;
export const greenCount = (chunks) => chunks.filter((c) => c.status === 'green').length;

export async function initialBoard(player, timeoutMs = 5000) {
  await waitFor(() => player.messages.some(isInitialState), timeoutMs, () => 'the initial state');
  return player.messages.find(isInitialState).chunks;
}

// What is wrong with a board that was recomputed while `connectedIDs` distinct client IDs
// were connected: ids 1..n in order, known statuses, a timer only on green chunks, the
// length the larger of the minimum, the connected IDs and the last green chunk, and
// every other chunk orange below the connected IDs, gray from there on. Empty when right.
export function boardViolations(chunks, { minClients, connectedIDs }) {
  const problems = [];
  let lastGreen = -1;
  chunks.forEach((c, i) => {
    if (c.id !== i + 1) problems.push(`chunk ${i} has id ${c.id}`);
    if (!['gray', 'orange', 'green'].includes(c.status)) problems.push(`chunk ${c.id} is ${c.status}`);
    if (c.status === 'green') {
      lastGreen = i;
      if (!(Number.isInteger(c.timer) && c.timer >= 1 && c.timer <= 20)) problems.push(`green chunk ${c.id} has timer ${c.timer}`);
    } else {
      if (c.timer !== 0) problems.push(`${c.status} chunk ${c.id} has timer ${c.timer}`);
      const expected = i < connectedIDs ? 'orange' : 'gray';
      if (c.status !== expected) problems.push(`chunk ${c.id} is ${c.status}, not ${expected}, with ${connectedIDs} connected`);
    }
  });
  const length = Math.max(minClients, connectedIDs, lastGreen + 1);
  if (chunks.length !== length) problems.push(`${chunks.length} chunks, not ${length}`);
  return problems;
}

// Log lines about WebSocket clients, counted by client ID.
export function connectionLog(stderr) {
  const byClient = new Map();
  const entry = (id) => {
    if (!byClient.has(id)) byClient.set(id, { connected: 0, disconnected: 0 });
    return byClient.get(id);
  };
  for (const m of stderr.matchAll(/ client (connected|disconnected): (\S*) \(total connected: \d+\)$/gm)) {
    entry(m[2])[m[1]] += 1;
  }
  return byClient;
}

// Figures of a running process, from /proc.
export function residentKiB(pid) {
  const m = /^VmRSS:\s+(\d+) kB$/m.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
  if (!m) throw new Error(`no VmRSS for ${pid}`);
  return Number(m[1]);
}

export function openDescriptors(pid) {
  return fs.readdirSync(`/proc/${pid}/fd`).length;
}

export function fileLimitOf(pid) {
  const m = /^Max open files\s+(\d+)\s+(\d+)/m.exec(fs.readFileSync(`/proc/${pid}/limits`, 'utf8'));
  return m ? { soft: Number(m[1]), hard: Number(m[2]) } : null;
}

// A plain GET on a fresh connection: resolves to the status, or to null when no complete
// response head arrives within `timeoutMs`.
export async function getStatus(path, { localAddress, timeoutMs = 5000 } = {}) {
  let socket;
  try {
    socket = await connectRaw({ localAddress });
  } catch {
    return null;
  }
  return new Promise((resolve) => {
    let text = '';
    const finish = (status) => {
      clearTimeout(timer);
      socket.destroy();
      resolve(status);
    };
    const timer = setTimeout(() => finish(null), timeoutMs);
    socket.on('data', (d) => {
      text += d.toString('latin1');
      const m = /^HTTP\/1\.1 (\d{3}) /.exec(text);
      if (m && text.includes('\r\n\r\n')) finish(Number(m[1]));
    });
    socket.on('error', () => finish(null));
    socket.on('close', () => finish(null));
    socket.write(`GET ${path} HTTP/1.1\r\nHost: 127.0.0.1:${PORT}\r\n\r\n`);
  });
}

export function percentile(sorted, p) {
  if (sorted.length === 0) return NaN;
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}
