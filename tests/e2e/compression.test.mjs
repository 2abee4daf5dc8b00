// The real binary with WS_COMPRESSION=true against two Python clients that offer
// permessage-deflate (the websockets library and Autobahn|Python): both agree it, inflate
// the boards the server compressed to the right text, and have their join answered.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { test } from 'node:test';

import { startServer } from './harness.mjs';

const run = promisify(execFile);
// Debian's own python3, where python3-websockets and python3-autobahn install.
const SCRIPT = fileURLToPath(new URL('./compression-clients.py', import.meta.url));
const AGREED = 'permessage-deflate; server_no_context_takeover; client_no_context_takeover';

const board = (statuses) => JSON.stringify({
  chunks: statuses.map((status, i) => ({ id: i + 1, status, timer: 0 })),
});

for (const library of ['websockets', 'autobahn']) {
  test(`${library} agrees permessage-deflate and plays`, async () => {
    // A fresh server for each: the board the client sees first is the one it opened.
    const server = await startServer({ env: { WS_COMPRESSION: 'true' } });
    let stdout;
    try {
      ({ stdout } = await run('/usr/bin/python3', [SCRIPT, library], { timeout: 20000 }));
    } finally {
      await server.stop();
    }
    const result = JSON.parse(stdout);
    assert.equal(result.agreed, AGREED);
    assert.deepEqual(result.extensions, ['permessage-deflate']);
    const open = board(['orange', 'gray', 'gray', 'gray']);
    assert.deepEqual(result.first, [`{"already_joined":false,${open.slice(1)}`, open]);
    // The join's answer, and the board with the chunk it took.
    assert.ok(result.later.includes('{"already_joined":true}\n'), JSON.stringify(result.later));
    const taken = result.later.find((m) => m.startsWith('{"chunks"'));
    assert.match(taken, /^\{"chunks":\[\{"id":1,"status":"green","timer":20\}/);
  });
}
