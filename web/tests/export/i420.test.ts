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
