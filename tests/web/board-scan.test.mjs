import { describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { scanBoard } from '../../web/board-scan.js';
import { readMessage } from '../../web/protocol.js';

const tile = (id, status, timer) => `{"id":${id},"status":"${status}","timer":${timer}}`;
const TILES = [tile(1, 'orange', 0), tile(-7, 'green', 20), tile(2147483647, 'gray', -2147483648), tile(0, 'green', -0)];
const plain = (tiles) => `{"chunks":[${tiles.join(',')}]}`;

// Texts in the server's form, which the scan reads itself.
const SERVER_FORM = [
  plain(TILES),
  `${plain(TILES)}\n`,
  plain([]),
  `{"already_joined":true,"chunks":[${TILES.join(',')}]}`,
  `{"already_joined":false,"chunks":[${TILES[0]}]}\n`,
];
// Texts the scan leaves to JSON.parse, valid or not.
const OTHER_FORMS = [
  plain(TILES).replace(',"status"', ', "status"'),
  plain([tile(1.5, 'gray', 0)]),
  plain([tile('1e2', 'gray', 0)]),
  plain([tile('01', 'gray', 0)]),
  plain([tile(1, 'blue', 0)]),
  plain([tile(1, 'grayish', 0)]),
  plain(['{"id":1,"status":"gray"}']),
  plain(['{"status":"gray","id":1,"timer":0}']),
  plain(['{"id":1,"status":"gray","timer":0,"x":1}']),
  plain(TILES).replace(']}', ',]}'),
  `${plain(TILES)}x`,
  plain(TILES).slice(0, -5),
  `{"chunks":[${TILES[0]}],"already_joined":true}`,
  '{"already_joined":true}',
];
// Numbers a packed board cannot hold, which no server board reaches.
const PAST_INT32 = [plain([tile(2147483648, 'gray', 0)]), plain([tile(1, 'gray', -12345678901234)])];

const tilesOf = (board) => {
  const tiles = [];
  board.forEach((c) => tiles.push(c));
  return tiles;
};

describe('reading a board in the server’s form', () => {
  test('reads what JSON.parse reads from it', () => {
    for (const text of SERVER_FORM) {
      const scanned = scanBoard(text);
      assert.notEqual(scanned, null, text);
      const m = JSON.parse(text);
      assert.equal(scanned.joined, m.already_joined, text);
      assert.deepEqual(tilesOf(scanned.board), m.chunks.map((c) => ({ ...c, timer: c.timer + 0 })), text);
    }
  });

  test('leaves every other text to JSON.parse', () => {
    for (const text of [...OTHER_FORMS, ...PAST_INT32]) assert.equal(scanBoard(text), null, text);
  });

  test('a message reads the same packed or not, whichever reads it', () => {
    for (const text of [...SERVER_FORM, ...OTHER_FORMS]) {
      const { board: packedBoard, ...packed } = readMessage(text, { packed: true });
      const { board, ...unpacked } = readMessage(text);
      assert.deepEqual(packed, unpacked, text);
      assert.deepEqual(packedBoard && tilesOf(packedBoard), board, text);
    }
    for (const text of PAST_INT32) assert.equal(readMessage(text, { packed: true }).kind, 'unknown', text);
  });

  test('reads a big board into arrays of its exact length', () => {
    const tiles = Array.from({ length: 5000 }, (_, i) => tile(i + 1, ['gray', 'orange', 'green'][i % 3], i % 21));
    const { board } = scanBoard(plain(tiles));
    assert.equal(board.ids.length, 5000);
    assert.equal(board.codes.buffer.byteLength, 5000, 'no unused room crosses to the page');
    assert.deepEqual(tilesOf(board), JSON.parse(plain(tiles)).chunks);
  });
});
