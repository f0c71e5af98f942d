import { beforeAll, describe, expect, it } from 'vitest';
import { i420ToRgba, type I420Planes } from '../../src/export/i420';
import { i420Bytes, PixelKernels } from '../../src/export/pixel_kernels';
import type { ScreenSampling } from '../../src/export/screen_sampling';
import PIXELS_WASM from '../../src/export/wasm/pixels.wasm?inline';

let kernels: PixelKernels;
beforeAll(async () => {
  kernels = await PixelKernels.load();
});

/** The module's conversion of a packed width × height picture, copied out. */
function packedToI420(px: Uint8Array, order: 'rgba' | 'bgra', width: number, height: number): Uint8Array {
  kernels.packedInput(width, height).set(px);
  return kernels.toI420(order, width, height).slice();
}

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

describe('toI420', () => {
  // BT.601 limited range with the native converter's integer weights.
  it.each([
    ['black', [0, 0, 0], [16, 128, 128]],
    ['white', [255, 255, 255], [235, 128, 128]],
    ['red', [255, 0, 0], [82, 90, 240]],
    ['green', [0, 255, 0], [144, 54, 34]],
    ['blue', [0, 0, 255], [41, 240, 110]],
  ] as const)('%s in both byte orders', (_name, rgb, yuv) => {
    for (const order of ['rgba', 'bgra'] as const) {
      const out = packedToI420(packed(4, 2, () => [...rgb], order), order, 4, 2);
      expect([out[0], out[7], out[8], out[9], out[10], out[11]], order).toEqual([yuv[0], yuv[0], yuv[1], yuv[1], yuv[2], yuv[2]]);
    }
  });

  it('lays out Y, U and V, a chroma sample the mean of its block', () => {
    // Left block black and white rows, right block red: U and V of the left are grey's.
    const colour = (x: number, y: number): [number, number, number] => (x >= 2 ? [255, 0, 0] : y === 0 ? [0, 0, 0] : [255, 255, 255]);
    const out = packedToI420(packed(4, 2, colour, 'rgba'), 'rgba', 4, 2);
    expect(Array.from(out.subarray(0, 8))).toEqual([16, 16, 82, 82, 235, 235, 82, 82]);
    expect(Array.from(out.subarray(8))).toEqual([128, 90, 128, 240]);
  });

  it('keeps only the luma of an odd last row and column', () => {
    expect(i420Bytes(5, 3)).toBe(15 + 2 * 2);
    const out = packedToI420(packed(5, 3, () => [255, 255, 255], 'rgba'), 'rgba', 5, 3);
    expect(Array.from(out.subarray(0, 15))).toEqual(new Array(15).fill(235));
    expect(Array.from(out.subarray(15))).toEqual([128, 128, 128, 128]);
  });

  it('gives every pixel of an odd-sized frame its own luma and every block its own chroma', () => {
    // Wide enough for the module's sixteen-pixel luma and four-block chroma, and their tails:
    // each checked against the conversion of that pixel or block alone.
    const w = 37;
    const h = 5;
    const px = new Uint8Array(4 * w * h);
    let seed = 11;
    for (let k = 0; k < px.length; k++) px[k] = (seed = (seed * 75 + 74) % 65537) & 0xff;
    for (const order of ['rgba', 'bgra'] as const) {
      const out = packedToI420(px, order, w, h);
      const cw = w >> 1;
      for (let y = 0; y < h; y++)
        for (let x = 0; x < w; x++) {
          const one = packedToI420(px.slice(4 * (y * w + x), 4 * (y * w + x) + 4), order, 1, 1);
          expect(out[y * w + x], `luma ${x},${y} ${order}`).toBe(one[0]);
        }
      for (let cy = 0; cy < h >> 1; cy++)
        for (let cx = 0; cx < cw; cx++) {
          const block = new Uint8Array(16);
          for (let r = 0; r < 2; r++) block.set(px.subarray(4 * ((2 * cy + r) * w + 2 * cx), 4 * ((2 * cy + r) * w + 2 * cx + 2)), 8 * r);
          const four = packedToI420(block, order, 2, 2);
          const o = cy * cw + cx;
          expect([out[w * h + o], out[w * h + cw * (h >> 1) + o]], `chroma ${cx},${cy} ${order}`).toEqual([four[4], four[5]]);
        }
    }
  });
});

