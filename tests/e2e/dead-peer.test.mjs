// A peer that vanishes without a FIN or a reset (power or network gone) is found out by
// TCP keepalive and dropped: 60 s idle, then 3 probes 10 s apart. Dropping its packets
// needs a packet filter, so the scenario (dead-peer-run.mjs) runs as root in a network
// namespace of its own, with a server of its own on that namespace's :8080.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';

const scenario = fileURLToPath(new URL('./dead-peer-run.mjs', import.meta.url));

// Root alone is not enough: a container may be denied new namespaces.
function whyNotRunnable() {
  if (process.getuid?.() !== 0) return 'needs root for a network namespace and a packet filter';
  const probe = spawnSync('unshare', ['--net', 'true'], { encoding: 'utf8' });
  if (probe.status !== 0) return `this machine refuses a network namespace: unshare --net: ${(probe.stderr || probe.error?.message || '').trim()}`;
  return false;
}

test('a peer that vanishes without a word is dropped after the keepalive probes go unanswered',
  { skip: whyNotRunnable() }, async (t) => {
    const child = spawn('unshare', ['--net', '--', '/bin/sh', '-c', 'ip link set lo up && exec "$0" "$1"', process.execPath, scenario], {
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let out = '';
    let err = '';
    child.stdout.on('data', (d) => { out += d; });
    child.stderr.on('data', (d) => { err += d; });
    const code = await new Promise((resolve) => child.once('exit', resolve));
    assert.equal(code, 0, `the scenario failed (iptables and unshare come with scripts/install-deps.sh test): ${err}`);
    const result = JSON.parse(out.trim().split('\n').at(-1));

    assert.notEqual(result.droppedAfterMs, null, `the vanished peer was never dropped; log:\n${result.log}`);
    t.diagnostic(`the vanished peer was dropped ${(result.droppedAfterMs / 1000).toFixed(1)} s after its packets stopped: ${result.disconnectLine}`);
    // 60 s idle + 3 × 10 s probes = 90 s; earlier would mean something else dropped it.
    assert.ok(result.droppedAfterMs >= 85000 && result.droppedAfterMs <= 110000, `dropped after ${result.droppedAfterMs} ms`);
    assert.match(result.disconnectLine, /\(total connected: 1\)$/);
    assert.equal(result.stayingOpen, true, 'the silent but live peer must stay');
    assert.equal(result.stayingDisconnected, false);
    assert.equal(result.stayingSawDeparture, true, 'the live peer is told of the departure');
  });
