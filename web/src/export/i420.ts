// Planar YUV 4:2:0 (as VideoFrame.copyTo lays it out) to RGBA, the conversion the pixel module
// (pixel_kernels.ts) gives byte for byte: the face cam's there (this loop took ~1.5 ms of a
// 640x480 frame, a share of each compose worker's), the screen's where it samples it. Without a
// GPU, the engine's own conversion costs more: in the web view, with a 1080p screen and a
// 640x480 camera, I420 VideoFrames built from the planes took ~75 ms to draw (~50 ms more than
// drawing converted canvases) and ~26 ms through createImageBitmap, where this loop and
// putImageData took ~15 ms.
export interface I420Planes {
  /** Display size; the planes may be padded beyond it. */
  width: number;
  height: number;
  /** Offset and stride of Y, U and V in `data`, as copyTo reported them. */
  layout: readonly { offset: number; stride: number }[];
  /** 'bt709' (the default) or a BT.601 matrix ('smpte170m', 'bt470bg'). */
  matrix?: string | null;
  /** True for full-range samples; limited (16–235) otherwise. */
  fullRange?: boolean | null;
}

/**
 * The conversion's terms in fixed point at 2^10: R = ((Y − yOffset)·ys + 512 + rv·(V − 128)) >> 10,
 * G = (… − gu·(U − 128) − gv·(V − 128)) >> 10, B = (… + bu·(U − 128)) >> 10, each clamped to 0..255;
 * limited range is folded into the scales. The screen's sampling module converts with the same.
 */
export function yuvTerms(planes: Pick<I420Planes, 'matrix' | 'fullRange'>) {
  const bt601 = planes.matrix === 'smpte170m' || planes.matrix === 'bt470bg';
  const c = bt601 ? { rv: 1.402, gu: 0.344136, gv: 0.714136, bu: 1.772 } : { rv: 1.5748, gu: 0.187324, gv: 0.468124, bu: 1.8556 };
  const full = planes.fullRange === true;
  const cs = full ? 1 : 255 / 224;
  const fixed = (x: number) => Math.round(x * 1024);
  return { ys: fixed(full ? 1 : 255 / 219), yOffset: full ? 0 : 16, rv: fixed(c.rv * cs), gu: fixed(c.gu * cs), gv: fixed(c.gv * cs), bu: fixed(c.bu * cs) };
}

/** Writes width × height RGBA pixels (alpha 255) into `out`, which must hold 4·width·height bytes. */
export function i420ToRgba(data: Uint8Array, planes: I420Planes, out: Uint8ClampedArray): void {
  const { width: w, height: h, layout } = planes;
  const [yp, up, vp] = layout;
  const { ys: Y, yOffset: yOff, rv: RV, gu: GU, gv: GV, bu: BU } = yuvTerms(planes);
  const out32 = new Uint32Array(out.buffer, out.byteOffset, w * h);
  // Two rows at a time, two pixels each: one chroma sample's terms serve its 2 × 2 block.
  for (let y = 0; y < h; y += 2) {
    const second = y + 1 < h;
    const yRow = yp.offset + y * yp.stride;
    const yRow2 = second ? yRow + yp.stride : yRow;
    const uRow = up.offset + (y >> 1) * up.stride;
    const vRow = vp.offset + (y >> 1) * vp.stride;
    let o = y * w;
    let o2 = second ? o + w : o;
    for (let x = 0; x < w; x += 2) {
      const cx = x >> 1;
      const u = data[uRow + cx] - 128;
      const v = data[vRow + cx] - 128;
      const rc = RV * v;
      const gc = GU * u + GV * v;
      const bc = BU * u;
      out32[o++] = rgbaOf((data[yRow + x] - yOff) * Y + 512, rc, gc, bc);
      out32[o2++] = rgbaOf((data[yRow2 + x] - yOff) * Y + 512, rc, gc, bc);
      if (x + 1 < w) {
        out32[o++] = rgbaOf((data[yRow + x + 1] - yOff) * Y + 512, rc, gc, bc);
        out32[o2++] = rgbaOf((data[yRow2 + x + 1] - yOff) * Y + 512, rc, gc, bc);
      }
    }
  }
}

/** Little-endian RGBA in one word, alpha 255, from a luma term and its chroma terms (2^10). */
function rgbaOf(l: number, rc: number, gc: number, bc: number): number {
  let r = (l + rc) >> 10;
  let g = (l - gc) >> 10;
  let b = (l + bc) >> 10;
  r = r < 0 ? 0 : r > 255 ? 255 : r;
  g = g < 0 ? 0 : g > 255 ? 255 : g;
  b = b < 0 ? 0 : b > 255 ? 255 : b;
  return (0xff000000 | (b << 16) | (g << 8) | r) >>> 0;
}
