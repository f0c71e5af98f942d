import { describe, expect, it } from 'vitest';
import { i420Bytes, packedToI420 } from '../../src/export/rgba_to_i420';

/** A width × height frame of one colour per 2 × 2 block, in `order`'s byte order. */
function packed(width: number, height: number, colourAt: (x: number, y: number) => [number, number, number], order: 'rgba' | 'bgra') {
  const px = new Uint8Array(4 * width * height);
  for (let y = 0; y < height; y++)
    for (let x = 0; x < width; x++) {
      const [r, g, b] = colourAt(x, y);
      px.set(order === 'rgba' ? [r, g, b, 255] : [b, g, r, 255], 4 * (y * width + x));
    }
  return px;
}

describe('packedToI420', () => {
  // BT.601 limited range with the native converter's integer weights.
  it.each([
    ['black', [0, 0, 0], [16, 128, 128]],
    ['white', [255, 255, 255], [235, 128, 128]],
    ['red', [255, 0, 0], [82, 90, 240]],
    ['green', [0, 255, 0], [144, 54, 34]],
    ['blue', [0, 0, 255], [41, 240, 110]],
  ] as const)('%s in both byte orders', (_name, rgb, yuv) => {
    for (const order of ['rgba', 'bgra'] as const) {
      const out = new Uint8Array(i420Bytes(4, 2));
      packedToI420(packed(4, 2, () => [...rgb], order), order, 4, 2, out);
      expect([out[0], out[7], out[8], out[9], out[10], out[11]], order).toEqual([yuv[0], yuv[0], yuv[1], yuv[1], yuv[2], yuv[2]]);
    }
  });

  it('places the planes after the offset, a chroma sample the mean of its block', () => {
    // Left block black and white rows, right block red: U and V of the left are grey's.
    const colour = (x: number, y: number): [number, number, number] => (x >= 2 ? [255, 0, 0] : y === 0 ? [0, 0, 0] : [255, 255, 255]);
    const out = new Uint8Array(16 + i420Bytes(4, 2)).fill(7);
    packedToI420(packed(4, 2, colour, 'rgba'), 'rgba', 4, 2, out, 16);
    expect(Array.from(out.subarray(0, 16))).toEqual(new Array(16).fill(7));
    expect(Array.from(out.subarray(16, 24))).toEqual([16, 16, 82, 82, 235, 235, 82, 82]);
    expect(Array.from(out.subarray(24))).toEqual([128, 90, 128, 240]);
  });

  it('keeps only the luma of an odd last row and column', () => {
    expect(i420Bytes(5, 3)).toBe(15 + 2 * 2);
    const out = new Uint8Array(i420Bytes(5, 3));
    packedToI420(packed(5, 3, () => [255, 255, 255], 'rgba'), 'rgba', 5, 3, out);
    expect(Array.from(out.subarray(0, 15))).toEqual(new Array(15).fill(235));
    expect(Array.from(out.subarray(15))).toEqual([128, 128, 128, 128]);
  });

  it('gives every pixel of an odd-sized frame its own luma and every block its own chroma', () => {
    const w = 7;
    const h = 5;
    const px = new Uint8Array(4 * w * h);
    let seed = 11;
    for (let k = 0; k < px.length; k++) px[k] = (seed = (seed * 75 + 74) % 65537) & 0xff;
    for (const order of ['rgba', 'bgra'] as const) {
      const out = new Uint8Array(i420Bytes(w, h));
      packedToI420(px, order, w, h, out);
      const cw = w >> 1;
      for (let y = 0; y < h; y++)
        for (let x = 0; x < w; x++) {
          const one = new Uint8Array(1);
          packedToI420(px.slice(4 * (y * w + x), 4 * (y * w + x) + 4), order, 1, 1, one);
          expect(out[y * w + x], `luma ${x},${y} ${order}`).toBe(one[0]);
        }
      for (let cy = 0; cy < h >> 1; cy++)
        for (let cx = 0; cx < cw; cx++) {
          const block = new Uint8Array(16);
          for (let r = 0; r < 2; r++) block.set(px.subarray(4 * ((2 * cy + r) * w + 2 * cx), 4 * ((2 * cy + r) * w + 2 * cx + 2)), 8 * r);
          const four = new Uint8Array(i420Bytes(2, 2));
          packedToI420(block, order, 2, 2, four);
          const o = cy * cw + cx;
          expect([out[w * h + o], out[w * h + cw * (h >> 1) + o]], `chroma ${cx},${cy} ${order}`).toEqual([four[4], four[5]]);
        }
    }
  });
});
