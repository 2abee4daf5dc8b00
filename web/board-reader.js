// Reads what link-worker.js passes on, in the order it comes, on a thread of
// its own, and hands it to the page: small messages as text, big boards as
// typed arrays moved over without a copy (see inbox.js). Events other than
// messages go on as they are, in their place.

import { readForPage } from './inbox.js';

self.onmessage = ({ data }) => {
  data.port.onmessage = ({ data: item }) => {
    if (item.event !== 'message') {
      self.postMessage(item);
      return;
    }
    const { text, at, isBoard } = item;
    const read = readForPage(text);
    if (read.message?.board === undefined) {
      self.postMessage({ event: 'message', ...read, at, isBoard });
      return;
    }
    const { board, ...rest } = read.message;
    self.postMessage({ event: 'message', message: { ...rest, board: board.parts }, at, isBoard }, board.buffers);
  };
};
