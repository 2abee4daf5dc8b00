import { describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { BIG_MESSAGE, Inbox } from '../../web/inbox.js';

// Boards past BIG_MESSAGE, told apart by the status of their first tile.
const TILES = Math.ceil(BIG_MESSAGE / 30);
const chunks = (first) => Array.from({ length: TILES }, (_, i) => ({ id: i + 1, status: i === 0 ? first : 'gray', timer: 0 }));
const big = (first) => JSON.stringify({ chunks: chunks(first) });
const bigInitial = (first) => JSON.stringify({ already_joined: true, chunks: chunks(first) });
const ACK = '{"already_joined":true}\n';
const SMALL_BOARD = JSON.stringify({ chunks: chunks('green').slice(0, 3) });

// An inbox drained when the test says so; what it delivers, in short.
function inboxForTest() {
  const delivered = [];
  let scheduled = null;
  const inbox = new Inbox(({ text, message, at }) => {
    if (text !== undefined) {
      delivered.push(`text ${text === SMALL_BOARD ? 'board' : text.trim()} @${at}`);
      return;
    }
    let first;
    message.board.forEach((c, i) => { if (i === 0) first = c.status; });
    assert.equal(message.board.length, TILES);
    delivered.push(`${message.kind}:${first} @${at}`);
  }, (run) => {
    assert.equal(scheduled, null, 'one drain scheduled at a time');
    scheduled = run;
  });
  const drain = () => {
    const run = scheduled;
    scheduled = null;
    run();
  };
  const drainAll = () => {
    while (scheduled !== null) drain();
  };
  return { inbox, delivered, drain, drainAll };
}

describe('the connection’s inbox', () => {
  test('passes small messages on as text and big boards read, in the order they came', () => {
    const { inbox, delivered, drainAll } = inboxForTest();
    assert.ok(big('orange').length >= BIG_MESSAGE && SMALL_BOARD.length < BIG_MESSAGE);
    inbox.push(SMALL_BOARD, 1);
    assert.deepEqual(delivered, ['text board @1'], 'a small message with nothing before it goes at once');
    inbox.push(big('green'), 2);
    inbox.push(ACK, 3);
    assert.equal(delivered.length, 1, 'the rest waits for the drain');
    drainAll();
    assert.deepEqual(delivered, ['text board @1', 'chunks:green @2', 'text {"already_joined":true} @3']);
    inbox.push(bigInitial('orange'), 4);
    drainAll();
    assert.equal(delivered.at(-1), 'initial:orange @4');
  });

  test('drops a big board only for a newer one right behind it', () => {
    const cases = [
      { pushed: [big('green'), big('orange'), big('gray')], want: ['chunks:gray @3'] },
      { pushed: [big('green'), ACK, big('gray')], want: ['chunks:green @1', 'text {"already_joined":true} @2', 'chunks:gray @3'] },
      { pushed: [bigInitial('green'), big('gray')], want: ['initial:green @1', 'chunks:gray @2'] },
      { pushed: [big('green'), SMALL_BOARD], want: ['chunks:green @1', 'text board @2'] },
    ];
    for (const { pushed, want } of cases) {
      const { inbox, delivered, drainAll } = inboxForTest();
      pushed.forEach((data, i) => inbox.push(data, i + 1));
      drainAll();
      assert.deepEqual(delivered, want);
    }
  });

  test('reads one big board a drain, so that boards arriving meanwhile can replace each other', () => {
    const { inbox, delivered, drain, drainAll } = inboxForTest();
    inbox.push(big('green'), 1);
    inbox.push(ACK, 2);
    drain();
    assert.deepEqual(delivered, ['chunks:green @1']);
    inbox.push(big('orange'), 3);
    inbox.push(big('gray'), 4);
    drainAll();
    assert.deepEqual(delivered, ['chunks:green @1', 'text {"already_joined":true} @2', 'chunks:gray @4']);
  });
});
