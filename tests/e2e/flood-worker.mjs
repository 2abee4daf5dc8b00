// The hostile side of the flood test, on a thread of its own so that its work does not
// delay the honest players' clocks: `connections` attackers, each opening one connection
// after another from one of `addresses` source addresses, sending a malformed handshake or
// a malformed frame after a good handshake, until told to stop. Posts, per case, how the
// server ended the connections.
import { parentPort, workerData } from 'node:worker_threads';
import { connectRaw, frame, upgradeRequest } from './wire.mjs';

const { connections, addresses, pauseMs = 0 } = workerData;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const join = '{"action":"join"}';
// A handshake case sends `request` and expects the server to answer with `status`, or
// with no status to close the connection without a word. A frame case sends `bytes` after
// a good handshake and expects the server to close. `held`: the server rightly waits for
// the rest (until its header time limit), so the attacker gives up after a second.
const cases = [
  { name: 'plain GET of /ws', request: () => upgradeRequest({ headers: { Upgrade: null, Connection: null } }), status: 400 },
  { name: 'version 8', request: () => upgradeRequest({ headers: { 'Sec-WebSocket-Version': '8' } }), status: 400 },
  { name: 'POST upgrade', request: () => upgradeRequest({ method: 'POST' }), status: 405 },
  { name: 'short key', request: () => upgradeRequest({ headers: { 'Sec-WebSocket-Key': 'c2hvcnQ=' } }), status: 400 },
  { name: 'foreign origin', request: () => upgradeRequest({ headers: { Origin: 'http://evil.example' } }), status: 403 },
  { name: 'frame before the handshake ends', request: () => Buffer.concat([Buffer.from(upgradeRequest()), frame({ payload: join })]), status: null },
  { name: 'TLS hello on plain HTTP', request: () => Buffer.concat([Buffer.from('16030100a5010000a10303', 'hex'), Buffer.from('\r\n\r\n')]), status: 400 },
  { name: 'oversized header', request: () => upgradeRequest({ headers: { 'X-Pad': 'a'.repeat(70 * 1024) } }), status: 431 },
  { name: 'header never finished', request: () => 'GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n', held: true },
  { name: 'unmasked frame', bytes: () => frame({ payload: join, masked: false }) },
  { name: 'RSV1 without an extension', bytes: () => frame({ payload: join, rsv: 4 }) },
  { name: 'reserved opcode', bytes: () => frame({ opcode: 0x3, payload: join }) },
  { name: 'ping of 126 bytes', bytes: () => frame({ opcode: 0x9, payload: Buffer.alloc(126, 0x61) }) },
  { name: 'fragmented ping', bytes: () => frame({ opcode: 0x9, fin: false, payload: 'x' }) },
  { name: 'continuation out of place', bytes: () => frame({ opcode: 0x0, payload: join }) },
  { name: 'close code 999', bytes: () => frame({ opcode: 0x8, payload: Buffer.from([0x03, 0xe7]) }) },
  { name: 'length of 2^62', bytes: () => frame({ payload: 'x', declaredLength: 2 ** 62 }) },
  { name: 'message of 70,000 bytes', bytes: () => frame({ payload: Buffer.alloc(70000, 0x20) }) },
  { name: 'JSON cut off', bytes: () => frame({ payload: '{"action":"join"' }) },
  { name: 'JSON number', bytes: () => frame({ payload: '42' }) },
  { name: 'join with a number member', bytes: () => frame({ payload: '{"action":"join","n":1}' }) },
  { name: 'random bytes', bytes: () => Buffer.from('8f2ad1c07e55aa00ff13', 'hex') },
];

const outcomes = new Map(cases.map((c) => [c.name, { answered: 0, closed: 0, gaveUp: 0, noUpgrade: 0, wrongStatus: [] }]));
let connectFailures = 0;
let stopping = false;
const open = new Set();

// Sends `data` and waits up to `ms` for the server to close the connection or, with
// `untilHead`, to answer with a response head. Keeps the start of what came back.
function exchange(socket, data, ms, untilHead = false) {
  return new Promise((resolve) => {
    let reply = '';
    const done = (closed) => {
      clearTimeout(timer);
      resolve({ closed, reply });
    };
    const timer = setTimeout(() => done(false), ms);
    socket.on('data', (d) => {
      if (reply.length < 4096) reply += d.toString('latin1');
      if (untilHead && reply.includes('\r\n\r\n')) done(false);
    });
    socket.once('close', () => done(true));
    socket.on('error', () => {});
    socket.write(data);
  });
}

// A malformed handshake on a fresh connection.
async function badHandshake(c, localAddress) {
  const socket = await connectRaw({ localAddress });
  open.add(socket);
  try {
    return await exchange(socket, c.request(), c.held ? 1000 : 5000, typeof c.status === 'number');
  } finally {
    socket.destroy();
    open.delete(socket);
  }
}

// A good handshake, then a malformed frame. The initial state and the broadcasts that
// arrive meanwhile are read and dropped.
async function badFrame(c, localAddress) {
  const socket = await connectRaw({ localAddress });
  open.add(socket);
  try {
    const head = await new Promise((resolve) => {
      let text = '';
      const finish = (value) => {
        clearTimeout(timer);
        resolve(value);
      };
      const timer = setTimeout(() => finish(null), 5000);
      socket.on('data', (d) => {
        text += d.toString('latin1');
        if (text.includes('\r\n\r\n')) finish(text);
      });
      socket.once('close', () => finish(null));
      socket.on('error', () => {});
      socket.write(upgradeRequest());
    });
    if (head === null || !head.startsWith('HTTP/1.1 101 ')) return { noUpgrade: true };
    socket.removeAllListeners('data');
    socket.removeAllListeners('close');
    return await exchange(socket, c.bytes(), 5000);
  } finally {
    socket.destroy();
    open.delete(socket);
  }
}

async function attacker(index) {
  let round = index;
  while (!stopping) {
    if (pauseMs > 0) await sleep(pauseMs * (0.5 + Math.random()));
    if (stopping) break;
    const c = cases[round % cases.length];
    round += 1;
    const localAddress = addresses[index % addresses.length];
    let result;
    try {
      result = c.bytes ? await badFrame(c, localAddress) : await badHandshake(c, localAddress);
    } catch {
      connectFailures += 1;  // reported; the attacker goes on
      continue;
    }
    if (stopping) break;
    const outcome = outcomes.get(c.name);
    if (result.noUpgrade) {
      outcome.noUpgrade += 1;
    } else if (typeof c.status === 'number') {
      const got = /^HTTP\/1\.1 (\d{3}) /.exec(result.reply);
      if (got && Number(got[1]) === c.status) outcome.answered += 1;
      else if (!got && !result.closed) outcome.gaveUp += 1;
      else if (outcome.wrongStatus.length < 5) outcome.wrongStatus.push(got ? Number(got[1]) : 'closed');
    } else if (result.closed) {
      outcome.closed += 1;
    } else {
      outcome.gaveUp += 1;
    }
  }
}

const running = Array.from({ length: connections }, (_, i) => attacker(i));
parentPort.on('message', async (message) => {
  if (message !== 'stop') return;
  stopping = true;
  for (const socket of open) socket.destroy();
  await Promise.all(running);
  parentPort.postMessage({
    outcomes: Object.fromEntries(outcomes),
    connectFailures,
    cases: cases.map((c) => ({ name: c.name, held: !!c.held, answer: c.bytes || c.status === null ? 'close' : c.status })),
  });
});
parentPort.postMessage('started');
