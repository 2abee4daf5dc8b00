// The sample page in a real browser against the real server binary: four pages
// are four players (the server runs with USE_SESSION_ID=true), they join, see the
// unlock, and one page reads the hidden text from the four pieces.
//
//   node --test tests/e2e/browser.test.mjs       the binary at build/test/puzzle-server,
//                                                or PUZZLE_SERVER_BIN, on port 8080
//   PUZZLE_SERVER_MOCK=1 node --test tests/e2e/browser.test.mjs
//                                                the same against tests/web/mock-server.mjs
//   PUZZLE_SCREENSHOT=docs/unlocked-board.png    also saves the solving page

import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { startMockServer } from '../web/mock-server.mjs';
import { launchChromium } from './chromium.mjs';
import { PORT, startServer } from './harness.mjs';

const ROOT = fileURLToPath(new URL('../../', import.meta.url));
const PLAIN = 'THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG';
const WAIT_MS = 8000;
// PUZZLE_WS_COMPRESSION=true: the same game against a server with WS_COMPRESSION on, and
// every page's handshake must have agreed permessage-deflate.
const COMPRESSION = process.env.PUZZLE_WS_COMPRESSION === 'true';
const AGREED = 'permessage-deflate; server_no_context_takeover; client_no_context_takeover';
const agreedExtensions = [];

// The real binary on :8080, serving web/ as production does.
class RealServer {
  constructor() {
    this.url = `http://127.0.0.1:${PORT}/`;
  }

  async start() {
    const env = { USE_SESSION_ID: 'true' };
    if (COMPRESSION) env.WS_COMPRESSION = 'true';
    this.server = await startServer({ env });
  }

  async stop() {
    await this.server?.stop();
  }
}

// The mock, on a free port; it restarts on the same port.
class MockServer {
  async start() {
    this.mock = await startMockServer({ port: this.port ?? 0 });
    this.url = this.mock.url;
    this.port = new URL(this.url).port;
  }

  async stop() {
    await this.mock.close();
  }
}

const server = process.env.PUZZLE_SERVER_MOCK === '1'
  ? new MockServer()
  : new RealServer();

let browser;
const scriptErrors = [];

const text = (page, selector) => page.locator(selector).textContent();

function waitForText(page, selector, expected) {
  return page.waitForFunction(([s, want]) => {
    const node = document.querySelector(s);
    if (node === null) return false;
    const got = node.textContent;
    return want instanceof Object ? new RegExp(want.source, want.flags).test(got) : got === want;
  }, [selector, expected instanceof RegExp ? { source: expected.source, flags: expected.flags } : expected], { timeout: WAIT_MS, polling: 100 });
}

function waitForBoard(page, statuses) {
  return page.waitForFunction((want) => {
    const tiles = [...document.querySelectorAll('#board > li')].map((t) => t.dataset.status);
    return tiles.join(',') === want;
  }, statuses.join(','), { timeout: WAIT_MS, polling: 100 });
}

// Every player gets a browser window of its own, as on separate machines; pages
// that share a window lie in background tabs, where the browser pauses drawing.
async function openPlayer() {
  const context = await browser.newContext({ viewport: { width: 900, height: 1000 } });
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(server.url).origin });
  const page = await context.newPage();
  page.on('pageerror', (error) => scriptErrors.push(error.message));
  // The browser's own record of the 101 answer, headers included.
  const cdp = await context.newCDPSession(page);
  await cdp.send('Network.enable');
  cdp.on('Network.webSocketHandshakeResponseReceived', ({ response }) => {
    const name = Object.keys(response.headers).find((h) => h.toLowerCase() === 'sec-websocket-extensions');
    agreedExtensions.push(name ? response.headers[name] : null);
  });
  await page.goto(server.url);
  await waitForText(page, '#status-text', 'Connected');
  return page;
}

async function join(page) {
  await page.locator('#join').click();
  await waitForText(page, '#join', 'Joined');
  await waitForText(page, '#notice', /^(You joined!|Unlocked!)/);
}

async function pieceOf(page) {
  await page.locator('#my-piece').waitFor({ state: 'visible', timeout: WAIT_MS });
  const label = (await text(page, '#piece-label')).replace(/:$/, '');
  return `${label}: ${await text(page, '#piece-text')}`;
}

before(async () => {
  await server.start();
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  await server.stop();
});

