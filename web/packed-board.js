// A board kept in three typed arrays instead of one object a tile: a
// million-tile board is then 9 MB that can be handed between threads without
// a copy, where as objects it would be ten times that and slow to pass along.
// It offers the little of an array that the page uses on a board.

export const STATUS_NAMES = ['gray', 'orange', 'green'];
export const STATUS_CODES = { gray: 0, orange: 1, green: 2 };
const CODE_OF = new Map(Object.entries(STATUS_CODES));

export class PackedBoard {
  constructor(ids, codes, timers) {
    this.ids = ids;
    this.codes = codes;
    this.timers = timers;
  }

  get length() {
    return this.ids.length;
  }

  forEach(visit) {
    for (let i = 0; i < this.ids.length; i++) {
      visit({ id: this.ids[i], status: STATUS_NAMES[this.codes[i]], timer: this.timers[i] }, i);
    }
  }

  // What crosses to another thread: the arrays themselves, and their buffers to move.
  get parts() {
    return [this.ids, this.codes, this.timers];
  }

  get buffers() {
    return this.parts.map((part) => part.buffer);
  }
}

// Packs the chunks of a board message; null when one of them is not a chunk
// (or holds a number past what 32 bits hold, which no server board reaches).
export function packChunks(chunks) {
  const ids = new Int32Array(chunks.length);
  const codes = new Uint8Array(chunks.length);
  const timers = new Int32Array(chunks.length);
  for (let i = 0; i < chunks.length; i++) {
    const c = chunks[i];
    if (c === null || typeof c !== 'object') return null;
    const code = CODE_OF.get(c.status);
    if (!isInt32(c.id) || code === undefined || !isInt32(c.timer)) return null;
    ids[i] = c.id;
    codes[i] = code;
    timers[i] = c.timer;
  }
  return new PackedBoard(ids, codes, timers);
}

function isInt32(value) {
  return Number.isInteger(value) && value >= -0x80000000 && value <= 0x7fffffff;
}
