import { describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { parsePieces } from '../../web/pieces.js';

describe('reading pasted pieces', () => {
  test('labels, order and whitespace', () => {
    const cases = [
      { input: 'k_1: IJ\nc_0: AB C\nk_0: EF\nc_1: D ', want: [['k_1', 'IJ'], ['c_0', 'AB C'], ['k_0', 'EF'], ['c_1', 'D ']] },
      { input: 'c_0:  leading space', want: [['c_0', ' leading space']] },
      { input: 'c_2: \r\n\r\n  k_0: KEY\n\n', want: [['c_2', ''], ['k_0', 'KEY']] },
      { input: 'c_2:', want: [['c_2', '']] },
      { input: 'c_0: two\nlines\nk_0: x', want: [['c_0', 'two\nlines'], ['k_0', 'x']] },
      { input: 'c_0: a c_1: b', want: [['c_0', 'a c_1: b']] },
      { input: 'c_01: x\nC_0: y\nk-0: z', want: [] },
      { input: '', want: [] },
    ];
    for (const { input, want } of cases) {
      const got = parsePieces(input).pieces.map((p) => [p.label, p.text]);
      assert.deepEqual(got, want, JSON.stringify(input));
    }
  });

  test('text before the first label is handed back', () => {
    assert.deepEqual(parsePieces('from Ann:\nc_0: X').ignored, 'from Ann:');
    assert.deepEqual(parsePieces('c_0: X').ignored, '');
  });
});
