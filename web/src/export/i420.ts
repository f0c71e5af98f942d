// Planar YUV 4:2:0 (as VideoFrame.copyTo lays it out) to RGBA for putImageData. Without a GPU,
// the engine's own conversion costs more than this loop: in the web view, with a 1080p screen
// and a 640x480 camera, I420 VideoFrames built from the planes took ~75 ms to draw (~50 ms more
// than drawing converted canvases) and ~26 ms through createImageBitmap, where this loop and
// putImageData take ~15 ms; and the loop runs in parallel workers.
import type { PixelRegion } from './visible_source';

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

function coefficients(matrix: string | null | undefined): { rv: number; gu: number; gv: number; bu: number } {
  if (matrix === 'smpte170m' || matrix === 'bt470bg') return { rv: 1.402, gu: 0.344136, gv: 0.714136, bu: 1.772 };
  return { rv: 1.5748, gu: 0.187324, gv: 0.468124, bu: 1.8556 };
}

/**
 * Writes width × height RGBA pixels (alpha 255) into `out`, which must hold 4·width·height bytes;
 * with a region (x and y even), only its pixels, leaving the others as they were.
 */
export function i420ToRgba(data: Uint8Array, planes: I420Planes, out: Uint8ClampedArray, region?: PixelRegion): void {
  const { width: w, layout } = planes;
  const x0 = region ? region.x : 0;
  const y0 = region ? region.y : 0;
  const xEnd = region ? Math.min(w, x0 + region.width) : w;
  const yEnd = region ? Math.min(planes.height, y0 + region.height) : planes.height;
  const [yp, up, vp] = layout;
  const c = coefficients(planes.matrix);
  const full = planes.fullRange === true;
  // Fixed point at 2^10, with limited range folded into the scale.
  const ys = full ? 1 : 255 / 219;
  const cs = full ? 1 : 255 / 224;
  const yOff = full ? 0 : 16;
  const Y = Math.round(ys * 1024);
  const RV = Math.round(c.rv * cs * 1024);
  const GU = Math.round(c.gu * cs * 1024);
  const GV = Math.round(c.gv * cs * 1024);
  const BU = Math.round(c.bu * cs * 1024);
  const out32 = new Uint32Array(out.buffer, out.byteOffset, w * planes.height);
  // Two rows at a time, two pixels each: one chroma sample's terms serve its 2 × 2 block.
  for (let y = y0; y < yEnd; y += 2) {
    const second = y + 1 < yEnd;
    const yRow = yp.offset + y * yp.stride;
    const yRow2 = second ? yRow + yp.stride : yRow;
    const uRow = up.offset + (y >> 1) * up.stride;
    const vRow = vp.offset + (y >> 1) * vp.stride;
    let o = y * w + x0;
    let o2 = second ? o + w : o;
    for (let x = x0; x < xEnd; x += 2) {
      const cx = x >> 1;
      const u = data[uRow + cx] - 128;
      const v = data[vRow + cx] - 128;
      const rc = RV * v;
      const gc = GU * u + GV * v;
      const bc = BU * u;
      out32[o++] = rgbaOf((data[yRow + x] - yOff) * Y + 512, rc, gc, bc);
      out32[o2++] = rgbaOf((data[yRow2 + x] - yOff) * Y + 512, rc, gc, bc);
      if (x + 1 < xEnd) {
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
