// The page's connection, run on a worker thread: every message is received
// here, and big boards are read here too (see inbox.js), so the page stays
// responsive whatever the size of the board. Speaks to worker-link.js.

import { Link } from './connection.js';
import { Inbox } from './inbox.js';

let link = null;

const inbox = new Inbox(({ text, message, at, board: isBoard }) => {
  if (message?.board === undefined) {
    self.postMessage({ event: 'message', text, message, at, isBoard });
    return;
  }
  const { board, ...rest } = message;
  self.postMessage({ event: 'message', message: { ...rest, board: board.parts }, at, isBoard }, board.buffers);
});

// When a message came, on a clock the page shares.
const now = () => performance.timeOrigin + performance.now();

self.onmessage = ({ data }) => {
  if (data.command === 'start') {
    link = new Link(data.url, {
      onOpen: () => self.postMessage({ event: 'open' }),
      onMessage: (text) => inbox.push(text, now()),
      // What the closed connection sent reaches the page before its end.
      onClose: () => {
        inbox.flush();
        self.postMessage({ event: 'close', retryAt: link.retryAt });
      },
    });
    link.start();
  } else if (data.command === 'send') {
    if (link.isOpen) link.send(data.text);
  } else if (data.command === 'shown') {
    inbox.shown();
  } else if (data.command === 'retry') {
    link.retryNow();
  }
};
