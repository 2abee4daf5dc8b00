// The page's side of the connection that link-worker.js keeps: the calls of
// a Link, with each message already read.

import { PackedBoard } from './packed-board.js';
import { readMessage } from './protocol.js';

export class WorkerLink {
  // handlers: onOpen(), onMessage(message read by readMessage, the time it
  // came as performance.timeOrigin + performance.now()), onClose().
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
    } else if (data.text !== undefined) {
      this.handlers.onMessage(readMessage(data.text), data.at);
    } else {
      const { board, ...rest } = data.message;
      this.handlers.onMessage(board === undefined ? rest : { ...rest, board: new PackedBoard(...board) }, data.at);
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