/** LZ4's own decoder, from a module instance of its own, unpacking `packed` into `bytes`. */
async function unpacked(packed: Uint8Array, bytes: number): Promise<{ got: number; planes: Uint8Array }> {
  const wasm = Uint8Array.from(atob(PIXELS_WASM.slice(PIXELS_WASM.indexOf(',') + 1)), (c) => c.charCodeAt(0));
  const { instance } = await WebAssembly.instantiate(wasm);
  const x = instance.exports as unknown as {
    memory: WebAssembly.Memory;
    __heap_base: WebAssembly.Global;
    LZ4_decompress_safe(src: number, dst: number, srcBytes: number, capacity: number): number;
  };
  const src = Math.ceil(Number(x.__heap_base.value) / 16) * 16;
  const dst = src + packed.length;
  x.memory.grow(Math.ceil((dst + bytes - x.memory.buffer.byteLength) / 65536) + 1);
  new Uint8Array(x.memory.buffer, src, packed.length).set(packed);
  const got = x.LZ4_decompress_safe(src, dst, packed.length, bytes);
  return { got, planes: new Uint8Array(x.memory.buffer, dst, bytes).slice() };
}

describe('packedI420', () => {
  it.each([
    // A screen's flat areas shrink many times; noise stays within the bound LZ4 promises.
    ['flat with an edge', 640, 360, (k: number) => ((k % 2560) < 1280 ? 40 : 200), 20],
    ['noise, odd-sized', 37, 5, (k: number) => (k * 7919 + (k >> 3) * 104729) & 0xff, 0],
  ] as const)('%s: one LZ4 block of exactly toI420\'s planes', async (_name, w, h, byteAt, minRatio) => {
    const px = new Uint8Array(4 * w * h).map((_, k) => byteAt(k));
    kernels.packedInput(w, h).set(px);
    const planes = kernels.toI420('rgba', w, h).slice();
    kernels.packedInput(w, h).set(px);
    const packed = kernels.packedI420('rgba', w, h).slice();
    expect(packed.length).toBeLessThanOrEqual(kernels.packedBound(w, h));
    if (minRatio) expect(planes.length / packed.length).toBeGreaterThan(minRatio);
    const back = await unpacked(packed, i420Bytes(w, h));
    expect(back.got).toBe(planes.length);
    expect(back.planes).toEqual(planes);
  });
});

/** Noise in every plane of a w × h frame, rows padded beyond the width as a decoder lays them out. */
function noisyPlanes(w: number, h: number, seed: number): I420Planes & { data: Uint8Array } {
  const yStride = w + 13;
  const cStride = ((w + 1) >> 1) + 5;
  const cRows = (h + 1) >> 1;
  const data = new Uint8Array(yStride * h + 2 * cStride * cRows);
  for (let k = 0; k < data.length; k++) data[k] = 16 + ((seed = (seed * 75 + 74) % 65537) % 220);
  const u = yStride * h;
  return { data, width: w, height: h, layout: [{ offset: 0, stride: yStride }, { offset: u, stride: cStride }, { offset: u + cStride * cRows, stride: cStride }] };
}

/**
 * What a canvas draws: the frame converted to RGBA, then each output pixel a bilinear sample of
 * it (edge pixels repeated beyond the edges).
 */
function drawnAsCanvas(p: I420Planes & { data: Uint8Array }, s: ScreenSampling): number[] {
  const rgba = new Uint8ClampedArray(4 * p.width * p.height);
  i420ToRgba(p.data, p, rgba);
  const at = (x: number, y: number, c: number) => rgba[4 * (Math.min(p.height - 1, Math.max(0, y)) * p.width + Math.min(p.width - 1, Math.max(0, x))) + c];
  const out: number[] = [];
  for (let j = 0; j < s.height; j++)
    for (let i = 0; i < s.width; i++) {
      const fx = Math.min(p.width - 1, Math.max(0, s.x0 + i * s.dx));
      const fy = Math.min(p.height - 1, Math.max(0, s.y0 + j * s.dy));
      const x = Math.floor(fx);
      const y = Math.floor(fy);
      const wx = fx - x;
      const wy = fy - y;
      for (let c = 0; c < 4; c++) {
        const top = at(x, y, c) * (1 - wx) + at(x + 1, y, c) * wx;
        const bottom = at(x, y + 1, c) * (1 - wx) + at(x + 1, y + 1, c) * wx;
        out.push(top * (1 - wy) + bottom * wy);
      }
    }
  return out;
}

