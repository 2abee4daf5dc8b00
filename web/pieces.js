// The pieces of the puzzle as the server labels them, read from its messages
// (protocol.js) and from the text players paste (app.js); the solver (cipher.js)
// takes the pieces these return. Reading the wire needs nothing of the solver.

// A piece as the server labels it: "c_3: text" or "k_0: text".
const LABEL = /^([ck])_(0|[1-9][0-9]*): ?/;
const LABEL_AT_LINE_START = /(?:^|\r?\n)[ \t]*(?=[ck]_(?:0|[1-9][0-9]*):)/;

// Reads one labelled piece; null when the text does not start with a label.
export function parsePiece(raw) {
  const m = LABEL.exec(raw);
  if (!m) return null;
  return { kind: m[1], index: Number(m[2]), label: `${m[1]}_${m[2]}`, text: raw.slice(m[0].length) };
}

// Reads pasted pieces in any order. A piece runs from its label to the line
// break before the next label, so pieces may hold line breaks of their own;
// blank lines between pieces are not part of them. Text before the first label
// is handed back, not guessed at.
export function parsePieces(input) {
  const pieces = [];
  let ignored = '';
  for (const part of input.split(LABEL_AT_LINE_START)) {
    const piece = parsePiece(part);
    if (piece) {
      piece.text = piece.text.replace(/(?:\r?\n)+$/, '');
      pieces.push(piece);
    } else {
      ignored = part.trim();
    }
  }
  return { pieces, ignored };
}
