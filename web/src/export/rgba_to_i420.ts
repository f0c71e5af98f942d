// Packed RGBA or BGRA to planar 4:2:0, BT.601 limited range, with the integer weights of the
// native side's converter, so a frame converted here and one converted there look alike. Done
// in the compose worker because a 4:2:0 frame is 2.7 times smaller than RGBA on the loopback
// connection, whose per-byte cost was the raw frame path's wall.
import type { PixelOrder } from './png_encoder';

/** Bytes of a width × height 4:2:0 frame: full-size Y, quarter-size U and V. */
export function i420Bytes(width: number, height: number): number {
  return width * height + 2 * ((width >> 1) * (height >> 1));
}

/**
 * Converts width × height pixels (rows of 4·width bytes, starting at a multiple of 4 in its
 * buffer) into `out` at `at`: Y, then U, then V. Each chroma sample is the mean of its 2 × 2
 * block; an odd last row or column keeps only its luma, as the native side does. One pass over
 * two rows at a time, so each pixel is read once: a 1080p frame is a compose worker's largest
 * step after drawing.
 */
export function packedToI420(px: Uint8Array | Uint8ClampedArray, order: PixelOrder, width: number, height: number, out: Uint8Array, at = 0): void {
  const w = width;
  const cw = w >> 1;
  const ch = height >> 1;
  const src = new Uint32Array(px.buffer, px.byteOffset, w * height);
  // Little-endian words: RGBA bytes read as 0xAABBGGRR, BGRA as 0xAARRGGBB.
  const rs = order === 'rgba' ? 0 : 16;
  const bs = order === 'rgba' ? 16 : 0;
  const uOut = at + w * height;
  const vOut = uOut + cw * ch;
  for (let cy = 0; cy < ch; cy++) {
    let top = 2 * cy * w;
    let bottom = top + w;
    let yTop = at + top;
    let yBottom = at + bottom;
    let o = cy * cw;
    for (let cx = 0; cx < cw; cx++, o++) {
      const a = src[top++];
      const b2 = src[top++];
      const c = src[bottom++];
      const d = src[bottom++];
      const ra = (a >>> rs) & 0xff, ga = (a >>> 8) & 0xff, ba = (a >>> bs) & 0xff;
      const rb = (b2 >>> rs) & 0xff, gb = (b2 >>> 8) & 0xff, bb = (b2 >>> bs) & 0xff;
      const rc = (c >>> rs) & 0xff, gc = (c >>> 8) & 0xff, bc = (c >>> bs) & 0xff;
      const rd = (d >>> rs) & 0xff, gd = (d >>> 8) & 0xff, bd = (d >>> bs) & 0xff;
      out[yTop++] = (66 * ra + 129 * ga + 25 * ba + 0x1080) >> 8;
      out[yTop++] = (66 * rb + 129 * gb + 25 * bb + 0x1080) >> 8;
      out[yBottom++] = (66 * rc + 129 * gc + 25 * bc + 0x1080) >> 8;
      out[yBottom++] = (66 * rd + 129 * gd + 25 * bd + 0x1080) >> 8;
      const r = (ra + rb + rc + rd + 2) >> 2;
      const g = (ga + gb + gc + gd + 2) >> 2;
      const b = (ba + bb + bc + bd + 2) >> 2;
      out[uOut + o] = (112 * b - 74 * g - 38 * r + 0x8080) >> 8;
      out[vOut + o] = (112 * r - 94 * g - 18 * b + 0x8080) >> 8;
    }
    // An odd last column: luma only.
    if (w & 1) {
      out[yTop] = lumaOf(src[top], rs, bs);
      out[yBottom] = lumaOf(src[bottom], rs, bs);
    }
  }
  // An odd last row: luma only.
  if (height & 1) {
    const row = (height - 1) * w;
    for (let x = 0; x < w; x++) out[at + row + x] = lumaOf(src[row + x], rs, bs);
  }
}

function lumaOf(p: number, rs: number, bs: number): number {
  return (66 * ((p >>> rs) & 0xff) + 129 * ((p >>> 8) & 0xff) + 25 * ((p >>> bs) & 0xff) + 0x1080) >> 8;
}
