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
const SMALL_INITIAL = JSON.stringify({ already_joined: false, chunks: chunks('orange').slice(0, 3) });

// An inbox and what it delivered, in short.
function inboxForTest() {
  const delivered = [];
  const inbox = new Inbox(({ text, message, at, board }) => {
    const tag = board ? ' (board)' : '';
    if (text !== undefined) {
      const what = { [SMALL_BOARD]: 'board', [SMALL_INITIAL]: 'initial' }[text] ?? text.trim();
      delivered.push(`text ${what} @${at}${tag}`);
      return;
    }
    let first;
    message.board.forEach((c, i) => { if (i === 0) first = c.status; });
    assert.equal(message.board.length, TILES);
    delivered.push(`${message.kind}:${first} @${at}${tag}`);
  });
  return { inbox, delivered };
}

describe('the connection’s inbox', () => {
  test('passes small messages on as text and big boards read, in the order they came', () => {
    const { inbox, delivered } = inboxForTest();
    assert.ok(big('orange').length >= BIG_MESSAGE && SMALL_BOARD.length < BIG_MESSAGE);
    inbox.push(ACK, 1);
    inbox.push(big('green'), 2);
    assert.deepEqual(delivered, ['text {"already_joined":true} @1', 'chunks:green @2 (board)']);
    inbox.push(ACK, 3);
    inbox.shown();
    inbox.push(bigInitial('orange'), 4);
    inbox.shown();
    inbox.push(SMALL_BOARD, 5);
    assert.deepEqual(delivered.slice(2), ['text {"already_joined":true} @3', 'initial:orange @4 (board)', 'text board @5 (board)']);
  });

  test('hands the page the next board once it has shown the one before, the newest of those that came meanwhile', () => {
    const cases = [
      { pushed: [big('green'), big('orange'), big('gray')], want: ['chunks:green @1 (board)', 'chunks:gray @3 (board)'] },
      { pushed: [SMALL_INITIAL, SMALL_BOARD, big('orange'), SMALL_BOARD], want: ['text initial @1 (board)', 'text board @4 (board)'] },
      // A board never jumps another message: a join's answer meets the board before it.
      {
        pushed: [big('green'), big('orange'), ACK, big('gray')],
        want: ['chunks:green @1 (board)', 'chunks:orange @2 (board)', 'text {"already_joined":true} @3', 'chunks:gray @4 (board)'],
      },
      // The first board of a connection says whether the player is joined, so it stays.
      {
        pushed: [big('green'), bigInitial('orange'), big('gray')],
        want: ['chunks:green @1 (board)', 'initial:orange @2 (board)', 'chunks:gray @3 (board)'],
      },
    ];
    for (const { pushed, want } of cases) {
      const { inbox, delivered } = inboxForTest();
      pushed.forEach((data, i) => inbox.push(data, i + 1));
      assert.deepEqual(delivered, want.slice(0, 1), 'the first board goes at once, the rest waits');
      for (let i = 0; i < want.length; i++) inbox.shown();
      assert.deepEqual(delivered, want);
    }
  });

  test('when the connection closes, hands over all that waits, in order', () => {
    const { inbox, delivered } = inboxForTest();
    [big('green'), big('orange'), ACK, big('gray'), ACK].forEach((data, i) => inbox.push(data, i + 1));
    inbox.flush();
    assert.deepEqual(delivered, ['chunks:green @1 (board)', 'chunks:orange @2 (board)', 'text {"already_joined":true} @3',
      'chunks:gray @4 (board)', 'text {"already_joined":true} @5']);
    // Shown boards the page reports after the end do not let two new ones through at once.
    inbox.push(big('green'), 6);
    inbox.push(big('orange'), 7);
    inbox.shown();
    assert.equal(delivered.length, 5, 'a board waits while the page has boards still to show');
  });
});
