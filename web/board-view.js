// Draws the board into its frame: numbered tiles while they are few enough to
// read one by one, a map of coloured squares beyond. The frame has a capped
// height, so whatever the size of the board the Join button below it stays in
// reach; the tiles scroll inside it, the map is sized to fit it.

import { renderBoard } from './board.js';
import { cellBox, mapLayout, paintPixels } from './board-map.js';
import { PackedBoard, STATUS_CODES } from './packed-board.js';

// Up to this many tiles the board is drawn as tiles: a few screens of them
// scroll well, past that a player looks for colours, not numbers.
export const TILE_LIMIT = 200;

// CSS pixels kept free around the map, so that the ring of a tile on its edge
// is not cut off.
const RING_ROOM = 6;

const rgbOf = (css) => {
  const hex = css.trim().replace('#', '');
  return [0, 2, 4].map((at) => parseInt(hex.slice(at, at + 2), 16));
};

// The status code of every tile and where the player's green tile is (-1 for
// nowhere), read straight from the arrays of a packed board.
function readForMap(board, mine) {
  const green = STATUS_CODES.green;
  if (board instanceof PackedBoard) {
    let mineAt = -1;
    if (mine !== null) {
      for (let i = 0; i < board.length && mineAt < 0; i++) {
        if (board.ids[i] === mine && board.codes[i] === green) mineAt = i;
      }
    }
    return { codes: board.codes, mineAt };
  }
  const codes = new Uint8Array(board.length);
  let mineAt = -1;
  board.forEach((chunk, i) => {
    codes[i] = STATUS_CODES[chunk.status];
    if (chunk.id === mine && codes[i] === green) mineAt = i;
  });
  return { codes, mineAt };
}

export class BoardView {
  constructor(frame, list, canvas) {
    this.frame = frame;
    this.list = list;
    this.canvas = canvas;
    this.board = [];
    this.mine = null;
    this.shownMine = null;
    const style = getComputedStyle(document.documentElement);
    this.colours = ['--gray-bg', '--orange-bg', '--green-bg'].map((name) => rgbOf(style.getPropertyValue(name)));
    this.ring = style.getPropertyValue('--mine-ring').trim();
    this.ink = style.getPropertyValue('--ink').trim();
    // What the map is fitted to, measured only when it can have changed, so
    // that drawing a board forces no layout of the page.
    this.box = null;
    this.image = null;
    const remeasure = () => {
      this.box = null;
      if (!this.canvas.hidden) this.drawMap();
    };
    new ResizeObserver(remeasure).observe(frame);
    window.addEventListener('resize', remeasure);
  }

  draw(board, mine) {
    const unchanged = board === this.board && mine === this.mine;
    this.board = board;
    this.mine = mine;
    const asTiles = board.length <= TILE_LIMIT;
    this.list.hidden = !asTiles;
    if (asTiles) {
      this.canvas.hidden = true;
      renderBoard(this.list, board, mine);
      this.revealMine();
    } else if (!unchanged || this.canvas.hidden) {
      // The page renders on every message and click; a map of a million
      // tiles is painted again only when it has something new to show.
      this.canvas.hidden = false;
      if (this.list.children.length > 0) this.list.replaceChildren();
      this.drawMap();
    }
  }

  // A tile just taken may lie below the frame's fold; it is scrolled into the
  // frame once, so the player can scroll away from it again.
  revealMine() {
    if (this.mine === this.shownMine) return;
    this.shownMine = this.mine;
    const tile = this.list.querySelector('.tile.mine');
    if (tile === null) return;
    const top = tile.offsetTop - this.list.offsetTop;
    if (top < this.frame.scrollTop || top + tile.offsetHeight > this.frame.scrollTop + this.frame.clientHeight) {
      this.frame.scrollTop = top;
    }
  }

  // The frame's width and capped height in device pixels, less the room for the ring.
  measure() {
    const ratio = window.devicePixelRatio || 1;
    const maxHeight = parseFloat(getComputedStyle(this.frame).maxHeight) || window.innerHeight / 2;
    const margin = Math.round(RING_ROOM * ratio);
    return {
      ratio,
      margin,
      width: Math.floor(this.frame.clientWidth * ratio) - 2 * margin,
      height: Math.floor(maxHeight * ratio) - 2 * margin,
    };
  }

  // The pixels of the map, kept from board to board while its size holds.
  imageFor(context, width, height) {
    if (this.image?.width !== width || this.image?.height !== height) this.image = context.createImageData(width, height);
    return this.image;
  }

  drawMap() {
    this.box ??= this.measure();
    const { ratio, margin } = this.box;
    const layout = mapLayout(this.board.length, this.box.width, this.box.height, ratio);
    const { canvas } = this;
    const width = layout.width + 2 * margin;
    const height = layout.height + 2 * margin;
    if (canvas.width !== width || canvas.height !== height) {
      canvas.width = width;
      canvas.height = height;
      canvas.style.width = `${width / ratio}px`;
      canvas.style.height = `${height / ratio}px`;
    }

    const { codes, mineAt } = readForMap(this.board, this.mine);
    const context = canvas.getContext('2d');
    const image = this.imageFor(context, layout.width, layout.height);
    const pixels = new Uint32Array(image.data.buffer);
    // The gaps between squares stay clear, wherever the last board put its squares.
    pixels.fill(0);
    paintPixels(pixels, layout, codes, this.colours);
    context.clearRect(0, 0, width, height);
    context.putImageData(image, margin, margin);
    if (mineAt >= 0) {
      const box = cellBox(layout, mineAt);
      this.ringCell(context, { ...box, x: box.x + margin, y: box.y + margin }, ratio);
    }
  }

  // The player's tile gets the yellow ring of the tiles, edged in ink so that
  // it shows on every colour, and wide enough to be found where a tile is a
  // single pixel.
  ringCell(context, box, ratio) {
    const pad = Math.max(2 * ratio, (RING_ROOM - 1) * ratio - box.size / 2);
    const ring = [box.x - pad, box.y - pad, box.size + 2 * pad, box.size + 2 * pad];
    context.lineWidth = 3 * ratio;
    context.strokeStyle = this.ink;
    context.strokeRect(...ring);
    context.lineWidth = 1.5 * ratio;
    context.strokeStyle = this.ring;
    context.strokeRect(...ring);
  }
}
