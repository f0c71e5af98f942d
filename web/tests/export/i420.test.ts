import { describe, expect, it } from 'vitest';
import { i420ToRgba } from '../../src/export/i420';
import { composeWorkerCount } from '../../src/export/compose_pool';

/** A 4 x 2 frame, padded rows as a decoder lays them out: left half one colour, right half another. */
function planes(left: [number, number, number], right: [number, number, number]) {
  const yStride = 8;
  const cStride = 4;
  const data = new Uint8Array(yStride * 2 + cStride * 2);
  for (let y = 0; y < 2; y++) for (let x = 0; x < 4; x++) data[y * yStride + x] = x < 2 ? left[0] : right[0];
  const u = yStride * 2;
  const v = u + cStride;
  data[u] = left[1];
  data[u + 1] = right[1];
  data[v] = left[2];
  data[v + 1] = right[2];
  return { data, layout: [{ offset: 0, stride: yStride }, { offset: u, stride: cStride }, { offset: v, stride: cStride }] };
}

describe('i420ToRgba', () => {
  it.each([
    ['bt709 limited black and white', 'bt709', false, [16, 128, 128], [235, 128, 128], [0, 0, 0], [255, 255, 255]],
    ['bt709 limited red and blue', 'bt709', false, [63, 102, 240], [32, 240, 118], [255, 0, 0], [0, 0, 255]],
    ['bt601 limited green', 'smpte170m', false, [145, 54, 34], [16, 128, 128], [0, 255, 0], [0, 0, 0]],
    ['full range grey', 'bt709', true, [128, 128, 128], [255, 128, 128], [128, 128, 128], [255, 255, 255]],
  ] as const)('%s', (_name, matrix, fullRange, left, right, leftRgb, rightRgb) => {
    const { data, layout } = planes([...left], [...right]);
    const out = new Uint8ClampedArray(4 * 4 * 2);
    i420ToRgba(data, { width: 4, height: 2, layout, matrix, fullRange }, out);
    for (const [x, want] of [[0, leftRgb], [3, rightRgb]] as const) {
      for (const y of [0, 1]) {
        const p = (y * 4 + x) * 4;
        const got = [out[p], out[p + 1], out[p + 2], out[p + 3]];
        got.slice(0, 3).forEach((c, k) => expect(Math.abs(c - want[k]), `pixel ${x},${y} channel ${k}: ${got}`).toBeLessThanOrEqual(3));
        expect(got[3]).toBe(255);
      }
    }
  });

  it('converts every pixel of an odd-sized, padded frame with its own block\'s chroma', () => {
    const w = 5;
    const h = 3;
    const yStride = 8;
    const cStride = 4;
    const data = new Uint8Array(yStride * h + 2 * cStride * 2);
    let seed = 7;
    for (let k = 0; k < data.length; k++) data[k] = 16 + ((seed = (seed * 75 + 74) % 65537) % 220);
    const layout = [{ offset: 0, stride: yStride }, { offset: yStride * h, stride: cStride }, { offset: yStride * h + 2 * cStride, stride: cStride }];
    const out = new Uint8ClampedArray(4 * w * h);
    i420ToRgba(data, { width: w, height: h, layout }, out);
    for (let y = 0; y < h; y++)
      for (let x = 0; x < w; x++) {
        // The same samples as a one-pixel frame.
        const one = Uint8Array.of(data[y * yStride + x], data[layout[1].offset + (y >> 1) * cStride + (x >> 1)], data[layout[2].offset + (y >> 1) * cStride + (x >> 1)]);
        const want = new Uint8ClampedArray(4);
        i420ToRgba(one, { width: 1, height: 1, layout: [{ offset: 0, stride: 1 }, { offset: 1, stride: 1 }, { offset: 2, stride: 1 }] }, want);
        const p = 4 * (y * w + x);
        expect(Array.from(out.subarray(p, p + 4)), `pixel ${x},${y}`).toEqual(Array.from(want));
      }
  });
});

describe('composeWorkerCount', () => {
  it.each([
    [8, 6],
    [16, 6],
    [4, 2],
    [2, 1],
    [1, 1],
    [undefined, 2],
  ])('%s cores give %s workers', (cores, workers) => {
    expect(composeWorkerCount(cores)).toBe(workers);
  });
});
