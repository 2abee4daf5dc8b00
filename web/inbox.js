// What the socket brings, gathered on the connection's worker and handed to
// the page in the order it came. A board is the whole state, so the page is
// handed a board only once it has shown the one before: boards that come
// meanwhile replace each other, and only the newest is ever read. Big
// messages (only boards grow big) are read here into typed arrays, so that
// the page's thread never holds their text: a million tiles are 40 MB of it.
// Small messages go on as text, which is cheaper to pass than what reading
// it makes.

import { readMessage } from './protocol.js';

// From this many characters on a message is read on the worker: a board of
// about 400 tiles, twice as many as the page draws as tiles.
export const BIG_MESSAGE = 1 << 14;

// Only a plain board can replace the board waiting before it: the first one
// on a connection also says whether the player is joined, and a board never
// jumps a message, as a join's answer must meet the board that came before it.
const PLAIN_BOARD = '{"chunks":';
const isBoard = (data) => data.length >= BIG_MESSAGE || data.includes('"chunks":');

export class Inbox {
  // deliver({ text, at, board }) or deliver({ message, at, board }) passes
  // each on, message being what readMessage(text, { packed: true }) reads, at
  // what push was given with it and board whether the page is to say shown()
  // once it has shown it.
  constructor(deliver) {
    this.deliver = deliver;
    this.waiting = [];
    this.unshown = 0;
  }

  push(data, at) {
    const board = isBoard(data);
    const plain = board && data.startsWith(PLAIN_BOARD);
    const last = this.waiting.at(-1);
    if (plain && last?.plain) {
      this.waiting[this.waiting.length - 1] = { data, at, board, plain };
    } else {
      this.waiting.push({ data, at, board, plain });
    }
    this.pass();
  }

  // The page has shown a board handed to it.
  shown() {
    this.unshown = Math.max(0, this.unshown - 1);
    this.pass();
  }

  // Hands over everything that waits, shown or not: the connection has
  // closed, and what it sent reaches the page before its end.
  flush() {
    this.pass(true);
  }

  pass(all = false) {
    while (this.waiting.length > 0 && (all || !this.waiting[0].board || this.unshown === 0)) {
      const { data, at, board } = this.waiting.shift();
      if (board) this.unshown++;
      if (data.length < BIG_MESSAGE) {
        this.deliver({ text: data, at, board });
      } else {
        this.deliver({ message: readMessage(data, { packed: true }), at, board });
      }
    }
  }
}
