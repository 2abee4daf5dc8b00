// Reading the server's messages. Each is one JSON object; some end in a line
// feed, which JSON.parse skips as whitespace. The kinds are told apart by their
// members, never by the wording of an error, so a reworded refusal still works.

import { scanBoard } from './board-scan.js';
import { packChunks } from './packed-board.js';
import { parsePiece } from './pieces.js';

const STATUSES = new Set(['gray', 'orange', 'green']);

function readBoard(chunks) {
  const board = [];
  for (const c of chunks) {
    if (c === null || typeof c !== 'object') return null;
    if (!Number.isInteger(c.id) || !STATUSES.has(c.status) || !Number.isInteger(c.timer)) return null;
    board.push({ id: c.id, status: c.status, timer: c.timer });
  }
  return board;
}

// Returns { kind, ... }; kind 'unknown' for anything this page does not know,
// which the page then leaves alone. With packed, a board comes as a PackedBoard.
export function readMessage(data, { packed = false } = {}) {
  const scanned = packed ? scanBoard(data) : null;
  if (scanned !== null) {
    const { board, joined } = scanned;
    return joined === undefined ? { kind: 'chunks', board } : { kind: 'initial', joined, board };
  }
  let m;
  try {
    m = JSON.parse(data);
  } catch {
    return { kind: 'unknown' };
  }
  if (m === null || typeof m !== 'object' || Array.isArray(m)) return { kind: 'unknown' };
  if (Array.isArray(m.chunks)) {
    const board = packed ? packChunks(m.chunks) : readBoard(m.chunks);
    if (board === null) return { kind: 'unknown' };
    if (typeof m.already_joined === 'boolean') return { kind: 'initial', joined: m.already_joined, board };
    return { kind: 'chunks', board };
  }
  if (typeof m.error === 'string') {
    return { kind: m.already_joined === true ? 'already-joined' : 'full', error: m.error };
  }
  if (m.already_joined === true) return { kind: 'joined' };
  if (m.unlocked === true) return { kind: 'unlocked' };
  if (m.can_rejoin === true) return { kind: 'can-rejoin' };
  if (typeof m.cipher_chunk === 'string') {
    const piece = parsePiece(m.cipher_chunk);
    return piece === null ? { kind: 'unknown' } : { kind: 'piece', piece, raw: m.cipher_chunk };
  }
  return { kind: 'unknown' };
}

export const JOIN_REQUEST = JSON.stringify({ action: 'join' });
