// The WebSocket link to the server, opened again with growing pauses whenever it
// drops, so that a restarted server or a flaky network does not strand players.

// The socket lives next to the page: behind a TLS proxy the page comes over
// https and the socket must then be wss, and a proxy that serves the page under
// a path prefix serves the socket under the same prefix.
export function socketUrl(pageHref) {
  const url = new URL('ws', pageHref);
  url.protocol = url.protocol === 'https:' ? 'wss:' : 'ws:';
  url.search = '';
  url.hash = '';
  return url.href;
}

const FIRST_PAUSE_MS = 500;
const LONGEST_PAUSE_MS = 10000;

// Pause before the attempt after `failures` failed ones: doubling, capped, and
// spread by ±20% so that many pages do not all knock at the same instant.
export function reconnectDelay(failures, random = Math.random) {
  const base = Math.min(LONGEST_PAUSE_MS, FIRST_PAUSE_MS * 2 ** Math.min(failures, 16));
  return Math.round(base * (0.8 + 0.4 * random()));
}

export class Link {
  // The timer functions are wrapped: browsers refuse setTimeout called on
  // another object than the window.
  constructor(url, handlers, {
    WebSocketClass = globalThis.WebSocket,
    setTimer = (run, ms) => setTimeout(run, ms),
    clearTimer = (timer) => clearTimeout(timer),
    now = () => Date.now(),
    random = () => Math.random(),
  } = {}) {
    this.url = url;
    this.handlers = handlers;
    this.env = { WebSocketClass, setTimer, clearTimer, now, random };
    this.socket = null;
    this.failures = 0;
    this.timer = null;
    this.retryAt = null;
  }

  start() {
    this.retryAt = null;
    this.timer = null;
    const socket = new this.env.WebSocketClass(this.url);
    this.socket = socket;
    socket.onopen = () => {
      this.failures = 0;
      this.handlers.onOpen();
    };
    socket.onmessage = (event) => this.handlers.onMessage(event.data);
    socket.onclose = () => {
      this.socket = null;
      const pause = reconnectDelay(this.failures++, this.env.random);
      this.retryAt = this.env.now() + pause;
      this.timer = this.env.setTimer(() => this.start(), pause);
      this.handlers.onClose();
    };
  }

  // Skips the pause, e.g. when the browser reports that the network is back.
  retryNow() {
    if (this.timer === null) return;
    this.env.clearTimer(this.timer);
    this.start();
  }

  get isOpen() {
    return this.socket !== null && this.socket.readyState === 1;
  }

  send(text) {
    this.socket.send(text);
  }
}
