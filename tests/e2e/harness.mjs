// Runs the real server binary on :8080 for the end-to-end tests.
// PUZZLE_SERVER_BIN names the binary (default build/test/puzzle-server).
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const PORT = 8080;
export const STARTUP_LINE = 'Server started on :8080\n';
export const serverBinary = path.resolve(root, process.env.PUZZLE_SERVER_BIN ?? 'build/test/puzzle-server');
export const webRoot = path.join(root, 'web');

// Holds the port on every address, as the server would; null when it is taken.
export function occupy(port = PORT) {
  return new Promise((resolve) => {
    const holder = net.createServer();
    holder.once('error', () => resolve(null));
    holder.listen(port, () => resolve(holder));
  });
}

// A loopback port nobody listens on now.
export function freePort() {
  return new Promise((resolve, reject) => {
    const probe = net.createServer();
    probe.once('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

export async function portIsFree(port = PORT) {
  const holder = await occupy(port);
  if (!holder) return false;
  await new Promise((resolve) => holder.close(resolve));
  return true;
}

// Whether something accepts TCP connections on 127.0.0.1:port.
export function accepts(port = PORT) {
  return new Promise((resolve) => {
    const probe = net.connect({ host: '127.0.0.1', port });
    probe.once('connect', () => {
      probe.destroy();
      resolve(true);
    });
    probe.once('error', () => resolve(false));
  });
}

export async function waitFor(predicate, timeoutMs, describe = () => 'condition') {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    if (await predicate()) return;
    if (Date.now() > deadline) throw new Error(`timed out waiting: ${describe()}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

// Spawns the binary with the given environment additions (a value of undefined removes
// the variable) and records what it writes. With fileLimit, the process starts with that
// many descriptors at most (soft and hard limit alike, so it cannot raise it).
export function spawnServer({ env = {}, cwd = webRoot, fileLimit } = {}) {
  if (!existsSync(serverBinary)) {
    throw new Error(`no server binary at ${serverBinary}: build it (cmake --build build/test --target puzzle-server) or set PUZZLE_SERVER_BIN`);
  }
  const fullEnv = { ...process.env };
  for (const name of ['MIN_CLIENTS', 'USE_SESSION_ID', 'CIPHER_TEXT', 'CIPHER_KEY', 'TRUSTED_PROXIES', 'METRICS_ADDR']) delete fullEnv[name];
  for (const [name, value] of Object.entries(env)) {
    if (value === undefined) delete fullEnv[name];
    else fullEnv[name] = value;
  }
  const [command, args] = fileLimit === undefined
    ? [serverBinary, []]
    : ['/bin/sh', ['-c', `ulimit -n ${Number(fileLimit)} && exec "$0"`, serverBinary]];
  const child = spawn(command, args, { cwd, env: fullEnv, stdio: ['ignore', 'pipe', 'pipe'] });
  const server = { child, stdout: '', stderr: '' };
  child.stdout.on('data', (d) => { server.stdout += d; });
  child.stderr.on('data', (d) => { server.stderr += d; });
  server.exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  server.stop = async () => {
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
    await server.exited;
  };
  return server;
}

// Spawns the binary and waits until it has announced itself and listens on :8080. Fails
// with a clear message when the port is taken before the test starts.
export async function startServer(options = {}) {
  if (!(await portIsFree(PORT))) {
    throw new Error(`port ${PORT} is already in use: these tests run the real server there, so stop whatever listens on ${PORT} first`);
  }
  const server = spawnServer(options);
  const alive = () => server.child.exitCode === null;
  await waitFor(() => server.stdout.includes(STARTUP_LINE) || !alive(), 5000, () => `the start-up line; log: ${server.stderr}`);
  // Probed by connecting: a probe that bound the port itself could take it from the server
  // in the moment the server binds.
  await waitFor(async () => !alive() || (await accepts(PORT)), 5000, () => `the server to open :${PORT}; log: ${server.stderr}`);
  if (!alive()) throw new Error(`the server exited with status ${server.child.exitCode}: ${server.stderr}`);
  return server;
}
