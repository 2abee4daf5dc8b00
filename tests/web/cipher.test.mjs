import { describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { capitalShift, decipher, smallShift, solve } from '../../web/cipher.js';
import { parsePieces } from '../../web/pieces.js';
import { bytesOf, caesarCipher, distributePieces, jsonText, splitText } from './server-cipher.mjs';

const DEFAULT_TEXT = 'THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG';
const decode = (bytes) => new TextDecoder().decode(bytes);
const players = (n) => Array.from({ length: n }, (_, i) => `session-${1000 + i}-${i}`);

// The pieces the server hands out for n players, pasted into one page in
// reverse order, one after another.
function handOut(plain, key, n) {
  const pieces = [...distributePieces(players(n), bytesOf(plain), bytesOf(key)).values()];
  return parsePieces(pieces.reverse().join('\n')).pieces;
}

// Pasted lines for pieces cut by hand, as a server would send them.
const pasted = (label, parts) => parts.map((bytes, i) => `${label}_${i}: ${jsonText(bytes)}`);

describe('the server cipher port follows the stated rules', () => {
  test('edge cases of the letter shift', () => {
    const cases = [
      { text: '', key: 'KEY', want: '' },
      { text: '12 ,.!?', key: 'Q', want: '12 ,.!?' },
      { text: 'Aa', key: 'A', want: 'Aa' },
      { text: 'Aa', key: 'Z', want: 'Zz' },
      { text: 'Aa', key: 'a', want: 'Ga' },
      { text: 'Aa', key: ' ', want: 'Pp' },
      { text: 'Aa', key: '0', want: 'Ff' },
      { text: 'A A', key: 'ABC', want: 'A C' },
      { text: 'éa', key: 'AAB', want: 'éb' },
      { text: 'ΩA', key: 'BBA', want: 'ΩA' },
      { text: 'AB', key: 'BCDEFG', want: 'BD' },
    ];
    for (const { text, key, want } of cases) {
      assert.equal(decode(caesarCipher(bytesOf(text), bytesOf(key))), want, `${text} / ${key}`);
    }
  });

  test('an invalid byte becomes EF BF BD and uses one key position', () => {
    const out = caesarCipher(Uint8Array.of(0xff, 0x41), bytesOf('AB'));
    assert.deepEqual([...out], [0xef, 0xbf, 0xbd, 0x42]);
  });

  test('pieces are cut at byte offsets, longer pieces first, moved out of a character', () => {
    const sizes = (len, parts) => splitText(new Uint8Array(len), parts).map((p) => p.length);
    assert.deepEqual(sizes(10, 3), [4, 3, 3]);
    assert.deepEqual(sizes(2, 5), [1, 1, 0, 0, 0]);
    assert.deepEqual(sizes(0, 3), [0, 0, 0]);
    assert.deepEqual(sizes(5, 0), []);
    assert.deepEqual(sizes(16, 3), [6, 5, 5]);
    assert.deepEqual(splitText(bytesOf('ключ🔑ß'), 3).map(decode), ['клю', 'ч🔑', 'ß']);
    assert.deepEqual(splitText(bytesOf('🔑'), 3).map(decode), ['🔑', '', '']);
  });

  test('four players: sorted IDs get two text halves and two key halves', () => {
    const key = 'ABCDEFGHIJKLMNOP';
    const pieces = distributePieces(['b', 'a', 'd', 'c'], bytesOf(DEFAULT_TEXT), bytesOf(key));
    assert.equal(pieces.get('a').length, 'c_0: '.length + 22);
    assert.match(pieces.get('b'), /^c_1: .{21}$/u);
    assert.equal(pieces.get('c'), 'k_0: ABCDEFGH');
    assert.equal(pieces.get('d'), 'k_1: IJKLMNOP');
  });
});

describe('shifts by key byte', () => {
  test('match the cipher for every byte value', () => {
    for (let k = 0; k < 256; k++) {
      const out = caesarCipher(bytesOf('Aa'), Uint8Array.of(k, k));
      assert.equal(capitalShift(k) % 26, out[0] - 65, `capital, key byte ${k}`);
      assert.equal(smallShift(k) % 26, out[1] - 97, `small, key byte ${k}`);
    }
  });
});

describe('decipher undoes the server cipher', () => {
  test('round trips by players, text and key', () => {
    const cases = [
      { plain: DEFAULT_TEXT, key: 'QWERTYUIOPASDFGH', ns: [2, 3, 4, 5, 6, 9, 21] },
      { plain: DEFAULT_TEXT, key: 'secretkeyabcdefg', ns: [2, 4, 5] },
      { plain: 'The quick brown fox jumps over the lazy dog.', key: 'mIxEdKeY', ns: [2, 4, 7] },
      { plain: 'Grüße aus Köln — naïve café, 東京 😀 Zoë ends here', key: 'KEYWORD', ns: [2, 3, 4, 5, 6, 7, 8] },
      { plain: 'Grüße aus Köln, naïve café, 東京 😀 Zoë ends here', key: 'KeyWord', ns: [3, 4, 7, 12] },
      { plain: 'Größe: Äpfel über Öl, ça va? Ελλάδα and 東京 then 😀!', key: 'zebra', ns: [5, 9, 11] },
      { plain: 'Key of many bytes per character', key: 'ключ🔑ß', ns: [4, 5, 6, 9] },
      { plain: 'caf\u00e9 \uFFFD marks a genuine replacement', key: 'LEMON', ns: [2, 4] },
      { plain: 'Key bytes from the upper half', key: 'Ä1µ!é~ ÿ', ns: [2] },
      { plain: 'Hi', key: 'AB', ns: [4, 5, 6] },
      { plain: 'Line one\nline "two" <b> & tab\t', key: 'XYZ', ns: [4] },
    ];
    for (const { plain, key, ns } of cases) {
      for (const n of ns) {
        const result = solve(handOut(plain, key, n));
        assert.equal(result.complete, true, `${plain} / ${key} / ${n}`);
        assert.deepEqual(result.warnings, [], `${plain} / ${key} / ${n}`);
        assert.equal(result.plainText, plain, `${plain} / ${key} / ${n}`);
      }
    }
  });

  test('the pieces of a valid text cut at character bounds read back exactly', () => {
    const plain = 'ÄÖÜ abc ÄÖÜ xyz';
    assert.equal(solve(handOut(plain, 'dEf', 2)).plainText, plain);
  });

  test('characters split by a cut stay lost but keep their byte positions', () => {
    // "é" (2 bytes) straddles the cut of 4 bytes into 2 + 2; the letter after
    // it must still take the key byte at its own byte offset, 3.
    const key = 'BCDEFGH';
    const enciphered = caesarCipher(bytesOf('aéb'), bytesOf(key));
    const [c0, c1] = [enciphered.subarray(0, 2), enciphered.subarray(2)].map(jsonText);
    assert.deepEqual([c0, c1], ['b\uFFFD', '\uFFFDf']);
    assert.deepEqual(decipher([c0, c1], [key]), { text: 'a\uFFFD\uFFFDb', unreadable: 0 });
  });

  test('an empty key reads no letters but passes other text', () => {
    assert.deepEqual(decipher(['ab'], ['']), { error: 'The key is empty: the letters cannot be read.' });
    assert.deepEqual(decipher(['1 2'], ['', '']), { text: '1 2', unreadable: 0 });
  });

  test('letters whose key byte was cut away come out as ?', () => {
    // Key "AÄB" is 41 C3 84 42: cut in two inside Ä, its bytes are lost; text
    // positions 1 and 2 (mod 4) need them.
    const key = bytesOf('AÄB');
    const text = caesarCipher(bytesOf('ABCDEFGH'), key);
    const lines = [...pasted('c', splitText(text, 2)), ...pasted('k', [key.subarray(0, 2), key.subarray(2)])];
    const pieces = parsePieces(lines.join('\n')).pieces;
    assert.deepEqual(pieces.filter((p) => p.kind === 'k').map((p) => p.text), ['A\uFFFD', '\uFFFDB']);
    const result = solve(pieces);
    assert.equal(result.plainText, 'A??DE??H');
    assert.match(result.warnings[0], /^4 letter\(s\) shown as \?/);
  });
});

describe('putting pieces together', () => {
  const piece = (raw) => parsePieces(raw).pieces[0];

  test('missing pieces are named, from the labels and the board', () => {
    const cases = [
      { have: [], taken: null, missing: ['c_0', 'k_0'], reading: false },
      { have: ['c_1: x'], taken: null, missing: ['c_0', 'k_0'], reading: false },
      { have: ['k_1: x'], taken: null, missing: ['c_0', 'c_1', 'k_0'], reading: false },
      { have: ['c_0: x', 'c_1: y'], taken: 4, missing: ['k_0', 'k_1'], reading: false },
      { have: ['c_0: x', 'c_1: y', 'k_0: A'], taken: 4, missing: ['k_1'], reading: true },
      { have: ['c_0: x', 'c_1: y', 'k_0: A'], taken: null, missing: [], reading: true },
      { have: ['c_0: x', 'c_1: y', 'c_2: z', 'k_0: A', 'k_1: B'], taken: 4, missing: [], reading: true },
    ];
    for (const { have, taken, missing, reading } of cases) {
      const result = solve(have.map(piece), taken);
      assert.deepEqual(result.missing, missing, have.join(' | '));
      assert.equal(result.complete, missing.length === 0, have.join(' | '));
      assert.equal('plainText' in result, reading, have.join(' | '));
    }
  });

  test('the same piece twice is fine; two texts under one label are a conflict', () => {
    assert.deepEqual(solve(['c_0: AB', 'c_0: AB', 'k_0: A'].map(piece)).plainText, 'AB');
    const clash = solve(['c_0: AB', 'c_0: XY', 'k_0: A'].map(piece));
    assert.deepEqual(clash.conflicts, ['c_0']);
    assert.equal(clash.complete, false);
    assert.equal('plainText' in clash, false);
  });

  test('pieces of uneven length are flagged', () => {
    const [k1, k0, c1, c0] = handOut(DEFAULT_TEXT, 'QWERTYUIOPASDFGH', 4);
    const shortened = { ...c1, text: c1.text.slice(1) };
    assert.deepEqual(solve([c0, shortened, k0, k1]).warnings,
      ['The text pieces are not of the lengths the server cuts (22, 20): a piece may have lost a space, or comes from an earlier cut.']);
    const keyGrown = { ...k1, text: `${k1.text}Z` };
    assert.match(solve([c0, c1, k0, keyGrown]).warnings[0], /^The key pieces are not of the lengths .* \(8, 9\)/);
  });
});