describe('players in a browser', { timeout: 90000 }, () => {
  const players = [];
  let pieces = [];

  // A joined tile stays green for 20 s, and the steps up to the full board need
  // the first four still green: say so plainly if a slow machine ran past that.
  let firstJoinAt = null;
  const stillGreen = () => assert.ok(Date.now() - firstJoinAt < 18000,
    `the steps since the first join took ${Date.now() - firstJoinAt} ms, longer than a tile stays green`);

  // The steps play one game in order, so after a failed step the rest would
  // only report its consequences.
  let failed = null;
  const step = (name, body) => test(name, async (t) => {
    if (failed !== null) {
      t.skip(`needs the step that failed: ${failed}`);
      return;
    }
    try {
      await body();
    } catch (error) {
      failed = name;
      throw error;
    }
  });

  step('four players join, see the unlock, and one page reads the text from the four pieces', async () => {
    players.push(...await Promise.all([1, 2, 3, 4].map(openPlayer)));
    for (const page of players) {
      await waitForBoard(page, ['orange', 'orange', 'orange', 'orange']);
      assert.equal(await text(page, '#players'), '4 players online');
      assert.equal(await page.locator('#join').isEnabled(), true);
    }

    firstJoinAt = Date.now();
    for (const page of players) {
      await join(page);
      assert.equal(await page.locator('#join').isDisabled(), true);
      assert.equal(await page.locator('#board > li.mine').count(), 1, 'the page marks the tile it took');
    }

    for (const page of players) {
      await page.locator('#celebration').waitFor({ state: 'visible', timeout: WAIT_MS });
      await waitForBoard(page, ['green', 'green', 'green', 'green']);
      pieces.push(await pieceOf(page));
    }
    assert.deepEqual(pieces.map((p) => p.slice(0, 3)).sort(), ['c_0', 'c_1', 'k_0', 'k_1']);

    const first = players[0];
    await first.locator('#copy').click();
    await waitForText(first, '#copy-result', /^Copied /);
    assert.equal(await first.evaluate(() => navigator.clipboard.readText()), pieces[0]);

    const solver = players[3];
    const others = pieces.slice(0, 3);
    await solver.locator('#pieces').fill(others[0]);
    await waitForText(solver, '#pieces-missing', /^Missing: /);
    assert.equal((await text(solver, '#pieces-missing')).split('.')[0].split(': ')[1].split(', ').length, 2);

    await solver.locator('#pieces').fill([...pieces].reverse().join('\n'));
    await waitForText(solver, '#plain', PLAIN);
    assert.equal(await text(solver, '#solution-title'), 'Plain text');
    assert.equal(await solver.locator('#pieces-missing').isHidden(), true);

    if (process.env.PUZZLE_SCREENSHOT) {
      await solver.screenshot({ path: path.resolve(ROOT, process.env.PUZZLE_SCREENSHOT), fullPage: true });
    }
  });

  step('green tiles count down in place, once a second', async () => {
    const page = players[0];
    const before = await page.evaluate(() => {
      window.firstTile = document.querySelector('#board > li');
      return Number(window.firstTile.querySelector('.tile-timer').textContent.match(/^(\d+) s$/)[1]);
    });
    await page.waitForFunction((was) => {
      const now = Number(document.querySelector('#board > li .tile-timer').textContent.match(/^(\d+) s$/)[1]);
      return now < was;
    }, before, { timeout: 3000, polling: 100 });
    assert.equal(await page.evaluate(() => window.firstTile === document.querySelector('#board > li')), true);
  });

  step('a fifth player joins: every page learns that the pieces were cut anew, and the five read the text', async () => {
    stillGreen();
    const fifth = await openPlayer();
    players.push(fifth);
    await waitForBoard(fifth, ['green', 'green', 'green', 'green', 'orange']);
    await join(fifth);
    for (const page of players) {
      await waitForText(page, '#notice', /^(The pieces were cut anew|Unlocked! Your piece is)/);
    }
    pieces = await Promise.all(players.map(pieceOf));
    assert.deepEqual(pieces.map((p) => p.slice(0, 3)).sort(), ['c_0', 'c_1', 'c_2', 'k_0', 'k_1']);
    await fifth.locator('#pieces').fill(pieces.join('\n\n'));
    await waitForText(fifth, '#plain', PLAIN);
  });

  step('with every tile taken, a new player is told that enough people joined', async () => {
    stillGreen();
    await players.shift().context().close();
    const late = await openPlayer();
    players.push(late);
    await waitForBoard(late, ['green', 'green', 'green', 'green', 'green']);
    assert.equal(await late.locator('#join').isEnabled(), true);
    await late.locator('#join').click();
    await waitForText(late, '#notice', /^Enough people already joined/);
    assert.equal(await late.locator('#join').isEnabled(), true);
  });

  step('the page says when the server is gone and reconnects when it is back', async () => {
    const page = players.at(-1);
    await server.stop();
    await waitForText(page, '#status-text', /^Disconnected/);
    assert.equal(await page.locator('#join').isDisabled(), true);
    await server.start();
    await waitForText(page, '#status-text', 'Connected');
    await waitForText(page, '#notice', 'Connected again.');
    assert.equal(await page.locator('#join').isEnabled(), true);
  });

  step('a join that finds no open tile is explained', async () => {
    const [stay] = players.slice(-1);
    for (const page of players.slice(0, -1)) await page.context().close();
    const leaver = await openPlayer();
    await waitForBoard(stay, ['orange', 'orange', 'gray', 'gray']);
    await join(leaver);
    await leaver.context().close();
    await waitForBoard(stay, ['green', 'gray', 'gray', 'gray']);
    await stay.locator('#join').click();
    await waitForText(stay, '#notice', /^No tile was open for you/);
    assert.equal(await stay.locator('#join').isEnabled(), true);
  });

  test('every handshake agreed compression exactly when the server offers it', () => {
    assert.ok(agreedExtensions.length >= 4, `${agreedExtensions.length} handshakes seen`);
    for (const value of agreedExtensions) assert.equal(value, COMPRESSION ? AGREED : null);
  });

  test('no page raised a script error', () => {
    assert.deepEqual(scriptErrors, []);
  });
});
