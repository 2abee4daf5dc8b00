// What the socket brings, gathered on the connection's worker and handed to
// the page in the order it came. A big board (only boards grow big) is read
// here, so that the page's thread never holds its text: a million tiles are
// 40 MB of it. Small messages go on as text, which is cheaper to pass than
// what reading it makes.

import { readMessage } from './protocol.js';

// Past this many characters a message is read on the worker: about 27,000 tiles.
export const BIG_MESSAGE = 1 << 20;

// A board followed at once by another is dropped: when boards come faster than
// they are read, the page shows the newest instead of falling ever further
// behind. Only a plain board can go, as the first one on a connection also
// says whether the player is joined, and only when a board replaces it, as a
// join's answer must meet the board that came before it.
const isPlainBoard = (data) => data.length >= BIG_MESSAGE && data.startsWith('{"chunks":');

export class Inbox {
  // deliver({ text, at }) or deliver({ message, at }) passes each on, message
  // being what readMessage(text, { packed: true }) reads and at what push was
  // given with it; schedule(run) runs later.
  constructor(deliver, schedule = (run) => setTimeout(run, 0)) {
    this.deliver = deliver;
    this.schedule = schedule;
    this.pending = [];
    this.scheduled = false;
  }

  // A small message that finds nothing waiting goes on at once; the others
  // wait for the next drain, so that those arriving while a big board is
  // read are looked at together.
  push(data, at) {
    if (this.pending.length === 0 && data.length < BIG_MESSAGE) {
      this.deliver({ text: data, at });
      return;
    }
    this.pending.push({ data, at });
    this.later();
  }

  later() {
    if (this.scheduled) return;
    this.scheduled = true;
    this.schedule(() => this.drain());
  }

  // Passes on what waits up to and including one big board, and leaves the
  // rest for a later drain, by when the messages that came while it was read
  // have joined them.
  drain() {
    this.scheduled = false;
    while (this.pending.length > 0) {
      const { data, at } = this.pending.shift();
      if (data.length < BIG_MESSAGE) {
        this.deliver({ text: data, at });
      } else if (!(isPlainBoard(data) && isPlainBoard(this.pending[0]?.data ?? ''))) {
        this.deliver({ message: readMessage(data, { packed: true }), at });
        break;
      }
    }
    if (this.pending.length > 0) this.later();
  }
}
