// Opaque RGB PNG (colour type 2, 8 bits) from canvas pixels: each row filtered on its own,
// the rows deflated by the platform's zlib (CompressionStream 'deflate' yields a zlib stream,
// what IDAT holds). Smaller than the canvas's own PNG (which keeps alpha, uses one filter and
// a fast zlib level), and the bytes never become a Blob the browser process has to hold.

/** Byte order of the 32-bit pixels: getImageData's RGBA, or the BGRA of a canvas's VideoFrame. */
export type PixelOrder = 'rgba' | 'bgra';

export interface Pixels {
  /** width × height pixels of four bytes, rows packed; the fourth byte is ignored (opaque). */
  data: Uint8Array | Uint8ClampedArray;
  width: number;
  height: number;
  order: PixelOrder;
}

/** How each row is filtered: chosen row by row (libpng's rule, see chooseFilter), or one filter for all rows. */
export type RowFilter = 'adaptive' | 'none' | 'sub' | 'up' | 'average' | 'paeth';

export const FILTER_CODES: Record<Exclude<RowFilter, 'adaptive'>, number> = { none: 0, sub: 1, up: 2, average: 3, paeth: 4 };

/** Pixels of a row the adaptive choice looks at: every eighth chose within 1 % of the sizes all of them give, on 1080p pattern and text frames. */
const SAMPLE_STEP = 8;

const SIGNATURE = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];

const CRC_TABLE = (() => {
  const t = new Int32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c;
  }
  return t;
})();

