// Starts the real server binary on :8080 for end-to-end tests.
import { spawn } from 'node:child_process';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const serverBinary = path.resolve(root, process.env.PUZZLE_SERVER_BIN ?? 'build/test/puzzle-server');
export const webRoot = path.join(root, 'web');

// Resolves true when nothing listens on the port (IPv4 and IPv6 any-address).
export function portIsFree(port = 8080) {
  return new Promise((resolve) => {
    const probe = net.createServer();
    probe.once('error', () => resolve(false));
    probe.listen({ port, host: '::' }, () => probe.close(() => resolve(true)));
  });
}

// Spawns the binary and waits for its start-up line. Fails with a clear message when
// port 8080 is taken before the test starts.
export async function startServer({ env = {}, cwd = webRoot } = {}) {
  if (!(await portIsFree(8080))) {
    throw new Error('port 8080 is already in use: stop whatever listens there and run the end-to-end tests again');
  }
  const child = spawn(serverBinary, [], {
    cwd,
    env: { ...process.env, ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const server = { child, stdout: '', stderr: '' };
  child.stdout.on('data', (d) => { server.stdout += d; });
  child.stderr.on('data', (d) => { server.stderr += d; });
  server.exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  await waitFor(() => server.stdout.includes('Server started on :8080\n'), 5000, () => `no start-up line; stderr: ${server.stderr}`);
  await waitFor(async () => !(await portIsFree(8080)), 5000, () => 'the server never opened :8080');
  server.stop = async () => {
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
    await server.exited;
  };
  return server;
}

export async function waitFor(predicate, timeoutMs, describe = () => 'condition') {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    if (await predicate()) return;
    if (Date.now() > deadline) throw new Error(`timed out waiting: ${describe()}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}
