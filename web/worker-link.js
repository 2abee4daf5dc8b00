// The page's side of the connection that link-worker.js keeps: the calls of
// a Link, with each message already read. The worker hands over a board once
// the page has shown the one before, so this side tells it when a board has
// reached the screen.

import { PackedBoard } from './packed-board.js';
import { readMessage } from './protocol.js';

// Each board's time from its arrival on the socket to the frame that shows it
// goes to the browser's performance timeline (the performance tools show it,
// the browser test reads it), with when the page got it and when the page had
// drawn it as its detail. The timeline keeps the last hundred or fewer.
const BOARD_TIMING = 'board shown';

// A hidden page draws no frames; its boards count as shown after this long,
// so that the messages behind them still arrive.
const HIDDEN_FRAME_MS = 1000;

// Runs `run` once the frame that holds what the page has drawn so far is out.
function afterFrame(run) {
  let done = false;
  const once = () => {
    if (done) return;
    done = true;
    run();
  };
  requestAnimationFrame(() => setTimeout(once, 0));
  setTimeout(once, HIDDEN_FRAME_MS);
}

function timeBoard(arrivedAt, received, drawn) {
  if (performance.getEntriesByName(BOARD_TIMING).length >= 100) performance.clearMeasures(BOARD_TIMING);
  const start = arrivedAt - performance.timeOrigin;
  performance.measure(BOARD_TIMING, { start, end: performance.now(), detail: { received: received - start, drawn: drawn - start } });
}

export class WorkerLink {
  // handlers: onOpen(), onMessage(message read by readMessage), onClose().
  constructor(url, handlers) {
    this.url = url;
    this.handlers = handlers;
    this.worker = null;
    this.open = false;
    this.retryAt = null;
  }

  start() {
    this.worker = new Worker(new URL('./link-worker.js', import.meta.url), { type: 'module' });
    this.worker.onmessage = ({ data }) => this.take(data);
    this.worker.postMessage({ command: 'start', url: this.url });
  }

  take(data) {
    if (data.event === 'open') {
      this.open = true;
      this.retryAt = null;
      this.handlers.onOpen();
    } else if (data.event === 'close') {
      this.open = false;
      this.retryAt = data.retryAt;
      this.handlers.onClose();
    } else {
      const received = performance.now();
      let drawn = received;
      // Asked for first, so that a board the page fails to draw does not hold back the next.
      if (data.isBoard) {
        afterFrame(() => {
          this.worker.postMessage({ command: 'shown' });
          timeBoard(data.at, received, drawn);
        });
      }
      this.handlers.onMessage(data.text !== undefined ? readMessage(data.text) : unpack(data.message));
      drawn = performance.now();
    }
  }

  retryNow() {
    this.worker.postMessage({ command: 'retry' });
  }

  get isOpen() {
    return this.open;
  }

  send(text) {
    this.worker.postMessage({ command: 'send', text });
  }
}

function unpack({ board, ...rest }) {
  return board === undefined ? rest : { ...rest, board: new PackedBoard(...board) };
}