/** CRC-32 (ISO 3309, as PNG chunks carry it) of bytes[from, to). */
export function crc32(bytes: Uint8Array, from = 0, to = bytes.length): number {
  let c = -1;
  for (let i = from; i < to; i++) c = CRC_TABLE[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
  return (c ^ -1) >>> 0;
}

/** |d| of a filtered byte (d & 255) read as signed, as libpng's heuristic counts it. */
const COST = Uint8Array.from({ length: 256 }, (_, d) => (d < 128 ? d : 256 - d));

/** The Paeth predictor without branches: the data decides them at random, which costs more than the arithmetic. */
function paeth(a: number, b: number, c: number): number {
  let pa = b - c;
  let pb = a - c;
  let pc = pa + pb;
  pa = (pa ^ (pa >> 31)) - (pa >> 31);
  pb = (pb ^ (pb >> 31)) - (pb >> 31);
  pc = (pc ^ (pc >> 31)) - (pc >> 31);
  // notA is -1 unless pa ≤ pb and pa ≤ pc; notB is -1 when pb > pc.
  const notA = ((pb - pa) | (pc - pa)) >> 31;
  const notB = (pc - pb) >> 31;
  const bc = c ^ ((b ^ c) & ~notB);
  return a ^ ((a ^ bc) & notA);
}

/**
 * Writers of one row's filtered bytes at out[o], one per filter (each stays simple and
 * monomorphic, so the engine optimises it early and never has to undo that when the choice
 * moves to another filter). The row is px[row, row + width); the row above is
 * above[at, at + width), a row of zeros for the first row. s0 and s2 are the shifts of red and
 * blue in a pixel word. A channel's filtered byte is the low byte of the difference of the
 * shifted words, so only predictions need masking.
 */
type RowWriter = (px: Int32Array, row: number, above: Int32Array, at: number, width: number, s0: number, s2: number, out: Uint8Array, o: number) => void;

const noneRow: RowWriter = (px, row, _above, _at, width, s0, s2, out, o) => {
  for (let x = 0; x < width; x++, o += 3) {
    const X = px[row + x];
    out[o] = X >> s0;
    out[o + 1] = X >> 8;
    out[o + 2] = X >> s2;
  }
};

const subRow: RowWriter = (px, row, _above, _at, width, s0, s2, out, o) => {
  let A = 0;
  for (let x = 0; x < width; x++, o += 3) {
    const X = px[row + x];
    out[o] = (X >> s0) - (A >> s0);
    out[o + 1] = (X >> 8) - (A >> 8);
    out[o + 2] = (X >> s2) - (A >> s2);
    A = X;
  }
};

const upRow: RowWriter = (px, row, above, at, width, s0, s2, out, o) => {
  for (let x = 0; x < width; x++, o += 3) {
    const X = px[row + x];
    const B = above[at + x];
    out[o] = (X >> s0) - (B >> s0);
    out[o + 1] = (X >> 8) - (B >> 8);
    out[o + 2] = (X >> s2) - (B >> s2);
  }
};

const averageRow: RowWriter = (px, row, above, at, width, s0, s2, out, o) => {
  let A = 0;
  for (let x = 0; x < width; x++, o += 3) {
    const X = px[row + x];
    const B = above[at + x];
    out[o] = (X >> s0) - ((((A >> s0) & 255) + ((B >> s0) & 255)) >> 1);
    out[o + 1] = (X >> 8) - ((((A >> 8) & 255) + ((B >> 8) & 255)) >> 1);
    out[o + 2] = (X >> s2) - ((((A >> s2) & 255) + ((B >> s2) & 255)) >> 1);
    A = X;
  }
};

/**
 * Paeth, with two shortcuts that give the same bytes: where the pixel above equals the one
 * above-left (flat areas) every channel predicts the left pixel, and where the left equals the
 * above-left, the one above.
 */
const paethRow: RowWriter = (px, row, above, at, width, s0, s2, out, o) => {
  let A = 0;
  let C = 0;
  for (let x = 0; x < width; x++, o += 3) {
    const X = px[row + x];
    const B = above[at + x];
    if (((B ^ C) & 0xffffff) === 0) {
      out[o] = (X >> s0) - (A >> s0);
      out[o + 1] = (X >> 8) - (A >> 8);
      out[o + 2] = (X >> s2) - (A >> s2);
    } else if (((A ^ C) & 0xffffff) === 0) {
      out[o] = (X >> s0) - (B >> s0);
      out[o + 1] = (X >> 8) - (B >> 8);
      out[o + 2] = (X >> s2) - (B >> s2);
    } else {
      out[o] = (X >> s0) - paeth((A >> s0) & 255, (B >> s0) & 255, (C >> s0) & 255);
      out[o + 1] = (X >> 8) - paeth((A >> 8) & 255, (B >> 8) & 255, (C >> 8) & 255);
      out[o + 2] = (X >> s2) - paeth((A >> s2) & 255, (B >> s2) & 255, (C >> s2) & 255);
    }
    A = X;
    C = B;
  }
};

/** By filter code. */
const ROW_WRITERS: RowWriter[] = [noneRow, subRow, upRow, averageRow, paethRow];

/**
 * libpng's choice for a row, among None, Sub and Up: the filter whose bytes, read as signed,
 * sum to the least in absolute value (ties to the lower code), here summed over every
 * SAMPLE_STEP-th pixel. Average and Paeth are left out: on the benchmark's 1080p frames they
 * made the files up to 8 % smaller (text: 0.4 %) but cost ffmpeg's decoder 25-34 ms a frame
 * instead of 22-23, and the export's CPU, not its bytes, is what limits it.
 */
function chooseFilter(px: Int32Array, row: number, above: Int32Array, at: number, width: number): number {
  let none = 0;
  let sub = 0;
  let up = 0;
  for (let x = 0; x < width; x += SAMPLE_STEP) {
    const X = px[row + x];
    const A = x > 0 ? px[row + x - 1] : 0;
    const B = above[at + x];
    for (let s = 0; s <= 16; s += 8) {
      const v = (X >> s) & 255;
      none += COST[v];
      sub += COST[(v - (A >> s)) & 255];
      up += COST[(v - (B >> s)) & 255];
    }
  }
  if (sub < none && sub <= up) return FILTER_CODES.sub;
  if (up < none && up < sub) return FILTER_CODES.up;
  return FILTER_CODES.none;
}

/**
 * The filter byte and filtered RGB bytes of every row: height × (1 + 3·width) bytes, written
 * into `into` when it has that length (every byte is written).
 */
export function filterRows(p: Pixels, filter: RowFilter = 'adaptive', into?: Uint8Array<ArrayBuffer>): Uint8Array<ArrayBuffer> {
  const { width, height } = p;
  // Pixel words in the platform's byte order, little-endian wherever Chromium runs; signed, as
  // V8 keeps 32-bit integers (an unsigned word with the alpha byte set would not be one).
  const px = new Int32Array(p.data.buffer, p.data.byteOffset, width * height);
  const zeros = new Int32Array(width);
  const s0 = p.order === 'rgba' ? 0 : 16;
  const s2 = 16 - s0;
  const fixed = filter === 'adaptive' ? -1 : FILTER_CODES[filter];
  const stride = 3 * width + 1;
  const out = into && into.length === height * stride ? into : new Uint8Array(height * stride);
  for (let y = 0; y < height; y++) {
    const row = y * width;
    const above = y > 0 ? px : zeros;
    const at = y > 0 ? row - width : 0;
    const code = fixed >= 0 ? fixed : chooseFilter(px, row, above, at, width);
    out[y * stride] = code;
    ROW_WRITERS[code](px, row, above, at, width, s0, s2, out, y * stride + 1);
  }
  return out;
}

/** The zlib stream of `bytes`, deflated by the platform (native zlib, default level). */
export async function zlibDeflate(bytes: Uint8Array<ArrayBuffer>): Promise<Uint8Array[]> {
  const stream = new CompressionStream('deflate');
  const writer = stream.writable.getWriter();
  const reader = stream.readable.getReader();
  // The writer's promises settle as the reader drains; they are awaited after it.
  const written = writer.write(bytes).then(() => writer.close());
  written.catch(() => {});
  const parts: Uint8Array[] = [];
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    parts.push(value);
  }
  await written;
  return parts;
}

