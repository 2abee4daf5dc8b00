// The page on big boards, in Chromium against the real binary on :8080 (its
// MIN_CLIENTS sets the size of the board): whatever the size, on a desktop and
// on a phone, the Join button and the end of the board's card (after which
// come the player's piece and the solver) lie on the first screen; a board of
// 10,000 tiles is shown within 50 ms of its arrival; a board of a million
// leaves the page responsive.
//
//   PUZZLE_SCREENSHOTS=docs/screenshots   also saves each page as board-SIZE-SCREEN.png

import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { launchChromium } from './chromium.mjs';
import { startServer } from './harness.mjs';

const ROOT = fileURLToPath(new URL('../../', import.meta.url));
const URL_ = 'http://127.0.0.1:8080/';
const SCREENS = {
  desktop: { viewport: { width: 1280, height: 800 } },
  phone: { viewport: { width: 390, height: 844 }, deviceScaleFactor: 2, isMobile: true, hasTouch: true },
};
// The page's own measure of each board, from its arrival to the frame that shows it.
const BOARD_TIMING = 'board shown';

let browser;
const scriptErrors = [];

before(async () => {
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
});

function serverFor(tiles) {
  let server;
  before(async () => {
    server = await startServer({ env: { MIN_CLIENTS: String(tiles), USE_SESSION_ID: 'true' } });
  });
  after(async () => {
    await server?.stop();
  });
}

async function openPlayer(screen, tiles, timeout) {
  const context = await browser.newContext(SCREENS[screen]);
  const page = await context.newPage();
  page.on('pageerror', (error) => scriptErrors.push(error.message));
  page.on('crash', () => scriptErrors.push(`the ${screen} page crashed`));
  await page.goto(URL_);
  await page.waitForFunction((want) => document.querySelector('#board-summary').textContent.startsWith(want),
    `${tiles.toLocaleString('en')} tiles:`, { timeout, polling: 100 });
  return page;
}

async function join(page, timeout) {
  await page.locator('#join').click();
  await page.waitForFunction(() => document.querySelector('#join').textContent === 'Joined', null, { timeout, polling: 100 });
}

async function screenshot(page, name) {
  if (process.env.PUZZLE_SCREENSHOTS) await page.screenshot({ path: path.resolve(ROOT, process.env.PUZZLE_SCREENSHOTS, name) });
}

const boardTimings = (page) => page.evaluate((name) => performance.getEntriesByName(name)
  .map(({ startTime, duration, detail }) => ({ startTime, duration, ...detail })), BOARD_TIMING);
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
// Boards whose median time is taken.
const BOARDS_TIMED = 24;

for (const tiles of [100, 10000]) {
  describe(`a board of ${tiles} tiles`, { timeout: 150000 }, () => {
    serverFor(tiles);
    const players = {};

    test('on a desktop and on a phone, Join and the end of the board’s card are on the first screen', async () => {
      for (const screen of Object.keys(SCREENS)) {
        const page = await openPlayer(screen, tiles, 10000);
        players[screen] = page;
        await join(page, 5000);
        const { height } = SCREENS[screen].viewport;
        const button = await page.locator('#join').boundingBox();
        const card = await page.locator('section:has(#board)').boundingBox();
        assert.ok(button.y >= 0 && button.y + button.height <= height, `${screen}: Join at ${button.y} to ${button.y + button.height}, screen ${height}`);
        assert.ok(card.y + card.height <= height, `${screen}: the board's card ends at ${card.y + card.height}, screen ${height}`);
        if (tiles <= 200) {
          assert.equal(await page.locator('#board > li.mine').count(), 1, 'the tile taken is marked');
          assert.equal(await page.locator('#board-map').isHidden(), true);
        } else {
          assert.equal(await page.locator('#board > li').count(), 0);
          assert.match(await page.locator('#board-map').getAttribute('aria-label'), /Yours: tile \d+$/);
        }
        await screenshot(page, `board-${tiles}-${screen}.png`);
      }
      // The phone is a device of its own: it does not share the desktop's processor.
      await players.phone.context().close();
    });

    if (tiles === 10000) {
      test('each change of the board is shown within 50 ms of its arrival', async (t) => {
        const page = players.desktop;
        // The boards of the countdown of a tile, a second apart; joining again
        // whenever the tile's time has run out keeps them coming.
        const first = (await boardTimings(page)).length;
        let timings = [];
        for (let polls = 0; timings.length < BOARDS_TIMED && polls < 120; polls++) {
          if (await page.locator('#join').isEnabled()) await page.locator('#join').click();
          await page.waitForTimeout(500);
          timings = (await boardTimings(page)).slice(first);
        }
        assert.ok(timings.length >= BOARDS_TIMED, `${timings.length} boards shown in a minute`);
        const shown = median(timings.map((b) => b.duration));
        t.diagnostic(`board shown after (ms): ${timings.map((b) => b.duration.toFixed(1)).join(', ')}`);
        t.diagnostic(`medians (ms): shown ${shown.toFixed(1)}; at the page ${median(timings.map((b) => b.received)).toFixed(1)}, `
          + `drawn ${median(timings.map((b) => b.drawn)).toFixed(1)}`);
        assert.ok(shown < 50, `median ${shown} ms`);
      });
    }

    after(async () => {
      await players.desktop?.context().close();
    });
  });
}

// A 40 MB board takes seconds to reach a page on a busy machine, and a join's answer
// waits behind the boards already on their way, so the waits here are long.
describe('a board of a million tiles', { timeout: 720000 }, () => {
  serverFor(1000000);

  test('arrives, takes a join and counts down to its end while the page keeps answering', async (t) => {
    const page = await openPlayer('desktop', 1000000, 240000);
    // The longest the page's thread went without running a timer due every 20 ms.
    // Stalls are kept with when they began, to be set against when boards came.
    await page.evaluate(() => {
      let last = performance.now();
      window.longestStall = { ms: 0, at: 0 };
      setInterval(() => {
        const now = performance.now();
        if (now - last > window.longestStall.ms) window.longestStall = { ms: now - last, at: last };
        last = now;
      }, 20);
    });
    const joinedAt = Date.now();
    await join(page, 240000);
    t.diagnostic(`join answered after ${Date.now() - joinedAt} ms`);
    await screenshot(page, 'board-1000000-desktop.png');
    // Taking the picture holds the page's thread, so the watch starts again after it.
    await page.evaluate(() => { window.longestStall = { ms: 0, at: 0 }; });
    const shownBefore = (await boardTimings(page)).length;
    await page.waitForFunction(() => / 0 taken, /.test(document.querySelector('#board-summary').textContent), null, { timeout: 240000, polling: 200 });
    const stall = await page.evaluate(() => window.longestStall);
    const timings = await boardTimings(page);
    t.diagnostic(`boards (arrival at ms: shown after, at the page, drawn): ${timings.map((b) => `${b.startTime.toFixed(0)}: `
      + `${b.duration.toFixed(0)}, ${b.received.toFixed(0)}, ${b.drawn.toFixed(0)}`).join('; ')}`);
    t.diagnostic(`longest stall ${stall.ms.toFixed(0)} ms from ${stall.at.toFixed(0)} ms`);
    // The end of the countdown was waited for above; on a busy machine a 40 MB board can
    // take seconds to arrive, so the countdown's middle may pass unseen.
    assert.ok(timings.length >= shownBefore + 1, 'the end of the countdown was shown as a board');
    assert.ok(stall.ms < 500, `the page's thread stalled for ${stall.ms} ms`);
    await page.context().close();
  });
});

test('no page raised a script error or crashed', () => {
  assert.deepEqual(scriptErrors, []);
});
