import { describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { describeBoard, describePlayers, playersOnline } from '../../web/board.js';
import { Game, JOIN_ANSWER_MS } from '../../web/game.js';
import { readMessage } from '../../web/protocol.js';

// The server's messages, byte for byte as it sends them.
const board = (...chunks) => chunks.map(([status, timer = 0], i) => ({ id: i + 1, status, timer }));
const initial = (joined, chunks) => JSON.stringify({ already_joined: joined, chunks });
const chunksMessage = (chunks) => JSON.stringify({ chunks });
const ACK = '{"already_joined":true}\n';
const ALREADY = '{"already_joined":true,"error":"you are already joined!"}\n';
const FULL = '{"error":"enough people already joined"}\n';
const UNLOCKED = '{"unlocked":true}';
const REJOIN = '{"can_rejoin":true}\n';
const piece = (text) => `${JSON.stringify({ cipher_chunk: text })}\n`;

function connectedGame(chunks = board(['orange'], ['gray'], ['gray'], ['gray']), joined = false) {
  const game = new Game();
  game.opened();
  game.receive(initial(joined, chunks));
  return game;
}

describe('reading server messages', () => {
  test('each kind is told by its members', () => {
    const four = board(['orange'], ['gray'], ['gray'], ['gray']);
    const cases = [
      { data: initial(false, four), want: { kind: 'initial', joined: false, board: four } },
      { data: initial(true, []), want: { kind: 'initial', joined: true, board: [] } },
      { data: chunksMessage(four), want: { kind: 'chunks', board: four } },
      { data: ACK, want: { kind: 'joined' } },
      { data: ALREADY, want: { kind: 'already-joined', error: 'you are already joined!' } },
      { data: FULL, want: { kind: 'full', error: 'enough people already joined' } },
      { data: UNLOCKED, want: { kind: 'unlocked' } },
      { data: REJOIN, want: { kind: 'can-rejoin' } },
      { data: piece('c_1: A B\u003c'), want: { kind: 'piece', raw: 'c_1: A B<', piece: { kind: 'c', index: 1, label: 'c_1', text: 'A B<' } } },
      { data: piece('k_0: '), want: { kind: 'piece', raw: 'k_0: ', piece: { kind: 'k', index: 0, label: 'k_0', text: '' } } },
    ];
    for (const { data, want } of cases) assert.deepEqual(readMessage(data), want, data);
  });

  test('anything else is left alone', () => {
    const cases = ['', 'null', '[]', '"x"', '{"chunks":', '{}', '{"cipher_chunk":"no label"}',
      '{"chunks":[{"id":1,"status":"blue","timer":0}]}', '{"chunks":[{"id":"1","status":"gray","timer":0}]}',
      '{"chunks":[null]}', '{"unlocked":false}'];
    for (const data of cases) {
      for (const packed of [false, true]) assert.deepEqual(readMessage(data, { packed }), { kind: 'unknown' }, data);
    }
  });

  test('a packed board holds the same chunks as the array', () => {
    const chunks = board(['green', 20], ['orange'], ['gray'], ['green', 1]);
    const cases = [initial(true, chunks), chunksMessage(chunks), chunksMessage([])];
    for (const data of cases) {
      const { board: packed, ...rest } = readMessage(data, { packed: true });
      const { board: plain, ...restPlain } = readMessage(data);
      assert.deepEqual(rest, restPlain, data);
      const unpacked = [];
      packed.forEach((c, i) => unpacked.push({ ...c, i }));
      assert.deepEqual(unpacked, plain.map((c, i) => ({ ...c, i })), data);
      assert.equal(packed.length, plain.length);
    }
  });
});

describe('the join button', () => {
  test('is offered exactly when joining makes sense', () => {
    const cases = [
      { name: 'never connected', steps: [], canJoin: false },
      { name: 'connected, not joined', steps: ['open', initial(false, board(['orange']))], canJoin: true },
      { name: 'joined through another tab', steps: ['open', initial(true, board(['green', 20]))], canJoin: false },
      { name: 'join sent', steps: ['open', initial(false, board(['orange'])), 'join'], canJoin: false },
      { name: 'join acknowledged', steps: ['open', initial(false, board(['orange'])), 'join', ACK], canJoin: false },
      { name: 'already joined', steps: ['open', initial(false, board(['orange'])), 'join', ALREADY], canJoin: false },
      { name: 'board full', steps: ['open', initial(false, board(['green', 5])), 'join', FULL], canJoin: true },
      { name: 'tile expired', steps: ['open', initial(true, board(['green', 1])), REJOIN], canJoin: true },
      { name: 'joined, then the connection dropped', steps: ['open', initial(false, board(['orange'])), 'join', ACK, 'close'], canJoin: false },
      { name: 'reconnected as a new player', steps: ['open', initial(true, board(['green', 9])), 'close', 'open', initial(false, board(['green', 9], ['orange']))], canJoin: true },
      { name: 'no answer to a join', steps: ['open', initial(false, board(['orange'])), 'join', 'wait'], canJoin: true },
    ];
    for (const { name, steps, canJoin } of cases) {
      const game = new Game();
      for (const step of steps) {
        if (step === 'open') game.opened();
        else if (step === 'close') game.closed();
        else if (step === 'join') assert.equal(game.join(0), true, name);
        else if (step === 'wait') game.tick(JOIN_ANSWER_MS);
        else game.receive(step);
      }
      assert.equal(game.canJoin, canJoin, name);
    }
  });

  test('a second click while a join is on its way sends nothing', () => {
    const game = connectedGame();
    assert.equal(game.join(0), true);
    assert.equal(game.join(10), false);
  });
});

describe('notices', () => {
  test('refusals and the rejoin notice are explained', () => {
    const cases = [
      { reply: ALREADY, tone: 'info', text: /^You are already joined!/ },
      { reply: FULL, tone: 'warn', text: /^Enough people already joined: every tile is taken/ },
      { reply: REJOIN, tone: 'info', text: /^Your tile’s time ran out. You can join again.$/ },
      { reply: ACK, tone: 'success', text: /^You joined!/ },
    ];
    for (const { reply, tone, text } of cases) {
      const game = connectedGame();
      game.join(0);
      game.receive(reply);
      assert.equal(game.notice.tone, tone, reply);
      assert.match(game.notice.text, text, reply);
    }
  });

  test('a join the server leaves unanswered is explained after a while', () => {
    const cases = [
      { later: board(['green', 19], ['gray']), text: /^No tile was open for you/ },
      { later: board(['green', 19], ['orange']), text: /^No tile was open when your join reached the server. One is open now/ },
    ];
    for (const { later, text } of cases) {
      const game = connectedGame(board(['orange'], ['gray']));
      game.join(1000);
      game.receive(chunksMessage(later));
      assert.equal(game.tick(1000 + JOIN_ANSWER_MS - 1), false);
      assert.equal(game.notice.text, 'Joining…');
      assert.equal(game.tick(1000 + JOIN_ANSWER_MS), true);
      assert.match(game.notice.text, text);
      assert.equal(game.notice.tone, 'warn');
    }
  });

  test('an answered join is not explained as unanswered', () => {
    const game = connectedGame();
    game.join(0);
    game.receive(chunksMessage(board(['green', 20], ['gray'], ['gray'], ['gray'])));
    game.receive(ACK);
    assert.equal(game.tick(JOIN_ANSWER_MS * 2), false);
    assert.match(game.notice.text, /^You joined! Tile 1 is yours/);
  });

  test('a server that cannot be reached is told apart from a lost connection', () => {
    const game = new Game();
    game.closed();
    assert.equal(game.notice.text, 'The server cannot be reached. Trying again…');
    game.opened();
    assert.equal(game.notice, null);
  });

  test('the connection dropping and coming back is told', () => {
    const game = connectedGame();
    game.closed();
    assert.equal(game.connection, 'closed');
    assert.match(game.notice.text, /^The connection to the server was lost/);
    game.opened();
    assert.equal(game.notice.text, 'Connected again.');
  });
});

describe('the tile the player took', () => {
  test('is the one that turned green since the click, when that is clear', () => {
    const cases = [
      { before: board(['orange'], ['orange']), after: board(['green', 20], ['orange']), mine: 1 },
      { before: board(['green', 7], ['orange']), after: board(['green', 7], ['green', 20]), mine: 2 },
      { before: board(['orange'], ['orange']), after: board(['green', 20], ['green', 20]), mine: null },
    ];
    for (const { before, after, mine } of cases) {
      const game = connectedGame(before);
      game.join(0);
      game.receive(chunksMessage(after));
      game.receive(ACK);
      assert.equal(game.mine, mine);
    }
  });

  test('stops being marked when it is no longer green', () => {
    const game = connectedGame(board(['orange'], ['orange']));
    game.join(0);
    game.receive(chunksMessage(board(['green', 20], ['orange'])));
    game.receive(ACK);
    game.receive(chunksMessage(board(['green', 1], ['orange'])));
    assert.equal(game.mine, 1);
    game.receive(chunksMessage(board(['orange'], ['orange'])));
    assert.equal(game.mine, null);
  });
});

describe('unlock and pieces', () => {
  test('the unlock records how many tiles were taken and cheers', () => {
    const game = connectedGame(board(['orange'], ['gray']));
    game.join(0);
    game.receive(chunksMessage(board(['green', 20], ['green', 12], ['green', 3], ['green', 20], ['orange'])));
    game.receive(ACK);
    game.receive(UNLOCKED);
    assert.equal(game.unlocks, 1);
    assert.equal(game.takenAtUnlock, 4);
    assert.match(game.notice.text, /^Unlocked! Your piece of the puzzle is on its way/);

    const watcher = connectedGame(board(['green', 20], ['green', 20]));
    watcher.receive(UNLOCKED);
    assert.match(watcher.notice.text, /^Unlocked! The players who joined now hold the pieces/);
    assert.equal(watcher.takenAtUnlock, 2);
  });

  test('a piece is shown, and a new cut replaces it and says so', () => {
    const cases = [
      { pieces: ['c_0: AB'], label: 'c_0', text: /^Unlocked! Your piece is c_0. Copy it/ },
      { pieces: ['c_1: AB', 'c_1: AB'], label: 'c_1', text: /^Unlocked again. Your piece c_1 is unchanged/ },
      { pieces: ['c_1: ABC', 'k_0: QRS'], label: 'k_0', text: /Your piece is now k_0 \(it was c_1\): share the new one/ },
      { pieces: ['c_0: ABCD', 'c_0: ABC'], label: 'c_0', text: /^The pieces were cut anew/ },
    ];
    for (const { pieces, label, text } of cases) {
      const game = connectedGame();
      for (const p of pieces) {
        game.receive(UNLOCKED);
        game.receive(piece(p));
      }
      assert.equal(game.piece.label, label);
      assert.equal(game.piece.raw, pieces.at(-1));
      assert.match(game.notice.text, text);
    }
  });
});

describe('a game on a packed board', () => {
  test('finds the player’s tile and counts open tiles as on an array', () => {
    const packedGame = new Game();
    const game = new Game();
    const steps = [initial(false, board(['orange'], ['orange'], ['gray'])), 'join',
      chunksMessage(board(['green', 20], ['orange'], ['gray'])), ACK,
      chunksMessage(board(['green', 19], ['green', 20], ['gray']))];
    for (const g of [game, packedGame]) g.opened();
    for (const step of steps) {
      if (step === 'join') {
        for (const g of [game, packedGame]) assert.equal(g.join(0), true);
        continue;
      }
      game.receive(step);
      packedGame.apply(readMessage(step, { packed: true }));
      assert.equal(packedGame.openTiles, game.openTiles, step);
      assert.equal(packedGame.mine, game.mine, step);
      assert.equal(describeBoard(packedGame.board), describeBoard(game.board), step);
      assert.equal(describePlayers(packedGame.board), describePlayers(game.board), step);
    }
    assert.equal(packedGame.mine, 1);
    packedGame.apply(readMessage(chunksMessage(board(['gray'], ['green', 19], ['gray'])), { packed: true }));
    assert.equal(packedGame.mine, null, 'the tile ran out');
  });
});

describe('what the board tells about players', () => {
  test('the colours bound the number of players online', () => {
    const cases = [
      { chunks: board(['orange'], ['gray'], ['gray'], ['gray']), low: 1, high: 1, text: '1 player online' },
      { chunks: board(['orange'], ['orange'], ['orange'], ['gray']), low: 3, high: 3, text: '3 players online' },
      { chunks: board(['green', 9], ['orange'], ['gray'], ['gray']), low: 2, high: 2, text: '2 players online' },
      { chunks: board(['green', 9], ['gray'], ['gray'], ['gray']), low: 1, high: 1, text: '1 player online' },
      { chunks: board(['green', 9], ['green', 3], ['orange'], ['green', 2], ['orange'], ['orange']), low: 6, high: 6, text: '6 players online' },
      { chunks: board(['green', 9], ['green', 9], ['green', 9], ['green', 9]), low: 1, high: 4, text: '1 to 4 players online' },
      { chunks: board(['green', 9], ['green', 9], ['gray'], ['green', 9]), low: 1, high: 2, text: '1 to 2 players online' },
    ];
    for (const { chunks, low, high, text } of cases) {
      assert.deepEqual(playersOnline(chunks), { low, high }, text);
      assert.equal(describePlayers(chunks), text);
    }
  });

  test('the summary counts tiles by colour', () => {
    assert.equal(describeBoard(board(['green', 3], ['orange'], ['gray'], ['gray'])), '4 tiles: 1 open, 1 taken, 2 closed');
    assert.equal(describeBoard(board(['orange'])), '1 tile: 1 open, 0 taken, 0 closed');
    const big = Array.from({ length: 12345 }, (_, i) => ({ id: i + 1, status: i < 1001 ? 'orange' : 'gray', timer: 0 }));
    assert.equal(describeBoard(big), '12,345 tiles: 1,001 open, 0 taken, 11,344 closed');
    assert.equal(describePlayers(big), '1,001 players online');
  });
});
