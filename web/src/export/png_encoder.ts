// Opaque RGB PNG (colour type 2, 8 bits) from canvas pixels: each row filtered on its own,
// the rows deflated by the platform's zlib (CompressionStream 'deflate' yields a zlib stream,
// what IDAT holds). Smaller than the canvas's own PNG (which keeps alpha, uses one filter and
// a fast zlib level), and the bytes never become a Blob the browser process has to hold.

/** How each row is filtered: libpng's minimum sum of absolute differences over the five filters, or one for all rows. */
export type RowFilter = 'adaptive' | 'none' | 'sub' | 'up' | 'average' | 'paeth';

export const FILTER_CODES: Record<Exclude<RowFilter, 'adaptive'>, number> = { none: 0, sub: 1, up: 2, average: 3, paeth: 4 };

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

/** The filter byte and filtered bytes of every row: height × (1 + 3·width) bytes. */
export function filterRows(rgba: Uint8Array | Uint8ClampedArray, width: number, height: number, filter: RowFilter = 'adaptive'): Uint8Array<ArrayBuffer> {
  const rowBytes = 3 * width;
  const out = new Uint8Array(height * (rowBytes + 1));
  let prev = new Uint8Array(rowBytes);
  let cur = new Uint8Array(rowBytes);
  const fixed = filter === 'adaptive' ? -1 : FILTER_CODES[filter];
  // Little-endian RGBA words, as every platform Chromium runs on stores them.
  const px = new Uint32Array(rgba.buffer, rgba.byteOffset, width * height);
  for (let y = 0; y < height; y++) {
    // RGB of this row, alpha dropped (the canvas is opaque); one load per pixel.
    for (let x = 0, s = y * width, d = 0; x < width; x++, s++, d += 3) {
      const p = px[s];
      cur[d] = p;
      cur[d + 1] = p >> 8;
      cur[d + 2] = p >> 16;
    }
    const code = fixed >= 0 ? fixed : leastSumFilter(cur, prev, rowBytes);
    const at = y * (rowBytes + 1);
    out[at] = code;
    writeFiltered(code, cur, prev, rowBytes, out, at + 1);
    const t = prev;
    prev = cur;
    cur = t;
  }
  return out;
}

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

/** |d| of a filtered byte (d & 255) read as signed, as libpng's heuristic counts it. */
const COST = Uint8Array.from({ length: 256 }, (_, d) => (d < 128 ? d : 256 - d));

/** The filter whose output sums to the least (ties to the lower code, as libpng). */
function leastSumFilter(cur: Uint8Array, prev: Uint8Array, n: number): number {
  let none = 0;
  let sub = 0;
  let up = 0;
  let avg = 0;
  let pae = 0;
  for (let i = 0; i < 3 && i < n; i++) {
    const x = cur[i];
    const b = prev[i];
    none += COST[x];
    sub += COST[x];
    up += COST[(x - b) & 255];
    avg += COST[(x - (b >> 1)) & 255];
    pae += COST[(x - b) & 255];
  }
  for (let i = 3; i < n; i++) {
    const x = cur[i];
    const a = cur[i - 3];
    const b = prev[i];
    const c = prev[i - 3];
    none += COST[x];
    sub += COST[(x - a) & 255];
    up += COST[(x - b) & 255];
    avg += COST[(x - ((a + b) >> 1)) & 255];
    pae += COST[(x - paeth(a, b, c)) & 255];
  }
  let best = 0;
  let least = none;
  if (sub < least) (best = 1), (least = sub);
  if (up < least) (best = 2), (least = up);
  if (avg < least) (best = 3), (least = avg);
  if (pae < least) best = 4;
  return best;
}

function writeFiltered(code: number, cur: Uint8Array, prev: Uint8Array, n: number, out: Uint8Array, at: number): void {
  const head = Math.min(3, n);
  switch (code) {
    case 0:
      out.set(cur, at);
      return;
    case 1:
      for (let i = 0; i < head; i++) out[at + i] = cur[i];
      for (let i = head; i < n; i++) out[at + i] = cur[i] - cur[i - 3];
      return;
    case 2:
      for (let i = 0; i < n; i++) out[at + i] = cur[i] - prev[i];
      return;
    case 3:
      for (let i = 0; i < head; i++) out[at + i] = cur[i] - (prev[i] >> 1);
      for (let i = head; i < n; i++) out[at + i] = cur[i] - ((cur[i - 3] + prev[i]) >> 1);
      return;
    default:
      for (let i = 0; i < head; i++) out[at + i] = cur[i] - prev[i];
      for (let i = head; i < n; i++) out[at + i] = cur[i] - paeth(cur[i - 3], prev[i], prev[i - 3]);
  }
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
 * The PNG file of `width` × `height` RGBA pixels (alpha ignored). `timings`, when given,
 * receives the milliseconds of the filter and the deflate.
 */
export async function encodeRgbPng(
  rgba: Uint8Array | Uint8ClampedArray,
  width: number,
  height: number,
  filter: RowFilter = 'adaptive',
  timings?: PngTimings,
): Promise<Uint8Array> {
  if (!(width > 0 && height > 0 && Number.isInteger(width) && Number.isInteger(height)) || rgba.length < 4 * width * height)
    throw new Error(`PNG: ${width}x${height} needs ${4 * width * height} bytes of pixels`);
  const t0 = performance.now();
  const rows = filterRows(rgba, width, height, filter);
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
}
