// The server's side of the puzzle, written again in JavaScript from its rules:
// the keyed letter shift over UTF-8 bytes, the cut into near-equal pieces, the
// hand-out by sorted client ID, and how a byte string reaches the page through
// JSON. The page's decipher is tested against it and the mock server uses it, so
// it follows the rules step by step rather than reusing the page's shortcuts.

const encoder = new TextEncoder();

export const bytesOf = (text) => encoder.encode(text);

// Length of the valid UTF-8 sequence at `i`, or 0 when none starts there
// (stray continuation byte, cut or overlong sequence, surrogate, beyond U+10FFFF).
export function validSequenceLength(bytes, i) {
  const b0 = bytes[i];
  const cont = (j, lo = 0x80, hi = 0xbf) => i + j < bytes.length && bytes[i + j] >= lo && bytes[i + j] <= hi;
  if (b0 < 0x80) return 1;
  if (b0 >= 0xc2 && b0 <= 0xdf) return cont(1) ? 2 : 0;
  if (b0 >= 0xe0 && b0 <= 0xef) {
    const lo = b0 === 0xe0 ? 0xa0 : 0x80;
    const hi = b0 === 0xed ? 0x9f : 0xbf;
    return cont(1, lo, hi) && cont(2) ? 3 : 0;
  }
  if (b0 >= 0xf0 && b0 <= 0xf4) {
    const lo = b0 === 0xf0 ? 0x90 : 0x80;
    const hi = b0 === 0xf4 ? 0x8f : 0xbf;
    return cont(1, lo, hi) && cont(2) && cont(3) ? 4 : 0;
  }
  return 0;
}

// The characters of a byte string, each with its offset and width; a byte that
// starts no valid sequence is U+FFFD of width 1.
export function* characters(bytes) {
  const decoder = new TextDecoder();
  for (let i = 0; i < bytes.length;) {
    const w = validSequenceLength(bytes, i);
    if (w === 0) {
      yield { char: '\uFFFD', offset: i, width: 1 };
      i += 1;
    } else {
      yield { char: decoder.decode(bytes.subarray(i, i + w)), offset: i, width: w };
      i += w;
    }
  }
}

// What JSON.parse gives for a byte string the server escaped: one U+FFFD for
// every byte outside a valid sequence.
export function jsonText(bytes) {
  let text = '';
  for (const c of characters(bytes)) text += c.char;
  return text;
}

// First UTF-8 byte of the simple upper case of code point k (0..255). JavaScript's
// toUpperCase applies full case mapping, which differs only for sharp s ("SS").
function upperFirstByte(k) {
  const upper = k === 0xdf ? '\u00DF' : String.fromCodePoint(k).toUpperCase();
  return encoder.encode(upper)[0];
}

export function caesarCipher(text, key) {
  const out = [];
  for (const { char, offset } of characters(text)) {
    const code = char.charCodeAt(0);
    if (char.length === 1 && code >= 65 && code <= 90) {
      const shift = (key[offset % key.length] - 65 + 256) % 256;
      out.push(65 + ((code - 65 + shift) % 26));
    } else if (char.length === 1 && code >= 97 && code <= 122) {
      const shift = (upperFirstByte(key[offset % key.length]) - 65 + 256) % 256;
      out.push(97 + ((code - 97 + shift) % 26));
    } else {
      out.push(...encoder.encode(char));
    }
  }
  return Uint8Array.from(out);
}

// Cuts by bytes into near-equal pieces, longer first; a cut that falls inside a
// character moves on to its end (a byte that starts none is a character of its own).
export function splitText(text, parts) {
  if (parts <= 0) return [];
  const result = Array.from({ length: parts }, () => new Uint8Array(0));
  if (text.length === 0) return result;
  const size = Math.floor(text.length / parts);
  const remainder = text.length % parts;
  let byteCut = 0;
  let start = 0;
  for (let i = 0; i < parts; i++) {
    byteCut += size + (i < remainder ? 1 : 0);
    let end = start;
    while (end < byteCut) end += Math.max(1, validSequenceLength(text, end));
    result[i] = text.subarray(start, end);
    start = end;
  }
  return result;
}

const byteOrder = (a, b) => {
  const x = encoder.encode(a);
  const y = encoder.encode(b);
  for (let i = 0; i < Math.min(x.length, y.length); i++) if (x[i] !== y[i]) return x[i] - y[i];
  return x.length - y.length;
};

// The piece strings every joined client ID receives, as the page sees them after
// JSON.parse: a Map from client ID to "c_0: ..." / "k_0: ...".
export function distributePieces(joinedIDs, plainText, key) {
  const ids = [...joinedIDs].sort(byteOrder);
  const keyChunks = Math.floor(ids.length / 2);
  const cipherChunks = ids.length - keyChunks;
  const cipherParts = splitText(caesarCipher(plainText, key), cipherChunks);
  const keyParts = splitText(key, keyChunks);
  const pieces = new Map();
  ids.forEach((id, i) => {
    pieces.set(id, i < cipherChunks
      ? `c_${i}: ${jsonText(cipherParts[i])}`
      : `k_${i - cipherChunks}: ${jsonText(keyParts[i - cipherChunks])}`);
  });
  return pieces;
}
