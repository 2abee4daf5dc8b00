// A stand-in for the puzzle server, for developing and testing the page while
// the real one is not at hand: it serves web/ over HTTP and plays the game on
// /ws with the same messages, in the same order, as the real server. Client IDs
// are per connection (as with USE_SESSION_ID=true), or the peer address.
//
//   node tests/web/mock-server.mjs [port]      serves http://127.0.0.1:port/

import { readFile } from 'node:fs/promises';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { WebSocketServer } from 'ws';

import { bytesOf, distributePieces } from './server-cipher.mjs';

const WEB_ROOT = fileURLToPath(new URL('../../web/', import.meta.url));
const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
};
const JOIN_TICKS = 20;

function randomKey() {
  return Array.from({ length: 16 }, () => String.fromCharCode(65 + Math.floor(Math.random() * 26))).join('');
}

async function serveFile(req, res) {
  try {
    const pathname = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    const file = path.join(WEB_ROOT, path.normalize(pathname.endsWith('/') ? `${pathname}index.html` : pathname));
    if (!file.startsWith(WEB_ROOT)) throw new Error('outside the page directory');
    const body = await readFile(file);
    res.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] ?? 'application/octet-stream' }).end(body);
  } catch {
    res.writeHead(404, { 'Content-Type': 'text/plain; charset=utf-8' }).end('404 page not found\n');
  }
}

export async function startMockServer({ port = 0, minClients = 4, sessionIDs = true, cipherText = 'THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG', cipherKey = randomKey(), tickMs = 1000 } = {}) {
  const chunks = Array.from({ length: minClients }, (_, i) => ({ id: i + 1, status: 'gray', timer: 0 }));
  const connected = new Map();
  const joinedIDs = new Set();
  const idToChunk = new Map();
  const clients = new Map();

  const snapshot = () => chunks.map((c) => ({ id: c.id, status: c.status, timer: c.timer }));
  const broadcast = (payload) => {
    for (const socket of clients.keys()) socket.send(payload);
  };
  const broadcastBoard = () => broadcast(JSON.stringify({ chunks: snapshot() }));

  function updateStatuses() {
    const unique = connected.size;
    const target = Math.max(minClients, unique);
    while (chunks.length < target) chunks.push({ id: chunks.length + 1, status: 'gray', timer: 0 });
    while (chunks.length > target && chunks.at(-1).status !== 'green') chunks.pop();
    chunks.forEach((c, i) => {
      if (c.status !== 'green') c.status = i < unique ? 'orange' : 'gray';
    });
  }

  function join(socket, id) {
    if (joinedIDs.has(id)) {
      socket.send('{"already_joined":true,"error":"you are already joined!"}\n');
      return;
    }
    if (chunks.every((c) => c.status === 'green')) {
      socket.send('{"error":"enough people already joined"}\n');
      return;
    }
    const chunk = chunks.find((c) => c.status === 'orange');
    if (!chunk) return;
    chunk.status = 'green';
    chunk.timer = JOIN_TICKS;
    joinedIDs.add(id);
    idToChunk.set(id, chunk.id);
    if (clients.has(socket)) clients.get(socket).joined = true;
    broadcastBoard();
    socket.send('{"already_joined":true}\n');
    if (chunks.filter((c) => c.status === 'green').length >= minClients) {
      broadcast('{"unlocked":true}');
      const pieces = distributePieces(joinedIDs, bytesOf(cipherText), bytesOf(cipherKey));
      for (const [recipient, piece] of pieces) {
        for (const [s, record] of clients) {
          if (record.id === recipient && record.joined) s.send(`${JSON.stringify({ cipher_chunk: piece })}\n`);
        }
      }
    }
  }

  function tick() {
    let updated = false;
    for (const c of chunks) {
      if (c.timer <= 0) continue;
      c.timer -= 1;
      updated = true;
      if (c.timer > 0) continue;
      c.status = 'gray';
      const holder = [...idToChunk].find(([, chunkID]) => chunkID === c.id)?.[0];
      if (holder === undefined) continue;
      joinedIDs.delete(holder);
      idToChunk.delete(holder);
      for (const [s, record] of clients) {
        if (record.id !== holder) continue;
        record.joined = false;
        s.send('{"can_rejoin":true}\n');
      }
    }
    if (updated) {
      updateStatuses();
      broadcastBoard();
    }
  }

  const wss = new WebSocketServer({ noServer: true });
  wss.on('connection', (socket, req) => {
    const id = sessionIDs ? `session-${process.hrtime.bigint()}-${Math.floor(Math.random() * 1e6)}` : req.socket.remoteAddress;
    connected.set(id, (connected.get(id) ?? 0) + 1);
    updateStatuses();
    clients.set(socket, { id, joined: false });
    socket.send(JSON.stringify({ already_joined: joinedIDs.has(id), chunks: snapshot() }));
    broadcastBoard();
    socket.on('message', (data) => {
      let m;
      try {
        m = JSON.parse(data.toString());
      } catch {
        socket.terminate();
        return;
      }
      if (m !== null && typeof m === 'object' && m.action === 'join') join(socket, id);
    });
    socket.on('close', () => {
      const left = connected.get(id) - 1;
      if (left < 1) {
        connected.delete(id);
        joinedIDs.delete(id);
        idToChunk.delete(id);
      } else {
        connected.set(id, left);
      }
      updateStatuses();
      broadcastBoard();
      clients.delete(socket);
    });
  });

  const server = http.createServer((req, res) => {
    serveFile(req, res);
  });
  server.on('upgrade', (req, socket, head) => {
    if (new URL(req.url, 'http://x').pathname !== '/ws') {
      socket.destroy();
      return;
    }
    wss.handleUpgrade(req, socket, head, (ws) => wss.emit('connection', ws, req));
  });
  await new Promise((resolve) => server.listen(port, '127.0.0.1', resolve));
  const ticker = tickMs > 0 ? setInterval(tick, tickMs) : null;

  return {
    url: `http://127.0.0.1:${server.address().port}/`,
    tick,
    async close() {
      clearInterval(ticker);
      for (const socket of clients.keys()) socket.terminate();
      wss.close();
      server.closeAllConnections();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const mock = await startMockServer({ port: Number(process.argv[2] ?? 8081) });
  console.log(`mock puzzle server on ${mock.url}`);
}