describe('sampleScreen', () => {
  // Output box sizes that are not multiples of four take the module's scalar tail; a first
  // source column that is odd, and spans of under four columns, its one-by-one conversion.
  it.each<[string, number, number, ScreenSampling, I420Planes['matrix'], boolean]>([
    ['one to one', 21, 9, { x: 0, y: 0, width: 21, height: 9, x0: 0, dx: 1, y0: 0, dy: 1 }, 'bt709', false],
    ['half a pixel over, BT.601', 21, 9, { x: 0, y: 0, width: 20, height: 8, x0: 0.5, dx: 1, y0: 0.5, dy: 1 }, 'smpte170m', false],
    ['zoomed in 1.8 times at a fractional offset', 40, 30, { x: 3, y: 1, width: 61, height: 47, x0: 4.3, dx: 1 / 1.8, y0: 2.71, dy: 1 / 1.8 }, 'bt709', false],
    ['scaled down to 0.88 with a margin', 50, 29, { x: 6, y: 4, width: 43, height: 25, x0: -0.27, dx: 1 / 0.88, y0: -0.27, dy: 1 / 0.88 }, 'bt709', true],
    ['beyond every edge, repeating the edge pixels', 10, 6, { x: 0, y: 0, width: 19, height: 13, x0: -3.5, dx: 0.8, y0: -2.25, dy: 0.75 }, 'bt709', false],
    ['from an odd column', 30, 9, { x: 0, y: 0, width: 22, height: 7, x0: 3.2, dx: 1, y0: 0.4, dy: 1 }, 'smpte170m', false],
    ['a few columns from an odd one', 21, 9, { x: 0, y: 0, width: 9, height: 5, x0: 5.6, dx: 0.25, y0: 1.5, dy: 0.5 }, 'bt709', true],
  ])('%s samples what the canvas draws from the converted frame', (_name, w, h, s, matrix, fullRange) => {
    const planes = { ...noisyPlanes(w, h, w * 31 + h), matrix, fullRange };
    const got = kernels.sampleScreen(planes, s);
    const want = drawnAsCanvas(planes, s);
    expect(got.length).toBe(want.length);
    let worst = 0;
    for (let k = 0; k < want.length; k++) worst = Math.max(worst, Math.abs(got[k] - want[k]));
    // Rounded once at the end; the oracle is not rounded.
    expect(worst).toBeLessThanOrEqual(0.5 + 1e-3);
  });

  it('reads the planes from their own offsets after a larger frame was sampled', () => {
    const big = noisyPlanes(64, 40, 5);
    kernels.sampleScreen(big, { x: 0, y: 0, width: 64, height: 40, x0: 0, dx: 1, y0: 0, dy: 1 });
    const small = noisyPlanes(6, 4, 9);
    const s = { x: 0, y: 0, width: 6, height: 4, x0: 0, dx: 1, y0: 0, dy: 1 };
    const got = Array.from(kernels.sampleScreen(small, s));
    const want = drawnAsCanvas(small, s);
    got.forEach((v, k) => expect(Math.abs(v - want[k]), `byte ${k}`).toBeLessThanOrEqual(0.5 + 1e-3));
  });
});

describe('toRgba', () => {
  // Widths that take the module's eight- and four-pixel steps and its one-by-one tail, odd
  // heights (the last row's chroma shared with none), padded rows, and samples from 0 to 255 so
  // that every channel clamps at both ends.
  it.each<[string, number, number, I420Planes['matrix'], boolean, boolean]>([
    ['a face cam', 64, 48, 'bt709', false, false],
    ['odd-sized, BT.601', 37, 21, 'smpte170m', false, false],
    ['odd-sized, every sample value', 29, 7, 'bt709', false, true],
    ['full range, every sample value', 19, 5, 'bt470bg', true, true],
    ['one pixel', 1, 1, 'bt709', false, true],
  ])('%s: the bytes i420ToRgba gives', (_name, w, h, matrix, fullRange, extremes) => {
    const planes = { ...noisyPlanes(w, h, w * 7 + h), matrix, fullRange };
    if (extremes) planes.data.forEach((_, k) => (planes.data[k] = (k * 97 + (k >> 2) * 31) & 0xff));
    const want = new Uint8ClampedArray(4 * w * h);
    i420ToRgba(planes.data, planes, want);
    expect(Array.from(kernels.toRgba(planes))).toEqual(Array.from(want));
  });
});
