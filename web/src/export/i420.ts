// Planar YUV 4:2:0 (as VideoFrame.copyTo lays it out) to RGBA for putImageData. Without a GPU,
// drawing a VideoFrame costs far more than this loop, and the loop runs in parallel workers.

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

/** Writes width × height RGBA pixels (alpha 255) into `out`, which must hold 4·width·height bytes. */
export function i420ToRgba(data: Uint8Array, planes: I420Planes, out: Uint8ClampedArray): void {
  const { width: w, height: h, layout } = planes;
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
  const out32 = new Uint32Array(out.buffer, out.byteOffset, w * h);
  for (let y = 0; y < h; y++) {
    const yRow = yp.offset + y * yp.stride;
    const uRow = up.offset + (y >> 1) * up.stride;
    const vRow = vp.offset + (y >> 1) * vp.stride;
    let o = y * w;
    for (let x = 0; x < w; x++) {
      const l = (data[yRow + x] - yOff) * Y + 512;
      const u = data[uRow + (x >> 1)] - 128;
      const v = data[vRow + (x >> 1)] - 128;
      let r = (l + RV * v) >> 10;
      let g = (l - GU * u - GV * v) >> 10;
      let b = (l + BU * u) >> 10;
      r = r < 0 ? 0 : r > 255 ? 255 : r;
      g = g < 0 ? 0 : g > 255 ? 255 : g;
      b = b < 0 ? 0 : b > 255 ? 255 : b;
      // Little-endian RGBA in one store.
      out32[o++] = 0xff000000 | (b << 16) | (g << 8) | r;
    }
  }
}
