// 5,000 connections churning against the real binary on :8080 for two minutes
// (PUZZLE_CHURN_SECONDS shortens it for a local run): afterwards the server answers, a
// fresh client sees a correct board, every descriptor is given back, and the resident
// memory is within 10 % of what it was after a warm-up round of the same load.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { fileURLToPath } from 'node:url';

import { startServer, waitFor } from './harness.mjs';
import { boardViolations, getStatus, initialBoard, openDescriptors, openPlayer, residentKiB, sleep } from './wire.mjs';

const CONNECTIONS = 5000;
const SECONDS = Number(process.env.PUZZLE_CHURN_SECONDS ?? 120);
const WARM_UP_SECONDS = Math.min(15, SECONDS);
const MIN_CLIENTS = 4;
const loadScript = fileURLToPath(new URL('./churn-load.mjs', import.meta.url));

// Runs the load in a process of its own with room for its descriptors. While it runs,
// samples the server's descriptors; resolves to the load's report and the peak.
async function churn(pid, seconds) {
  const child = spawn('/bin/sh', ['-c', `ulimit -n ${CONNECTIONS * 2 + 1000} && exec "$0" "$1"`, process.execPath, loadScript], {
    env: { ...process.env, CHURN_CONNECTIONS: String(CONNECTIONS), CHURN_SECONDS: String(seconds) },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let out = '';
  let err = '';
  child.stdout.on('data', (d) => { out += d; });
  child.stderr.on('data', (d) => { err += d; });
  let peakServerDescriptors = 0;
  const sampler = setInterval(() => {
    try {
      peakServerDescriptors = Math.max(peakServerDescriptors, openDescriptors(pid));
    } catch {
      // the server is gone; the checks after the load say so
    }
  }, 250);
  const code = await new Promise((resolve) => child.once('exit', resolve));
  clearInterval(sampler);
  assert.equal(code, 0, `the load failed: ${err}`);
  return { ...JSON.parse(out), peakServerDescriptors };
}

// Once the load has gone, the server lets go of every connection; then its memory is read.
async function settledResidentKiB(pid, descriptors) {
  await waitFor(() => openDescriptors(pid) <= descriptors, 30000,
    () => `descriptors back to ${descriptors}, now ${openDescriptors(pid)}`);
  await sleep(2000);
  return residentKiB(pid);
}

test(`${CONNECTIONS} connections churning for ${SECONDS} s leave the server as they found it`, async (t) => {
  const server = await startServer({ env: { MIN_CLIENTS: String(MIN_CLIENTS) } });
  t.after(() => server.stop());
  const pid = server.child.pid;
  const idleDescriptors = openDescriptors(pid);
  const startKiB = residentKiB(pid);

  const warmUp = await churn(pid, WARM_UP_SECONDS);
  const beforeKiB = await settledResidentKiB(pid, idleDescriptors);
  const load = await churn(pid, SECONDS);
  const afterKiB = await settledResidentKiB(pid, idleDescriptors);

  const change = (afterKiB - beforeKiB) / beforeKiB;
  t.diagnostic(`VmRSS: ${startKiB} KiB at start, ${beforeKiB} KiB after the ${WARM_UP_SECONDS} s warm-up, ` +
    `${afterKiB} KiB after the ${SECONDS} s churn (${(change * 100).toFixed(1)} %)`);
  for (const [name, r] of [['warm-up', warmUp], ['churn', load]]) {
    t.diagnostic(`${name}: ${r.opened} connections (${r.upgrades} WebSocket upgrades, ${r.joins} joins, ` +
      `${r.responses} HTTP responses), at most ${r.peakOpen} open at once, server descriptors at most ` +
      `${r.peakServerDescriptors}; ${r.upgradeMs} ms from connect to initial state, lives ${JSON.stringify(r.lifeMs)} ms; ` +
      `failures ${JSON.stringify(r.failures)}`);
  }

  // The load was what it claims to be, and the server kept up with it.
  for (const r of [warmUp, load]) {
    assert.deepEqual(r.failures, {});
    assert.ok(r.peakOpen >= CONNECTIONS * 0.95, `at most ${r.peakOpen} connections open at once`);
    // Connections in the listen queue are open to the client before the server has
    // accepted them, and on a slow machine a good part of them wait there.
    assert.ok(r.peakServerDescriptors >= CONNECTIONS * 0.5, `the server held at most ${r.peakServerDescriptors} descriptors`);
  }
  // The slots went on replacing their connections, the WebSocket ones too.
  assert.ok(load.opened > CONNECTIONS && load.upgrades > CONNECTIONS / 10,
    `churned ${load.opened} connections, ${load.upgrades} upgrades`);

  // Afterwards: it answers, a fresh client sees a correct board, the memory went back.
  assert.equal(await getStatus('/'), 200);
  const fresh = await openPlayer({ localAddress: '127.0.0.1' });
  t.after(() => fresh.ws.terminate());
  assert.deepEqual(boardViolations(await initialBoard(fresh), { minClients: MIN_CLIENTS, connectedIDs: 1 }), []);
  assert.ok(afterKiB <= beforeKiB * 1.1,
    `VmRSS ${afterKiB} KiB after the churn, more than 10 % over the ${beforeKiB} KiB after the warm-up`);
  assert.equal(server.child.exitCode, null);
  assert.doesNotMatch(server.stderr, / (listener failed|connection failed|connection handler failed): /);
});
