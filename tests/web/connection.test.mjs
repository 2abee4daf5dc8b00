import { describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { Link, reconnectDelay, socketUrl } from '../../web/connection.js';

describe('the socket address', () => {
  test('follows the page: wss behind https, same host and path prefix', () => {
    const cases = [
      ['http://192.0.2.7:8080/', 'ws://192.0.2.7:8080/ws'],
      ['http://localhost:8080/?x=1#top', 'ws://localhost:8080/ws'],
      ['https://puzzle.example.org/', 'wss://puzzle.example.org/ws'],
      ['https://example.org/games/puzzle/', 'wss://example.org/games/puzzle/ws'],
      ['http://[::1]:8080/', 'ws://[::1]:8080/ws'],
    ];
    for (const [page, socket] of cases) assert.equal(socketUrl(page), socket, page);
  });
});

describe('reconnecting', () => {
  test('pauses double from half a second up to ten, spread by a fifth', () => {
    const cases = [
      { failures: 0, low: 400, high: 600 },
      { failures: 1, low: 800, high: 1200 },
      { failures: 3, low: 3200, high: 4800 },
      { failures: 5, low: 8000, high: 12000 },
      { failures: 60, low: 8000, high: 12000 },
    ];
    for (const { failures, low, high } of cases) {
      assert.equal(reconnectDelay(failures, () => 0), low, `${failures} failures, least`);
      assert.equal(reconnectDelay(failures, () => 1), high, `${failures} failures, most`);
    }
  });

  // A WebSocket stand-in whose life the test drives.
  class FakeSocket {
    static made = [];

    constructor(url) {
      this.url = url;
      this.readyState = 0;
      this.sent = [];
      FakeSocket.made.push(this);
    }

    open() {
      this.readyState = 1;
      this.onopen();
    }

    drop() {
      this.readyState = 3;
      this.onclose();
    }

    send(text) {
      this.sent.push(text);
    }
  }

  function harness() {
    FakeSocket.made = [];
    const timers = [];
    const events = [];
    const link = new Link('ws://h/ws', {
      onOpen: () => events.push('open'),
      onMessage: (data) => events.push(`message ${data}`),
      onClose: () => events.push('close'),
    }, {
      WebSocketClass: FakeSocket,
      setTimer: (run, ms) => timers.push({ run, ms, cleared: false }) - 1,
      clearTimer: (i) => { timers[i].cleared = true; },
      now: () => 1000,
      random: () => 0.5,
    });
    return { link, timers, events, socket: () => FakeSocket.made.at(-1) };
  }

  test('a dropped link is opened again with growing pauses, reset by a success', () => {
    const { link, timers, events, socket } = harness();
    link.start();
    socket().drop();
    assert.deepEqual(timers.map((t) => t.ms), [500]);
    assert.equal(link.retryAt, 1500);
    timers[0].run();
    socket().drop();
    timers[1].run();
    socket().drop();
    assert.deepEqual(timers.map((t) => t.ms), [500, 1000, 2000]);
    timers[2].run();
    socket().open();
    assert.equal(link.retryAt, null);
    socket().drop();
    assert.deepEqual(timers.map((t) => t.ms), [500, 1000, 2000, 500]);
    assert.deepEqual(events, ['close', 'close', 'close', 'open', 'close']);
    assert.equal(FakeSocket.made.length, 4);
  });

  test('messages pass through and sending needs an open socket', () => {
    const { link, events, socket } = harness();
    link.start();
    assert.equal(link.isOpen, false);
    socket().open();
    assert.equal(link.isOpen, true);
    socket().onmessage({ data: '{"unlocked":true}' });
    link.send('{"action":"join"}');
    assert.deepEqual(socket().sent, ['{"action":"join"}']);
    assert.deepEqual(events, ['open', 'message {"unlocked":true}']);
    socket().drop();
    assert.equal(link.isOpen, false);
  });

  test('retrying now skips the pause, and does nothing while connected', () => {
    const { link, timers, socket } = harness();
    link.start();
    link.retryNow();
    assert.equal(FakeSocket.made.length, 1);
    socket().drop();
    link.retryNow();
    assert.equal(timers[0].cleared, true);
    assert.equal(FakeSocket.made.length, 2);
  });
});
