// The board as a map for boards too big for tiles: one small square per tile,
// drawn on a canvas, in reading order like the tiles. When even one device
// pixel per tile would not fit, each pixel stands for a run of tiles and takes
// their colours mixed, so a crowd of green still shows as a greenish band.

// The biggest square that still shows a tile as a tile, in CSS pixels.
const LARGEST_CELL = 18;

// How the board fits a box of width × height device pixels: squares of `cell`
// pixels `gap` apart, in `columns` columns and `rows` rows, each square (or
// pixel, when cell is 1) standing for `perPixel` tiles.
export function mapLayout(count, width, height, ratio = 1) {
  for (let cell = Math.min(width, Math.floor(LARGEST_CELL * ratio)); cell >= 1; cell--) {
    const gap = cell >= 3 * ratio ? Math.max(1, Math.round(ratio)) : 0;
    const columns = Math.min(count, Math.floor((width + gap) / (cell + gap)));
    const rows = Math.ceil(count / columns);
    if (rows * (cell + gap) - gap <= height) {
      return { cell, gap, columns, rows, perPixel: 1, width: columns * (cell + gap) - gap, height: rows * (cell + gap) - gap };
    }
  }
  const columns = Math.max(1, width);
  const perPixel = Math.ceil(count / (columns * Math.max(1, height)));
  const rows = Math.ceil(Math.ceil(count / perPixel) / columns);
  return { cell: 1, gap: 0, columns, rows, perPixel, width: columns, height: rows };
}

// Where the tile at `index` sits, as a square of device pixels.
export function cellBox(layout, index) {
  const spot = Math.floor(index / layout.perPixel);
  const pitch = layout.cell + layout.gap;
  return { x: (spot % layout.columns) * pitch, y: Math.floor(spot / layout.columns) * pitch, size: layout.cell };
}

// colours: [gray, orange, green] as [r, g, b]; codes: one STATUS_CODES value a tile.
export function paintPixels(pixels, layout, codes, colours) {
  const pitch = layout.cell + layout.gap;
  const spots = Math.ceil(codes.length / layout.perPixel);
  const counts = [0, 0, 0];
  for (let spot = 0; spot < spots; spot++) {
    const first = spot * layout.perPixel;
    const last = Math.min(codes.length, first + layout.perPixel);
    counts.fill(0);
    for (let i = first; i < last; i++) counts[codes[i]]++;
    const n = last - first;
    const mix = (k) => Math.round((colours[0][k] * counts[0] + colours[1][k] * counts[1] + colours[2][k] * counts[2]) / n);
    // Little-endian RGBA, as ImageData holds it on every platform browsers run on.
    const value = (255 << 24 | mix(2) << 16 | mix(1) << 8 | mix(0)) >>> 0;
    const x0 = (spot % layout.columns) * pitch;
    const y0 = Math.floor(spot / layout.columns) * pitch;
    for (let y = y0; y < y0 + layout.cell; y++) {
      pixels.fill(value, y * layout.width + x0, y * layout.width + x0 + layout.cell);
    }
  }
}
