// Reads a board in the one form the server writes it, character by character
// straight into typed arrays: a million tiles take a fifth of the time
// JSON.parse takes, as it first builds a million objects. Anything else, down
// to a space, is left to JSON.parse (scanBoard answers null), so this never
// reads a text differently from it.

import { PackedBoard } from './packed-board.js';

const PREFIXES = [
  { text: '{"chunks":[', joined: undefined },
  { text: '{"already_joined":false,"chunks":[', joined: false },
  { text: '{"already_joined":true,"chunks":[', joined: true },
];
const codesOf = (word) => Array.from(word, (c) => c.charCodeAt(0));
const ID = codesOf('{"id":');
const STATUS = codesOf(',"status":"');
const TIMER = codesOf('","timer":');
// The words of the statuses and their codes in a PackedBoard.
const STATUSES = [{ word: codesOf('gray'), code: 0 }, { word: codesOf('orange'), code: 1 }, { word: codesOf('green'), code: 2 }];
// The shortest a tile can be written, with the comma before the next.
const SHORTEST_TILE = '{"id":0,"status":"gray","timer":0},'.length;
const ZERO = 48;
const isDigit = (c) => c >= ZERO && c <= ZERO + 9;
const isSpace = (c) => c === 0x20 || c === 0x0a || c === 0x0d || c === 0x09;

// Where `codes` end when the text holds them at `at`, else -1. A loop of
// charCodeAt beats startsWith on so many short words.
function skip(text, at, codes) {
  for (let k = 0; k < codes.length; k++) {
    if (text.charCodeAt(at + k) !== codes[k]) return -1;
  }
  return at + codes.length;
}

// Where the number that starts at `at` ends, its value left in `scanned`;
// -1 for a number JSON does not allow or an int32 does not hold.
let scanned = 0;
function scanInt(text, at) {
  let i = at;
  const negative = text.charCodeAt(i) === 0x2d;
  if (negative) i++;
  const first = i;
  let value = 0;
  while (isDigit(text.charCodeAt(i)) && i - first < 11) value = value * 10 + text.charCodeAt(i++) - ZERO;
  if (i === first || (text.charCodeAt(first) === ZERO && i - first > 1)) return -1;
  scanned = negative ? -value : value;
  return scanned >= -0x80000000 && scanned <= 0x7fffffff ? i : -1;
}

function scanStatus(text, at) {
  for (const { word, code } of STATUSES) {
    const end = skip(text, at, word);
    if (end >= 0) {
      scanned = code;
      return end;
    }
  }
  return -1;
}

// One tile from `at` into slot `n`; where it ends, or -1.
function scanTile(text, at, n, board) {
  let i = skip(text, at, ID);
  if (i >= 0) i = scanInt(text, i);
  if (i >= 0) i = skip(text, i, STATUS);
  if (i < 0) return -1;
  board.ids[n] = scanned;
  i = scanStatus(text, i);
  if (i >= 0) i = skip(text, i, TIMER);
  if (i < 0) return -1;
  board.codes[n] = scanned;
  i = scanInt(text, i);
  if (i < 0 || text.charCodeAt(i) !== 0x7d) return -1;
  board.timers[n] = scanned;
  return i + 1;
}

// { board: PackedBoard, joined: true, false or undefined when the text does
// not say }, or null when the text is not a board in the server's form.
export function scanBoard(text) {
  const prefix = PREFIXES.find((p) => text.startsWith(p.text));
  if (prefix === undefined) return null;
  const room = Math.ceil(text.length / SHORTEST_TILE);
  const board = new PackedBoard(new Int32Array(room), new Uint8Array(room), new Int32Array(room));
  let i = prefix.text.length;
  let n = 0;
  if (text.charCodeAt(i) !== 0x5d) {
    for (;;) {
      i = scanTile(text, i, n++, board);
      if (i < 0) return null;
      if (text.charCodeAt(i) !== 0x2c) break;
      i++;
    }
  }
  if (!text.startsWith(']}', i)) return null;
  for (i += 2; i < text.length; i++) {
    if (!isSpace(text.charCodeAt(i))) return null;
  }
  const fit = (part) => (part.length === n ? part : part.slice(0, n));
  return { board: new PackedBoard(fit(board.ids), fit(board.codes), fit(board.timers)), joined: prefix.joined };
}
