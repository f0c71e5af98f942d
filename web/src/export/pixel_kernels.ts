// The compose workers' per-pixel loops, in WebAssembly with SIMD (wasm/pixels.c, built by
// config/build_wasm.mjs): the screen's 4:2:0 planes sampled bilinearly at the output's pixels,
// the face cam's converted, and the finished RGBA picture to 4:2:0 for the wire, packed there by LZ4's block compressor
// (built into the same module): a composed screen's planes shrink ten times or more, where
// moving them unpacked out of the page cost more than composing them. Each worker has its own
// module and memory; every buffer lives in that memory, laid out afresh by each call, so a
// view one call returns is good until the next call.
import { yuvTerms, type I420Planes } from './i420';
import PIXELS_WASM from './wasm/pixels.wasm?inline';
import type { PixelOrder } from './png_encoder';
import type { ScreenSampling } from './screen_sampling';

interface Exports {
  memory: WebAssembly.Memory;
  __heap_base: WebAssembly.Global;
  sample_scratch_bytes(width: number, sourceWidth: number): number;
  sample_i420(
    y: number, yStride: number, u: number, uStride: number, v: number, vStride: number,
    srcWidth: number, srcHeight: number, out: number, outWidth: number, outHeight: number,
    x0: number, dx: number, y0: number, dy: number, terms: number, scratch: number,
  ): void;
  i420_to_rgba(
    y: number, yStride: number, u: number, uStride: number, v: number, vStride: number,
    width: number, height: number, terms: number, out: number,
  ): void;
  packed_to_i420(src: number, bgra: number, width: number, height: number, out: number): void;
  LZ4_compressBound(bytes: number): number;
  /** The packed size, 0 when it does not fit in `capacity`. */
  LZ4_compress_default(src: number, dst: number, bytes: number, capacity: number): number;
}

const ALIGN = 16;
const align = (n: number) => Math.ceil(n / ALIGN) * ALIGN;

/** Bytes of a width × height 4:2:0 frame: full-size Y, quarter-size U and V. */
export function i420Bytes(width: number, height: number): number {
  return width * height + 2 * ((width >> 1) * (height >> 1));
}

export class PixelKernels {
  private readonly base: number;

  private constructor(private readonly x: Exports) {
    this.base = align(Number(x.__heap_base.value));
  }

  /** A module of its own, from the bytes built into the bundle (a data: address of base64). */
  static async load(): Promise<PixelKernels> {
    const bytes = Uint8Array.from(atob(PIXELS_WASM.slice(PIXELS_WASM.indexOf(',') + 1)), (c) => c.charCodeAt(0));
    const { instance } = await WebAssembly.instantiate(bytes);
    return new PixelKernels(instance.exports as unknown as Exports);
  }

  /**
   * The sampled box's RGBA pixels (alpha 255), rows of 4·width bytes: each the bilinear sample,
   * edge pixels repeated beyond the edges, of the frame as i420ToRgba converts it.
   */
  sampleScreen(planes: I420Planes & { data: ArrayBuffer | Uint8Array }, s: ScreenSampling): Uint8ClampedArray<ArrayBuffer> {
    const src = planes.data instanceof Uint8Array ? planes.data : new Uint8Array(planes.data);
    const terms = this.base;
    const scratch = terms + ALIGN * 2;
    const out = scratch + align(this.x.sample_scratch_bytes(s.width, planes.width));
    const input = out + align(4 * s.width * s.height);
    this.reserve(input + src.length);
    const t = yuvTerms(planes);
    new Int32Array(this.x.memory.buffer, terms, 6).set([t.ys, t.yOffset, t.rv, t.gu, t.gv, t.bu]);
    new Uint8Array(this.x.memory.buffer, input, src.length).set(src);
    const [y, u, v] = planes.layout;
    this.x.sample_i420(
      input + y.offset, y.stride, input + u.offset, u.stride, input + v.offset, v.stride,
      planes.width, planes.height, out, s.width, s.height, s.x0, s.dx, s.y0, s.dy, terms, scratch,
    );
    return new Uint8ClampedArray(this.x.memory.buffer as ArrayBuffer, out, 4 * s.width * s.height);
  }

  /** The whole frame's RGBA pixels (alpha 255), rows of 4·width bytes: i420ToRgba's bytes. */
  toRgba(planes: I420Planes & { data: ArrayBuffer | Uint8Array }): Uint8ClampedArray<ArrayBuffer> {
    const src = planes.data instanceof Uint8Array ? planes.data : new Uint8Array(planes.data);
    const terms = this.base;
    const out = terms + ALIGN * 2;
    const bytes = 4 * planes.width * planes.height;
    const input = out + align(bytes);
    this.reserve(input + src.length);
    const t = yuvTerms(planes);
    new Int32Array(this.x.memory.buffer, terms, 6).set([t.ys, t.yOffset, t.rv, t.gu, t.gv, t.bu]);
    new Uint8Array(this.x.memory.buffer, input, src.length).set(src);
    const [y, u, v] = planes.layout;
    this.x.i420_to_rgba(input + y.offset, y.stride, input + u.offset, u.stride, input + v.offset, v.stride, planes.width, planes.height, terms, out);
    return new Uint8ClampedArray(this.x.memory.buffer as ArrayBuffer, out, bytes);
  }

  /** Where the width × height packed picture that toI420 converts goes. */
  packedInput(width: number, height: number): Uint8Array<ArrayBuffer> {
    this.reserve(this.i420At(width, height) + i420Bytes(width, height));
    return new Uint8Array(this.x.memory.buffer as ArrayBuffer, this.base, 4 * width * height);
  }

  /**
   * The packed picture in packedInput as 4:2:0 (Y, U, V), BT.601 limited range with the native
   * converter's integer weights; a chroma sample is its 2 × 2 block's mean, and an odd last row
   * or column keeps only its luma, as there.
   */
  toI420(order: PixelOrder, width: number, height: number): Uint8Array<ArrayBuffer> {
    const out = this.i420At(width, height);
    this.reserve(out + i420Bytes(width, height));
    this.x.packed_to_i420(this.base, order === 'bgra' ? 1 : 0, width, height, out);
    return new Uint8Array(this.x.memory.buffer as ArrayBuffer, out, i420Bytes(width, height));
  }

  /** The most bytes packedI420 can return for a width × height picture. */
  packedBound(width: number, height: number): number {
    return this.x.LZ4_compressBound(i420Bytes(width, height));
  }

  /** toI420's planes as one LZ4 block (the block format, no frame around it). */
  packedI420(order: PixelOrder, width: number, height: number): Uint8Array<ArrayBuffer> {
    const planes = this.i420At(width, height);
    const planeBytes = i420Bytes(width, height);
    const out = align(planes + planeBytes);
    const capacity = this.packedBound(width, height);
    // Grown before any view is taken: growing the memory detaches the views on it.
    this.reserve(out + capacity);
    this.toI420(order, width, height);
    const bytes = this.x.LZ4_compress_default(planes, out, planeBytes, capacity);
    if (bytes <= 0) throw new Error('导出帧无法压缩');
    return new Uint8Array(this.x.memory.buffer as ArrayBuffer, out, bytes);
  }

  private i420At(width: number, height: number): number {
    return this.base + align(4 * width * height);
  }

  private reserve(end: number): void {
    const have = this.x.memory.buffer.byteLength;
    if (end > have) this.x.memory.grow(Math.ceil((end - have) / 65536));
  }
}
