// End to end: with METRICS_ADDR the binary serves Prometheus metrics on a second listener;
// Debian's own prometheus scrapes it while players play, and its query API gives back
// what the players did. Without METRICS_ADDR nothing but :8080 listens.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, readlinkSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import WebSocket from 'ws';
import { freePort, PORT, startServer, waitFor } from './harness.mjs';

// The TCP ports a process listens on: its socket descriptors matched against the
// kernel's tables of listening sockets (state 0A) in its network namespace.
function listeningPorts(pid) {
  const inodes = new Set();
  for (const fd of readdirSync(`/proc/${pid}/fd`)) {
    try {
      const m = /^socket:\[(\d+)\]$/.exec(readlinkSync(`/proc/${pid}/fd/${fd}`));
      if (m) inodes.add(m[1]);
    } catch {
      // a descriptor closed while we looked
    }
  }
  const ports = [];
  for (const table of ['tcp', 'tcp6']) {
    for (const line of readFileSync(`/proc/${pid}/net/${table}`, 'utf8').split('\n').slice(1)) {
      const fields = line.trim().split(/\s+/);
      if (fields.length < 10 || fields[3] !== '0A' || !inodes.has(fields[9])) continue;
      ports.push(parseInt(fields[1].split(':')[1], 16));
    }
  }
  return ports.sort((a, b) => a - b);
}

async function get(url) {
  const response = await fetch(url);
  return { status: response.status, type: response.headers.get('content-type'), body: await response.text() };
}

function openPlayer() {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(`ws://127.0.0.1:${PORT}/ws`);
    const player = { ws, messages: [] };
    ws.on('message', (data) => player.messages.push(JSON.parse(String(data))));
    ws.once('open', () => resolve(player));
    ws.once('error', reject);
  });
}

// Sends a join and waits for the answer: the acknowledgement or an error.
async function join(player) {
  const before = player.messages.length;
  player.ws.send(JSON.stringify({ action: 'join' }));
  await waitFor(() => player.messages.slice(before).some((m) => 'already_joined' in m && !('chunks' in m)), 3000, () => 'a join answer');
}

// Debian's prometheus scraping 127.0.0.1:metricsPort once a second, its data in `dir`.
async function startPrometheus(dir, metricsPort) {
  const port = await freePort();
  writeFileSync(path.join(dir, 'prometheus.yml'), [
    'global:',
    '  scrape_interval: 1s',
    '  scrape_timeout: 1s',
    'scrape_configs:',
    '  - job_name: puzzle',
    '    static_configs:',
    `      - targets: ['127.0.0.1:${metricsPort}']`,
    '',
  ].join('\n'));
  const child = spawn('prometheus', [
    `--config.file=${path.join(dir, 'prometheus.yml')}`,
    `--storage.tsdb.path=${path.join(dir, 'data')}`,
    `--web.listen-address=127.0.0.1:${port}`,
  ], { stdio: ['ignore', 'ignore', 'pipe'] });
  const prometheus = { child, log: '', api: `http://127.0.0.1:${port}/api/v1` };
  child.stderr.on('data', (d) => { prometheus.log += d; });
  prometheus.exited = new Promise((resolve) => child.once('exit', resolve));
  child.once('error', (e) => { prometheus.log += `cannot run prometheus (apt-get install prometheus): ${e.message}\n`; });
  prometheus.stop = async () => {
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
    await prometheus.exited;
  };
  try {
    await waitFor(async () => {
      try {
        return (await fetch(`http://127.0.0.1:${port}/-/ready`)).ok;
      } catch {
        return child.exitCode !== null;
      }
    }, 20000, () => `prometheus to be ready; log: ${prometheus.log}`);
    assert.equal(child.exitCode, null, `prometheus exited: ${prometheus.log}`);
  } catch (e) {
    await prometheus.stop();
    throw e;
  }
  return prometheus;
}

// The value of an instant query with one series as a number; NaN when it has none.
async function queryOne(prometheus, promql) {
  const response = await fetch(`${prometheus.api}/query?query=${encodeURIComponent(promql)}`);
  const { data } = await response.json();
  return data.result.length === 1 ? Number(data.result[0].value[1]) : NaN;
}

test('without METRICS_ADDR the server listens on :8080 alone', async (t) => {
  const server = await startServer({ env: { METRICS_ADDR: undefined } });
  t.after(() => server.stop());
  assert.deepEqual(listeningPorts(server.child.pid), [PORT]);
});

test('prometheus scrapes players, joins and unlocks as the players made them', async (t) => {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'puzzle-metrics-'));
  let prometheus;
  // Prometheus writes into the folder until it has stopped.
  t.after(async () => {
    await prometheus?.stop();
    rmSync(dir, { recursive: true, force: true });
  });
  const metricsPort = await freePort();
  const server = await startServer({ env: { METRICS_ADDR: `127.0.0.1:${metricsPort}`, USE_SESSION_ID: 'true' } });
  t.after(() => server.stop());
  assert.deepEqual(listeningPorts(server.child.pid), [PORT, metricsPort].sort((a, b) => a - b));
  assert.equal((await get(`http://127.0.0.1:${PORT}/`)).status, 200, ':8080 serves the page as before');
  assert.equal((await get(`http://127.0.0.1:${metricsPort}/`)).status, 404);

  prometheus = await startPrometheus(dir, metricsPort);

  // Four players, each its own client ID; all join (the fourth unlocks), one twice.
  const players = [];
  for (let i = 0; i < 4; i++) players.push(await openPlayer());
  t.after(() => players.forEach((p) => p.ws.terminate()));
  for (const p of players) await join(p);
  await join(players[0]);
  await waitFor(() => players.every((p) => p.messages.some((m) => m.unlocked === true)), 3000, () => 'the unlock');
  const answers = players.flatMap((p) => p.messages.filter((m) => 'already_joined' in m && !('chunks' in m)));
  const expected = {
    puzzle_players: players.length,
    'puzzle_joins_total{outcome="joined"}': answers.filter((m) => !('error' in m)).length,
    'puzzle_joins_total{outcome="already_joined"}': answers.filter((m) => 'error' in m).length,
    puzzle_unlocks_total: players[0].messages.filter((m) => m.unlocked === true).length,
  };
  assert.deepEqual(Object.values(expected), [4, 4, 1, 1], 'what the players saw');

  let seen = {};
  await waitFor(async () => {
    seen = {};
    for (const promql of Object.keys(expected)) seen[promql] = await queryOne(prometheus, promql);
    return Object.keys(expected).every((k) => seen[k] === expected[k]);
  }, 20000, () => `prometheus to report ${JSON.stringify(expected)}; it reports ${JSON.stringify(seen)}; log: ${prometheus.log}`);
  assert.equal(await queryOne(prometheus, 'up{job="puzzle"}'), 1);

  const exposition = await get(`http://127.0.0.1:${metricsPort}/metrics`);
  assert.equal(exposition.status, 200);
  assert.equal(exposition.type, 'text/plain; version=0.0.4; charset=utf-8');
  const lint = spawnSync('promtool', ['check', 'metrics'], { input: exposition.body, encoding: 'utf8' });
  assert.equal(lint.status, 0, `promtool check metrics: ${lint.stdout}${lint.stderr}`);
});
