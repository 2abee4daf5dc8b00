// Reading the puzzle: the pieces players pass around are put back in order and
// the keyed letter shift the server applied is undone.
//
// Positions are byte offsets into the UTF-8 text, because that is how the
// server picks the key byte for each letter. Pieces are cut at byte offsets, so
// a character can be split between two pieces; the server then sends each cut-off
// byte as U+FFFD. Those bytes are lost for good, but each still counts as one
// byte of position, or every letter after the cut would take the wrong key byte.

const REPLACEMENT = '\uFFFD';
const encoder = new TextEncoder();

// A character of the joined text: what to show, and how many bytes it stood for.
// `bytes` is null for a byte lost at a cut.
function cell(char, bytes, piece) {
  return { char, bytes, size: bytes ? bytes.length : 1, piece };
}

// A cut splits one character of at most four bytes, and leaves at least one
// replacement character on each side of it.
const MAX_CUT_BEFORE = 3;
const MAX_CHAR_BYTES = 4;

// Joins pieces (in label order) into cells, marking the replacement characters
// that touch a cut between pieces as single lost bytes. A replacement character
// away from any cut is a real U+FFFD of three bytes.
function joinPieces(pieces) {
  const cells = [];
  const cuts = [];
  pieces.forEach((piece, n) => {
    if (cells.length > 0) cuts.push(cells.length);
    for (const char of piece) cells.push(cell(char, encoder.encode(char), n));
  });
  const lost = (i) => { cells[i] = cell(REPLACEMENT, null, cells[i].piece); };
  for (const at of cuts) {
    let before = 0;
    while (before < MAX_CUT_BEFORE && at - before - 1 >= 0 && cells[at - before - 1].char === REPLACEMENT) before++;
    let after = 0;
    while (before + after < MAX_CHAR_BYTES && at + after < cells.length && cells[at + after].char === REPLACEMENT) after++;
    if (before === 0 || after === 0) continue;
    for (let i = at - before; i < at + after; i++) lost(i);
  }
  return cells;
}

// The key as a list of byte values; a byte lost at a cut is null.
function keyBytes(pieces) {
  const bytes = [];
  for (const c of joinPieces(pieces)) {
    if (c.bytes === null) bytes.push(null);
    else bytes.push(...c.bytes);
  }
  return bytes;
}

// The shift a key byte gives a capital letter: the byte's distance from 'A'.
export function capitalShift(k) {
  return (k - 65 + 256) % 256;
}

// The shift a key byte gives a small letter: the distance from 'A' of the first
// UTF-8 byte of the key byte's upper case (taken as a code point U+0000..U+00FF).
export function smallShift(k) {
  if (k >= 97 && k <= 122) return k - 97;
  if (k < 128) return (k - 65 + 256) % 256;
  if (k === 0xb5) return 0xce - 65; // MICRO SIGN upper-cases to GREEK CAPITAL MU
  if (k === 0xff) return 0xc5 - 65; // y WITH DIAERESIS upper-cases to U+0178
  if (k < 0xc0) return 0xc2 - 65;
  return 0xc3 - 65;
}

function unshift(code, base, shift) {
  return String.fromCharCode(base + (((code - base - shift) % 26) + 26) % 26);
}

// Undoes the server's letter shift. Letters whose key byte was lost at a cut
// cannot be read and come out as '?'; `unreadable` counts them.
export function decipher(cipherPieces, keyPieces) {
  const key = keyBytes(keyPieces);
  let text = '';
  let unreadable = 0;
  let position = 0;
  for (const c of joinPieces(cipherPieces)) {
    const code = c.char.charCodeAt(0);
    const capital = code >= 65 && code <= 90;
    const small = code >= 97 && code <= 122;
    if (capital || small) {
      if (key.length === 0) return { error: 'The key is empty: the letters cannot be read.' };
      const k = key[position % key.length];
      if (k === null) {
        text += '?';
        unreadable++;
      } else if (capital) {
        text += unshift(code, 65, capitalShift(k));
      } else {
        text += unshift(code, 97, smallShift(k));
      }
    } else {
      text += c.char;
    }
    position += c.size;
  }
  return { text, unreadable };
}

