// Wires the page to the server: messages update the game, the game is drawn.

import { describeBoard, describePlayers } from './board.js';
import { BoardView } from './board-view.js';
import { solve } from './cipher.js';
import { socketUrl } from './connection.js';
import { Game } from './game.js';
import { parsePieces } from './pieces.js';
import { JOIN_REQUEST } from './protocol.js';
import { WorkerLink } from './worker-link.js';

const $ = (id) => document.getElementById(id);
const game = new Game();
const boardView = new BoardView($('board-frame'), $('board'), $('board-map'));

// The countdown to the next attempt sits outside the announced status text, so
// that a screen reader tells the state once rather than every second.
function renderStatus(link) {
  $('status').dataset.state = game.connection;
  const words = { open: 'Connected', connecting: 'Connecting…', closed: 'Disconnected' };
  setText($('status-text'), words[game.connection]);
  let retry = '';
  if (game.connection === 'closed') {
    const wait = link.retryAt === null ? 0 : Math.ceil((link.retryAt - Date.now()) / 1000);
    retry = wait > 0 ? `, retrying in ${wait} s` : ', reconnecting…';
  }
  setText($('status-retry'), retry);
}

function setText(node, text) {
  if (node.textContent !== text) node.textContent = text;
}

function joinHint() {
  if (game.connection !== 'open') return 'You can join once the page is connected.';
  if (game.joinSent !== null) return 'Waiting for the server…';
  if (game.joined) return 'You hold a tile. When its time runs out you can join again.';
  if (game.openTiles === 0) return 'No tile is open right now, so a join would find none.';
  return 'Joining takes the first open tile for 20 seconds.';
}

function renderGame() {
  boardView.draw(game.board, game.mine);
  $('board-frame').classList.toggle('stale', game.connection !== 'open');
  setText($('players'), game.board.length === 0 ? '' : describePlayers(game.board));
  const summary = game.board.length === 0 ? 'Waiting for the board…' : describeBoard(game.board);
  setText($('board-summary'), summary);
  const mapLabel = `Map of the board. ${summary}${game.mine === null ? '' : `. Yours: tile ${game.mine}`}`;
  if ($('board-map').getAttribute('aria-label') !== mapLabel) $('board-map').setAttribute('aria-label', mapLabel);

  const join = $('join');
  join.disabled = !game.canJoin;
  setText(join, game.joinSent !== null ? 'Joining…' : game.joined ? 'Joined' : 'Join');
  setText($('join-hint'), joinHint());

  const notice = $('notice');
  setText(notice, game.notice?.text ?? '');
  if (game.notice) notice.dataset.tone = game.notice.tone;

  $('my-piece').hidden = game.piece === null;
  if (game.piece) {
    setText($('piece-label'), `${game.piece.label}:`);
    setText($('piece-text'), game.piece.text);
  }
}

function celebrate() {
  const section = $('celebration');
  section.hidden = false;
  setText($('celebration-text'), (game.joined
    ? 'Enough players joined at once. Your piece is below: share it, gather the others and read the hidden text together.'
    : 'Enough players joined at once. The players who joined now hold the pieces of the hidden text.')
    + (game.unlocks > 1 ? ' The board unlocked again, so the pieces were cut anew.' : ''));
  section.classList.remove('fresh');
  void section.offsetWidth; // restarts the animation on every unlock
  section.classList.add('fresh');
}

function renderSolver() {
  const { pieces, ignored } = parsePieces($('pieces').value);
  const all = game.piece ? [game.piece, ...pieces] : pieces;
  const result = solve(all, game.takenAtUnlock);

  let found = result.labels.length === 0 ? 'No pieces yet.' : `Pieces in order: ${result.labels.join(', ')}.`;
  if (game.piece) found += ` Yours (${game.piece.label}) is included.`;
  if (ignored) found += ` Ignored, as it has no label: “${ignored.slice(0, 40)}”.`;
  setText($('pieces-found'), found);

  const missing = $('pieces-missing');
  let problem = '';
  if (result.conflicts.length > 0) {
    problem = `${result.conflicts.join(', ')} appear with two different texts: the pieces were cut anew in between. Keep only the newest pieces.`;
  } else if (result.missing.length > 0 && result.labels.length > 0) {
    problem = `Missing: ${result.missing.join(', ')}.`;
    if (result.plainText !== undefined) problem += ' The reading below uses the pieces so far; it is right only if those pieces do not exist (a player left before the unlock).';
  }
  missing.hidden = problem === '';
  setText(missing, problem);

  const solution = $('solution');
  solution.hidden = result.plainText === undefined && result.error === undefined;
  solution.dataset.complete = String(result.complete);
  setText($('solution-title'), result.complete ? 'Plain text' : 'Reading so far');
  setText($('plain'), result.plainText ?? result.error ?? '');
  const warnings = $('solution-warnings');
  warnings.replaceChildren(...result.warnings.map((w) => {
    const item = document.createElement('li');
    item.textContent = w;
    return item;
  }));
}

// The clipboard API exists only on https and localhost pages; a page served
// over plain http on a LAN falls back to copying a selection.
function copyBySelection(text) {
  const area = document.createElement('textarea');
  area.value = text;
  area.setAttribute('readonly', '');
  area.className = 'offscreen';
  document.body.append(area);
  area.select();
  let copied = false;
  try {
    copied = document.execCommand('copy');
  } catch {
    copied = false;
  }
  area.remove();
  return copied;
}

async function copyPiece() {
  const text = game.piece.raw;
  let copied = false;
  try {
    await navigator.clipboard.writeText(text);
    copied = true;
  } catch {
    copied = copyBySelection(text);
  }
  $('copy-result').textContent = copied
    ? `Copied ${game.piece.label}.`
    : 'This browser blocked copying: select the piece above and copy it by hand.';
}

function start() {
  const link = new WorkerLink(socketUrl(location.href), {
    onOpen() {
      game.opened();
      render();
    },
    onMessage(message) {
      const kind = game.apply(message);
      if (kind === 'unlocked') celebrate();
      render();
      if (kind === 'piece' || kind === 'unlocked') renderSolver();
    },
    onClose() {
      game.closed();
      render();
    },
  });
  function render() {
    renderStatus(link);
    renderGame();
  }

  $('join').addEventListener('click', () => {
    if (link.isOpen && game.join(Date.now())) link.send(JOIN_REQUEST);
    render();
  });
  $('copy').addEventListener('click', copyPiece);
  $('pieces').addEventListener('input', renderSolver);
  window.addEventListener('online', () => link.retryNow());
  setInterval(() => {
    if (game.tick(Date.now())) renderGame();
    renderStatus(link);
  }, 250);

  link.start();
  render();
  renderSolver();
}

start();
