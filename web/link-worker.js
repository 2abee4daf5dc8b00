// The page's connection, run on a worker thread: every message is received
// here and passed, in order, to board-reader.js on a port the page gives, and
// the reader hands the page each message read. The thread that holds the
// socket thus only receives and sends, so a join goes out at once and the
// next board is taken in while the last one is read. Speaks to worker-link.js.

import { Link } from './connection.js';
import { Inbox } from './inbox.js';

let link = null;
let reader = null;

const inbox = new Inbox(({ text, at, board }) => reader.postMessage({ event: 'message', text, at, isBoard: board }));

// When a message came, on a clock the page shares.
const now = () => performance.timeOrigin + performance.now();

self.onmessage = ({ data }) => {
  if (data.command === 'start') {
    reader = data.reader;
    link = new Link(data.url, {
      onOpen: () => reader.postMessage({ event: 'open' }),
      onMessage: (text) => inbox.push(text, now()),
      // What the closed connection sent reaches the page before its end.
      onClose: () => {
        inbox.flush();
        reader.postMessage({ event: 'close', retryAt: link.retryAt });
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
