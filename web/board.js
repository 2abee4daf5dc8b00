// The board as the player sees it: numbered tiles, and what can honestly be
// said about them. The server never sends a player count, but it colours the
// board by one: every tile before the number of players online that is not taken
// is open (orange), every later one closed (gray). So the colours bound the count.

export function playersOnline(board) {
  let low = 1;
  let high = board.length;
  board.forEach((c, i) => {
    if (c.status === 'orange') low = Math.max(low, i + 1);
    if (c.status === 'gray') high = Math.min(high, i);
  });
  return { low, high: Math.max(low, high) };
}

export function describePlayers(board) {
  const { low, high } = playersOnline(board);
  const [from, to] = [low, high].map((n) => n.toLocaleString('en'));
  if (low === high) return low === 1 ? '1 player online' : `${from} players online`;
  return `${from} to ${to} players online`;
}

export function describeBoard(board) {
  const count = { orange: 0, green: 0, gray: 0 };
  board.forEach((c) => count[c.status]++);
  const tiles = board.length === 1 ? '1 tile' : `${board.length.toLocaleString('en')} tiles`;
  return `${tiles}: ${count.orange.toLocaleString('en')} open, ${count.green.toLocaleString('en')} taken, ${count.gray.toLocaleString('en')} closed`;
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
