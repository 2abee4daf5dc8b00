// What this page knows about the game, updated from the server's messages and
// the player's clicks. It touches no DOM, so it can be driven message by message.

import { boardFacts } from './board.js';
import { readMessage } from './protocol.js';

// The server answers a join at once or, when it finds no open tile, never; a
// join left unanswered this long is explained to the player.
export const JOIN_ANSWER_MS = 2000;

// A board is an array of chunks or a PackedBoard.
const greenIDs = (board) => boardFacts(board).green;

export class Game {
  constructor() {
    this.connection = 'connecting';
    this.everConnected = false;
    this.board = [];
    this.joined = false;
    this.joinSent = null;
    this.mine = null;
    this.unlocks = 0;
    this.takenAtUnlock = null;
    this.piece = null;
    this.notice = null;
  }

  get canJoin() {
    return this.connection === 'open' && !this.joined && this.joinSent === null;
  }

  get openTiles() {
    return boardFacts(this.board).open;
  }

  say(tone, text) {
    this.notice = { tone, text };
  }

  opened() {
    this.connection = 'open';
    this.notice = this.everConnected ? { tone: 'info', text: 'Connected again.' } : null;
    this.everConnected = true;
  }

  // The server forgets a connection's join with the connection, and a new one
  // learns its state from the initial message, so nothing of the old one holds.
  closed() {
    this.connection = 'closed';
    this.joined = false;
    this.joinSent = null;
    this.mine = null;
    this.say('warn', this.everConnected
      ? 'The connection to the server was lost. Reconnecting…'
      : 'The server cannot be reached. Trying again…');
  }

  // Returns true when the server should get a join request.
  join(now) {
    if (!this.canJoin) return false;
    this.joinSent = { at: now, greenBefore: greenIDs(this.board) };
    this.say('info', 'Joining…');
    return true;
  }

  // Explains a join the server left unanswered; true when something changed.
  tick(now) {
    if (this.joinSent === null || now - this.joinSent.at < JOIN_ANSWER_MS) return false;
    this.joinSent = null;
    if (this.openTiles === 0) {
      this.say('warn', 'No tile was open for you, so the server did not take your join. Wait until a tile turns orange, then join again.');
    } else {
      this.say('warn', 'No tile was open when your join reached the server. One is open now: join again.');
    }
    return true;
  }

  setBoard(board) {
    this.board = board;
    if (this.mine !== null && !greenIDs(board).has(this.mine)) this.mine = null;
  }

  // The tile this join took: the one that turned green since the click. When
  // another player joined in the same moment it cannot be told, and none is marked.
  findMine() {
    const before = this.joinSent?.greenBefore ?? new Set();
    const taken = [...greenIDs(this.board)].filter((id) => !before.has(id));
    this.mine = taken.length === 1 ? taken[0] : null;
  }

  // Applies one message; returns its kind.
  receive(data) {
    return this.apply(readMessage(data));
  }

  // Applies one message read by readMessage.
  apply(m) {
    switch (m.kind) {
      case 'initial':
        this.setBoard(m.board);
        this.joined = m.joined;
        if (m.joined) this.say('info', 'You are already joined from another tab or device. You can join here once that tile’s time runs out.');
        break;
      case 'chunks':
        this.setBoard(m.board);
        break;
      case 'joined':
        this.findMine();
        this.joined = true;
        this.joinSent = null;
        this.say('success', this.mine === null
          ? 'You joined! Your tile stays green for 20 seconds.'
          : `You joined! Tile ${this.mine} is yours for 20 seconds.`);
        break;
      case 'already-joined':
        this.joined = true;
        this.joinSent = null;
        this.say('info', 'You are already joined! Your tile is still green; you can join again when its time runs out.');
        break;
      case 'full':
        this.joinSent = null;
        this.say('warn', 'Enough people already joined: every tile is taken. Wait for a tile to turn orange, then try again.');
        break;
      case 'unlocked':
        this.unlocks++;
        this.takenAtUnlock = greenIDs(this.board).size;
        this.say('success', this.joined
          ? 'Unlocked! Your piece of the puzzle is on its way.'
          : 'Unlocked! The players who joined now hold the pieces of the puzzle.');
        break;
      case 'can-rejoin':
        this.joined = false;
        this.mine = null;
        this.say('info', 'Your tile’s time ran out. You can join again.');
        break;
      case 'piece':
        this.takePiece(m.piece, m.raw);
        break;
      default:
        break;
    }
    return m.kind;
  }

  takePiece(piece, raw) {
    const before = this.piece;
    this.piece = { ...piece, raw };
    if (before === null) {
      this.say('success', `Unlocked! Your piece is ${piece.label}. Copy it and send it to the other players.`);
    } else if (before.raw === raw) {
      this.say('success', `Unlocked again. Your piece ${piece.label} is unchanged.`);
    } else {
      this.say('success', `The pieces were cut anew for everybody joined now. Your piece is now ${piece.label} (it was ${before.label}): share the new one.`);
    }
  }
}