function chunk(type: string, data: Uint8Array[]): Uint8Array {
  const length = data.reduce((n, d) => n + d.length, 0);
  const out = new Uint8Array(12 + length);
  const view = new DataView(out.buffer);
  view.setUint32(0, length);
  for (let k = 0; k < 4; k++) out[4 + k] = type.charCodeAt(k);
  let at = 8;
  for (const d of data) {
    out.set(d, at);
    at += d.length;
  }
  view.setUint32(at, crc32(out, 4, at));
  return out;
}

function concat(parts: Uint8Array[]): Uint8Array {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

export interface PngTimings {
  filter: number;
  deflate: number;
}

/**
 * Encodes pictures one after another, keeping the filtered rows' buffer for the next picture
 * of the same size: a fresh one each frame costs its memory pages (~20 ms at 1080p).
 */
export class PngEncoder {
  private rows: Uint8Array<ArrayBuffer> | undefined;
  private busy = false;

  constructor(private readonly filter: RowFilter = 'adaptive') {}

  /** The PNG file of the pixels. `timings`, when given, receives the milliseconds of the filter and the deflate. */
  async encode(p: Pixels, timings?: PngTimings): Promise<Uint8Array> {
    const { width, height } = p;
    if (!(width > 0 && height > 0 && Number.isInteger(width) && Number.isInteger(height)) || p.data.length < 4 * width * height)
      throw new Error(`PNG: ${width}x${height} needs ${4 * width * height} bytes of pixels`);
    // Overlapping encodes cannot share the buffer; the later one gets its own.
    const own = !this.busy;
    this.busy = true;
    try {
      const t0 = performance.now();
      const rows = filterRows(p, this.filter, own ? this.rows : undefined);
      if (own) this.rows = rows;
      const t1 = performance.now();
      const idat = await zlibDeflate(rows);
      const t2 = performance.now();
      if (timings) {
        timings.filter = t1 - t0;
        timings.deflate = t2 - t1;
      }
      const ihdr = new Uint8Array(13);
      const view = new DataView(ihdr.buffer);
      view.setUint32(0, width);
      view.setUint32(4, height);
      ihdr.set([8, 2, 0, 0, 0], 8); // 8 bits, RGB, deflate, adaptive filtering, no interlace
      return concat([Uint8Array.from(SIGNATURE), chunk('IHDR', [ihdr]), chunk('IDAT', idat), chunk('IEND', [])]);
    } finally {
      if (own) this.busy = false;
    }
  }
}

/** One picture's PNG file (see PngEncoder.encode). */
export function encodeRgbPng(p: Pixels, filter: RowFilter = 'adaptive', timings?: PngTimings): Promise<Uint8Array> {
  return new PngEncoder(filter).encode(p, timings);
}
