// The load of the churn test, run as a process of its own so that it can have more
// descriptors than the test runner: CHURN_CONNECTIONS slots, each opening one
// connection after another to :8080 for CHURN_SECONDS, from CHURN_ADDRESSES source
// addresses. One slot in ten upgrades to a WebSocket (and leaves by close frame, FIN or
// reset, some after a join); the others make HTTP requests or just hold a connection.
// Prints one line of JSON with what happened, then exits.
import { performance } from 'node:perf_hooks';
import { connectRaw, frame, upgradeRequest, sleep } from './wire.mjs';

const slots = Number(process.env.CHURN_CONNECTIONS ?? 5000);
const seconds = Number(process.env.CHURN_SECONDS ?? 120);
const addresses = Array.from({ length: Number(process.env.CHURN_ADDRESSES ?? 32) }, (_, i) => `127.0.5.${i + 1}`);
const REPLY_TIMEOUT_MS = 15000;

const stats = { opened: 0, upgrades: 0, joins: 0, responses: 0, open: 0, peakOpen: 0, failures: {}, upgradeMs: 0, lifeMs: {} };
const lives = {};
function fail(kind, why) {
  const key = `${kind}: ${why}`;
  stats.failures[key] = (stats.failures[key] ?? 0) + 1;
}

// Resolves when `test(received)` holds, or rejects after the timeout or on close.
function waitForData(socket, test, what) {
  return new Promise((resolve, reject) => {
    let received = Buffer.alloc(0);
    const finish = (error) => {
      clearTimeout(timer);
      socket.off('data', onData);
      socket.off('close', onClose);
      if (error) reject(new Error(error));
      else resolve(received);
    };
    const onData = (d) => {
      if (received.length < 65536) received = Buffer.concat([received, d]);
      if (test(received)) finish();
    };
    const onClose = () => finish(`closed before ${what}`);
    const timer = setTimeout(() => finish(`no ${what} within ${REPLY_TIMEOUT_MS} ms`), REPLY_TIMEOUT_MS);
    socket.on('data', onData);
    socket.once('close', onClose);
  });
}

// After the response head, one whole frame: the initial state (server frames are unmasked).
const hasFrameAfterHead = (b) => {
  const end = b.indexOf('\r\n\r\n');
  if (end < 0) return false;
  const rest = b.subarray(end + 4);
  if (rest.length < 2) return false;
  const short = rest[1] & 0x7f;
  if (short < 126) return rest.length >= 2 + short;
  if (short === 126) return rest.length >= 4 && rest.length >= 4 + rest.readUInt16BE(2);
  return rest.length >= 10 && rest.length >= 10 + Number(rest.readBigUInt64BE(2));
};
const hasResponse = (b) => b.indexOf('\r\n\r\n') >= 0;

const get = 'GET / HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n';

const kinds = {
  async 'ws-close'(socket) {
    await upgrade(socket);
    await sleep(Math.random() * 1000);
    socket.write(frame({ opcode: 0x8, payload: Buffer.from([0x03, 0xe8]) }));
    await closed(socket, 'the close reply');
  },
  async 'ws-fin'(socket) {
    await upgrade(socket);
    await sleep(Math.random() * 1000);
    socket.end();
    await closed(socket, 'the server closing after a FIN');
  },
  async 'ws-rst'(socket) {
    await upgrade(socket);
    await sleep(Math.random() * 1000);
    socket.resetAndDestroy();
  },
  async 'ws-join'(socket) {
    await upgrade(socket);
    socket.write(frame({ payload: '{"action":"join"}' }));
    stats.joins += 1;
    await sleep(Math.random() * 1000);
    socket.end();
    await closed(socket, 'the server closing after a FIN');
  },
  async 'http-get'(socket) {
    socket.write(get);
    await waitForData(socket, hasResponse, 'response');
    stats.responses += 1;
    await sleep(Math.random() * 2000);
    socket.end();
    await closed(socket, 'the server closing after a FIN');
  },
  async 'http-reset'(socket) {
    socket.write(get);
    await sleep(Math.random() * 20);
    socket.resetAndDestroy();
  },
  async 'tcp-only'(socket) {
    await sleep(Math.random() * 2000);
    socket.end();
    await closed(socket, 'the server closing after a FIN');
  },
};
const wsKinds = ['ws-close', 'ws-fin', 'ws-rst', 'ws-join'];
const httpKinds = ['http-get', 'http-get', 'http-reset', 'tcp-only'];

async function upgrade(socket) {
  socket.write(upgradeRequest());
  const reply = await waitForData(socket, hasFrameAfterHead, 'upgrade and initial state');
  if (!reply.toString('latin1').startsWith('HTTP/1.1 101 ')) throw new Error('refused upgrade');
  stats.upgrades += 1;
  stats.upgradeMs += performance.now() - socket.openedAt;
  socket.resume();  // broadcasts that follow are read and dropped
}

function closed(socket, what) {
  if (socket.destroyed) return Promise.resolve();
  socket.resume();
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no ${what} within ${REPLY_TIMEOUT_MS} ms`)), REPLY_TIMEOUT_MS);
    socket.once('close', () => {
      clearTimeout(timer);
      resolve();
    });
  });
}

async function slot(index, deadline) {
  let round = 0;
  while (performance.now() < deadline) {
    const list = index % 10 === 0 ? wsKinds : httpKinds;
    const kind = list[(Math.floor(index / 10) + round) % list.length];
    round += 1;
    let socket;
    try {
      socket = await connectRaw({ localAddress: addresses[index % addresses.length] });
    } catch (e) {
      fail(kind, `connect: ${e.code ?? e.message}`);
      await sleep(100);
      continue;
    }
    stats.opened += 1;
    stats.open += 1;
    stats.peakOpen = Math.max(stats.peakOpen, stats.open);
    socket.on('error', () => {});
    socket.openedAt = performance.now();
    try {
      await kinds[kind](socket);
    } catch (e) {
      fail(kind, e.message);
    } finally {
      socket.destroy();
      stats.open -= 1;
      const life = (lives[kind] ??= { n: 0, ms: 0 });
      life.n += 1;
      life.ms += performance.now() - socket.openedAt;
    }
  }
}

const deadline = performance.now() + seconds * 1000;
// The slots start over the first two seconds rather than in one burst.
await Promise.all(Array.from({ length: slots }, async (_, i) => {
  await sleep((i / slots) * 2000);
  await slot(i, deadline);
}));
// Means, in milliseconds: from connect to the initial state, and each kind's whole life.
stats.upgradeMs = Math.round(stats.upgradeMs / Math.max(1, stats.upgrades));
for (const [kind, { n, ms }] of Object.entries(lives)) stats.lifeMs[kind] = Math.round(ms / n);
process.stdout.write(`${JSON.stringify(stats)}\n`);