const byIndex = (a, b) => a.index - b.index;

// Byte length of each piece as the server cut it, lost bytes counted as one.
function pieceSizes(pieces) {
  const sizes = pieces.map(() => 0);
  for (const c of joinPieces(pieces)) sizes[c.piece] += c.size;
  return sizes;
}

// Whether the pieces end where the server cuts: at near-equal byte offsets, the
// longer pieces first, each cut moved on to the end of the character it falls in.
function cutAsTheServerCuts(pieces) {
  const sizes = pieces.map(() => 0);
  const boundaries = [0];
  for (const c of joinPieces(pieces)) {
    sizes[c.piece] += c.size;
    boundaries.push(boundaries[boundaries.length - 1] + c.size);
  }
  const total = boundaries[boundaries.length - 1];
  let evenCut = 0;
  let end = 0;
  let next = 0;
  return sizes.every((size, i) => {
    evenCut += Math.floor(total / sizes.length) + (i < total % sizes.length ? 1 : 0);
    while (boundaries[next] < evenCut) next++;
    end += size;
    return end === boundaries[next];
  });
}

// How many text and key pieces a cut has, at least: the text gets the larger
// half of the players, so there are as many text pieces as key pieces or one
// more, and at least one of each.
function balance(textCount, keyCount) {
  const text = Math.max(1, textCount, keyCount);
  return [text, Math.max(1, keyCount, text - 1)];
}

function missingLabels(byLabel, textCount, keyCount) {
  const missing = [];
  for (let i = 0; i < textCount; i++) if (!byLabel.has(`c_${i}`)) missing.push(`c_${i}`);
  for (let i = 0; i < keyCount; i++) if (!byLabel.has(`k_${i}`)) missing.push(`k_${i}`);
  return missing;
}

// Puts the known pieces together and reads them. The labels alone show the
// least set of pieces there must be; `takenAtUnlock` (green tiles when the board
// unlocked, one per joined player unless a player left) says how many players
// most likely got one. The text is read as soon as the least set is there, and
// `complete` tells whether the likely set is too.
export function solve(pieceList, takenAtUnlock = null) {
  const byLabel = new Map();
  const conflicts = [];
  for (const p of pieceList) {
    const seen = byLabel.get(p.label);
    if (seen === undefined) byLabel.set(p.label, p);
    else if (seen.text !== p.text && !conflicts.includes(p.label)) conflicts.push(p.label);
  }
  const pieces = [...byLabel.values()];
  const text = pieces.filter((p) => p.kind === 'c').sort(byIndex);
  const key = pieces.filter((p) => p.kind === 'k').sort(byIndex);
  const [textCount, keyCount] = balance(
    Math.max(0, ...text.map((p) => p.index + 1)),
    Math.max(0, ...key.map((p) => p.index + 1)));
  const [likelyText, likelyKey] = takenAtUnlock === null
    ? [textCount, keyCount]
    : balance(Math.max(textCount, Math.ceil(takenAtUnlock / 2)), Math.max(keyCount, Math.floor(takenAtUnlock / 2)));

  const result = {
    labels: [...text, ...key].map((p) => p.label),
    missing: missingLabels(byLabel, likelyText, likelyKey),
    conflicts,
    warnings: [],
  };
  result.complete = result.missing.length === 0 && conflicts.length === 0;
  if (conflicts.length > 0 || missingLabels(byLabel, textCount, keyCount).length > 0) return result;

  for (const [name, list] of [['text', text], ['key', key]]) {
    const texts = list.map((p) => p.text);
    if (!cutAsTheServerCuts(texts)) {
      result.warnings.push(`The ${name} pieces are not of the lengths the server cuts (${pieceSizes(texts).join(', ')}): a piece may have lost a space, or comes from an earlier cut.`);
    }
  }
  const plain = decipher(text.map((p) => p.text), key.map((p) => p.text));
  if (plain.error) {
    result.error = plain.error;
    return result;
  }
  result.plainText = plain.text;
  if (plain.unreadable > 0) {
    result.warnings.push(`${plain.unreadable} letter(s) shown as ? cannot be read: a key piece was cut inside a character.`);
  }
  return result;
}
