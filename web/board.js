// The board as the player sees it: numbered tiles, and what can honestly be
// said about them. The server never sends a player count, but it colours the
// board by one: every tile before the number of players online that is not taken
// is open (orange), every later one closed (gray). So the colours bound the count.

import { PackedBoard, STATUS_CODES } from './packed-board.js';

// The counts the page shows and plays by, taken in one pass over a board and
// kept with it: a board of a million tiles is read once, however often it is drawn.
const factsOf = new WeakMap();

export function boardFacts(board) {
  let facts = factsOf.get(board);
  if (facts === undefined) {
    facts = board instanceof PackedBoard ? packedFacts(board) : chunkFacts(board);
    factsOf.set(board, facts);
  }
  return facts;
}

// open, taken, closed: tiles of each colour; lastOpen: one past the last open
// tile (0 for none); firstClosed: the first closed one (the length for none);
// green: the IDs of the taken tiles.
function chunkFacts(board) {
  const facts = { open: 0, taken: 0, closed: 0, lastOpen: 0, firstClosed: board.length, green: new Set() };
  board.forEach((c, i) => {
    if (c.status === 'orange') {
      facts.open++;
      facts.lastOpen = i + 1;
    } else if (c.status === 'green') {
      facts.taken++;
      facts.green.add(c.id);
    } else {
      facts.closed++;
      facts.firstClosed = Math.min(facts.firstClosed, i);
    }
  });
  return facts;
}

function packedFacts({ ids, codes }) {
  const facts = { open: 0, taken: 0, closed: 0, lastOpen: 0, firstClosed: codes.length, green: new Set() };
  for (let i = 0; i < codes.length; i++) {
    if (codes[i] === STATUS_CODES.orange) {
      facts.open++;
      facts.lastOpen = i + 1;
    } else if (codes[i] === STATUS_CODES.green) {
      facts.taken++;
      facts.green.add(ids[i]);
    } else {
      facts.closed++;
      if (facts.firstClosed > i) facts.firstClosed = i;
    }
  }
  return facts;
}

export function playersOnline(board) {
  const { lastOpen, firstClosed } = boardFacts(board);
  const low = Math.max(1, lastOpen);
  return { low, high: Math.max(low, firstClosed) };
}

export function describePlayers(board) {
  const { low, high } = playersOnline(board);
  const [from, to] = [low, high].map((n) => n.toLocaleString('en'));
  if (low === high) return low === 1 ? '1 player online' : `${from} players online`;
  return `${from} to ${to} players online`;
}

export function describeBoard(board) {
  const { open, taken, closed } = boardFacts(board);
  const [tiles, ...counts] = [board.length, open, taken, closed].map((n) => n.toLocaleString('en'));
  return `${board.length === 1 ? '1 tile' : `${tiles} tiles`}: ${counts[0]} open, ${counts[1]} taken, ${counts[2]} closed`;
}

const STATE_WORDS = { orange: 'open', gray: 'closed', green: 'taken' };

// Three fixed lines per tile (number, state, seconds), so nothing moves when a
// tile changes colour or its countdown loses a digit.
function tileLines(chunk, mine) {
  if (chunk.status !== 'green') return [STATE_WORDS[chunk.status], '\u00A0'];
  return [mine ? 'yours' : 'taken', `${chunk.timer} s`];
}

function tileLabel(chunk, mine) {
  if (chunk.status !== 'green') return `Tile ${chunk.id}, ${STATE_WORDS[chunk.status]}`;
  const who = mine ? 'yours' : 'taken';
  return `Tile ${chunk.id}, ${who}, ${chunk.timer} ${chunk.timer === 1 ? 'second' : 'seconds'} left`;
}

function makeTile(doc) {
  const tile = doc.createElement('li');
  tile.className = 'tile';
  for (const part of ['tile-number', 'tile-state', 'tile-timer']) {
    const line = doc.createElement('span');
    line.className = part;
    line.setAttribute('aria-hidden', 'true');
    tile.append(line);
  }
  return tile;
}

function setIfChanged(node, key, value) {
  if (node[key] !== value) node[key] = value;
}

// Updates the list in place: a tile keeps its element for as long as it exists,
// so the once-a-second countdown only rewrites a few texts.
export function renderBoard(list, board, mine) {
  const doc = list.ownerDocument;
  while (list.children.length > board.length) list.lastElementChild.remove();
  while (list.children.length < board.length) list.append(makeTile(doc));
  board.forEach((chunk, i) => {
    const tile = list.children[i];
    const isMine = chunk.id === mine && chunk.status === 'green';
    if (tile.dataset.status !== chunk.status) tile.dataset.status = chunk.status;
    tile.classList.toggle('mine', isMine);
    const label = tileLabel(chunk, isMine);
    if (tile.getAttribute('aria-label') !== label) tile.setAttribute('aria-label', label);
    const [state, timer] = tileLines(chunk, isMine);
    setIfChanged(tile.children[0], 'textContent', String(chunk.id));
    setIfChanged(tile.children[1], 'textContent', state);
    setIfChanged(tile.children[2], 'textContent', timer);
  });
}
