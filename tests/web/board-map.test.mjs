import { describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { cellBox, mapLayout, paintPixels } from '../../web/board-map.js';

const GRAY = [229, 231, 235];
const ORANGE = [249, 115, 22];
const GREEN = [21, 128, 61];
const COLOURS = [GRAY, ORANGE, GREEN];
const rgba = ([r, g, b]) => (255 << 24 | b << 16 | g << 8 | r) >>> 0;

function paint(layout, codes) {
  const pixels = new Uint32Array(layout.width * layout.height);
  paintPixels(pixels, layout, codes, COLOURS);
  return pixels;
}

describe('the board map', () => {
  test('fits its box with the biggest squares that do, every tile in a place of its own', () => {
    const cases = [
      { count: 201, width: 690, height: 340, ratio: 1, cell: 18, perPixel: 1 },
      { count: 10000, width: 690, height: 340, ratio: 1, cell: 3, perPixel: 1 },
      { count: 10000, width: 330, height: 368, ratio: 1, cell: 2, perPixel: 1 },
      { count: 10000, width: 1380, height: 680, ratio: 2, cell: 7, perPixel: 1 },
      { count: 1000000, width: 690, height: 340, ratio: 1, cell: 1, perPixel: 5 },
      { count: 1000000, width: 330, height: 368, ratio: 1, cell: 1, perPixel: 9 },
      { count: 1000000, width: 1, height: 1, ratio: 1, cell: 1, perPixel: 1000000 },
    ];
    for (const { count, width, height, ratio, cell, perPixel } of cases) {
      const name = `${count} tiles in ${width}×${height} at ${ratio}`;
      const layout = mapLayout(count, width, height, ratio);
      assert.equal(layout.cell, cell, name);
      assert.equal(layout.perPixel, perPixel, name);
      assert.ok(layout.width <= width && layout.height <= height, `${name}: ${layout.width}×${layout.height}`);
      assert.ok(layout.columns * layout.rows * layout.perPixel >= count, name);
      const last = cellBox(layout, count - 1);
      assert.ok(last.x + last.size <= layout.width && last.y + last.size <= layout.height, name);
    }
  });

  test('each square takes its tile’s colour and the gaps stay clear', () => {
    const layout = mapLayout(5, 7, 11, 1);
    assert.deepEqual([layout.cell, layout.gap, layout.columns], [3, 1, 2]);
    const codes = Uint8Array.from([0, 1, 2, 1, 0]);
    const pixels = paint(layout, codes);
    codes.forEach((code, i) => {
      const { x, y, size } = cellBox(layout, i);
      for (const [dx, dy] of [[0, 0], [size - 1, size - 1]]) {
        assert.equal(pixels[(y + dy) * layout.width + x + dx], rgba(COLOURS[code]), `tile ${i}`);
      }
    });
    assert.equal(pixels[layout.cell], 0, 'the gap between the first two squares');
    assert.equal(pixels[layout.cell * layout.width], 0, 'the gap below the first square');
    assert.equal(pixels[cellBox(layout, 5).y * layout.width + cellBox(layout, 5).x], 0, 'the place after the last tile');
  });

  test('a pixel standing for several tiles mixes their colours', () => {
    const layout = mapLayout(6, 3, 1, 1);
    assert.deepEqual([layout.cell, layout.perPixel, layout.width, layout.height], [1, 2, 3, 1]);
    const pixels = paint(layout, Uint8Array.from([1, 1, 1, 2, 0, 2]));
    const mid = (a, b) => a.map((v, k) => Math.round((v + b[k]) / 2));
    assert.deepEqual([...pixels], [rgba(ORANGE), rgba(mid(ORANGE, GREEN)), rgba(mid(GRAY, GREEN))]);
  });
});
