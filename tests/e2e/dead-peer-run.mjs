// The dead-peer scenario, run by dead-peer.test.mjs inside a network namespace of its
// own (so that its packet filter and its :8080 touch nothing else): two silent players;
// then every packet to and from one of them is dropped, as if its machine had lost power.
// Prints one line of JSON with what the server did and when.
import { execFileSync } from 'node:child_process';
import { performance } from 'node:perf_hooks';
import { startServer, waitFor } from './harness.mjs';
import { initialBoard, isBoard, openPlayer, sleep } from './wire.mjs';

const GONE = '127.0.0.5';
const STAYING = '127.0.0.6';
const LIMIT_MS = 150000;

const server = await startServer();
const result = {};
try {
  const gone = await openPlayer({ localAddress: GONE });
  const staying = await openPlayer({ localAddress: STAYING });
  await initialBoard(gone);
  await initialBoard(staying);
  // Both have seen the second arrival: nothing more is on its way to either of them.
  const orange = (m) => isBoard(m) && m.chunks.filter((c) => c.status === 'orange').length;
  await waitFor(() => gone.messages.some((m) => orange(m) === 2) && staying.messages.some((m) => orange(m) === 2), 3000,
    () => 'both players on the board');
  await sleep(200);

  for (const direction of ['-s', '-d']) execFileSync('iptables', ['-I', 'INPUT', direction, GONE, '-j', 'DROP']);
  const cutAt = performance.now();
  const line = new RegExp(`^.* client disconnected: ${GONE.replaceAll('.', '\\.')} \\(total connected: \\d+\\)$`, 'm');
  await waitFor(() => line.test(server.stderr), LIMIT_MS, () => `the vanished peer dropped within ${LIMIT_MS} ms`)
    .catch(() => {});
  result.droppedAfterMs = line.test(server.stderr) ? Math.round(performance.now() - cutAt) : null;
  result.disconnectLine = server.stderr.match(line)?.[0] ?? null;
  // The live one answered the same probes and is still there, told of the departure.
  await waitFor(() => staying.messages.some((m) => orange(m) === 1), 3000, () => '').catch(() => {});
  result.stayingOpen = !staying.closed;
  result.stayingSawDeparture = staying.messages.some((m) => orange(m) === 1);
  result.stayingDisconnected = server.stderr.includes(`client disconnected: ${STAYING} `);
  gone.ws.terminate();
  staying.ws.terminate();
} finally {
  await server.stop();
}
result.log = server.stderr;
process.stdout.write(`${JSON.stringify(result)}\n`);
