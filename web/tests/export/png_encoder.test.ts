// The exporter's PNG encoder against real decoders: each file is decoded by ffmpeg and must
// give back exactly the pixels it was made from; its chunks are checked with Node's zlib (CRC,
// inflate), which also shows which filter each row got.
import { execFile } from 'node:child_process';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { crc32 as zlibCrc32, inflateSync } from 'node:zlib';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { bytesToBase64 } from '../../src/export/base64';
import { encodeRgbPng, FILTER_CODES, PngEncoder, type PixelOrder, type Pixels, type RowFilter } from '../../src/export/png_encoder';

let dir: string;
beforeAll(async () => {
  dir = await mkdtemp(join(tmpdir(), 'brivel-png-'));
});
afterAll(async () => {
  if (dir) await rm(dir, { recursive: true, force: true });
});

/** A small deterministic generator, so a failing case can be rerun. */
function noise(seed: number): () => number {
  let s = seed >>> 0;
  return () => {
    s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
    return s >>> 24;
  };
}

interface Picture {
  width: number;
  height: number;
  rgb: Uint8Array;
}

/** The picture as four-byte pixels in the given order, with an alpha byte the encoder must ignore. */
function pixelsOf(p: Picture, order: PixelOrder = 'rgba', alpha = 17): Pixels {
  const data = new Uint8ClampedArray(4 * p.width * p.height);
  for (let i = 0; i < p.width * p.height; i++) {
    const [r, g, b] = p.rgb.subarray(3 * i, 3 * i + 3);
    data.set(order === 'rgba' ? [r, g, b, alpha] : [b, g, r, alpha], 4 * i);
  }
  return { data, width: p.width, height: p.height, order };
}

function randomPicture(width: number, height: number, seed: number): Picture {
  const next = noise(seed);
  return { width, height, rgb: Uint8Array.from({ length: 3 * width * height }, next) };
}

/**
 * Rows each made for one filter after the row above it: a row of zeros under noise (None:
 * nothing to gain by the others, and ties go to the lower code), one rising by 1 from its left
 * (Sub) or from the row above (Up), one that is exactly its Average prediction, and (Paeth) a
 * row of squares (x + 1)² under the same squares one pixel to the left, so that the pixel
 * above-left is the one predicted, which only Paeth picks (Average misses by 1).
 */
function rowPerFilter(): { picture: Picture; expected: Map<number, number> } {
  const width = 14; // the squares stay below 256
  const next = noise(7);
  const n = 3 * width;
  const rows: Uint8Array[] = [];
  const expected = new Map<number, number>();
  const random = () => Uint8Array.from({ length: n }, next);
  const squares = (shift: number) => Uint8Array.from({ length: n }, (_, i) => ((i - (i % 3)) / 3 + 1 + shift) ** 2 + 10 * (i % 3));
  const made: [number, Uint8Array, (prev: Uint8Array, cur: Uint8Array, i: number) => number][] = [
    [FILTER_CODES.none, random(), () => 0],
    [FILTER_CODES.sub, random(), (_p, cur, i) => (i < 3 ? next() : cur[i - 3] + 1)],
    [FILTER_CODES.up, random(), (prev, _c, i) => prev[i] + 1],
    [FILTER_CODES.average, random(), (prev, cur, i) => (i < 3 ? prev[i] >> 1 : (cur[i - 3] + prev[i]) >> 1)],
    [FILTER_CODES.paeth, squares(1), (_p, _c, i) => squares(0)[i]],
  ];
  for (const [code, prev, value] of made) {
    const cur = new Uint8Array(n);
    for (let i = 0; i < n; i++) cur[i] = value(prev, cur, i);
    rows.push(prev, cur);
    expected.set(rows.length - 1, code);
  }
  const rgb = new Uint8Array(rows.length * n);
  rows.forEach((r, y) => rgb.set(r, y * n));
  return { picture: { width, height: rows.length, rgb }, expected };
}

/** ffmpeg's reading of a PNG file as packed RGB. */
function ffmpegDecode(file: string): Promise<Uint8Array> {
  return new Promise((resolve, reject) => {
    execFile(
      'ffmpeg',
      ['-hide_banner', '-loglevel', 'error', '-i', file, '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-'],
      { encoding: 'buffer', maxBuffer: 1 << 26 },
      (error, stdout, stderr) => (error ? reject(new Error(`${error.message}: ${stderr}`)) : resolve(new Uint8Array(stdout))),
    );
  });
}

interface Chunk {
  type: string;
  data: Uint8Array;
  crcOk: boolean;
}

function chunksOf(png: Uint8Array): Chunk[] {
  const view = new DataView(png.buffer, png.byteOffset, png.byteLength);
  const out: Chunk[] = [];
  for (let at = 8; at < png.length; ) {
    const length = view.getUint32(at);
    const typeAndData = png.subarray(at + 4, at + 8 + length);
    out.push({
      type: String.fromCharCode(...typeAndData.subarray(0, 4)),
      data: typeAndData.subarray(4),
      crcOk: zlibCrc32(typeAndData) === view.getUint32(at + 8 + length),
    });
    at += 12 + length;
  }
  return out;
}

/** The filter byte of each row, from the inflated image data. */
function rowFilters(png: Uint8Array, width: number, height: number): number[] {
  const chunks = chunksOf(png);
  const rows = inflateSync(Buffer.concat(chunks.filter((c) => c.type === 'IDAT').map((c) => c.data)));
  expect(rows.length).toBe(height * (1 + 3 * width));
  return Array.from({ length: height }, (_, y) => rows[y * (1 + 3 * width)]);
}

const FILTERS: RowFilter[] = ['adaptive', 'none', 'sub', 'up', 'average', 'paeth'];
const perFilter = rowPerFilter();
const PICTURES: [string, Picture][] = [
  ['1 x 1', randomPicture(1, 1, 1)],
  ['odd 7 x 5', randomPicture(7, 5, 2)],
  ['one row, 13 x 1', randomPicture(13, 1, 3)],
  ['one column, 1 x 9', randomPicture(1, 9, 4)],
  ['odd 33 x 17', randomPicture(33, 17, 5)],
  ['a row made for each filter', perFilter.picture],
];

describe('encodeRgbPng', () => {
  // Concurrent: most of each case is ffmpeg starting.
  const cases = PICTURES.flatMap(([name, p]) => [
    ...FILTERS.map((f): [string, RowFilter, PixelOrder, Picture] => [name, f, 'rgba', p]),
    [name, 'adaptive', 'bgra', p] as [string, RowFilter, PixelOrder, Picture],
  ]);
  it.concurrent.for(cases)('%s, %s rows from %s: ffmpeg reads back the same pixels', async ([name, filter, order, p], { expect }) => {
    const png = await encodeRgbPng(pixelsOf(p, order), filter);
    const file = join(dir, `${name.replace(/\W+/g, '_')}-${filter}-${order}.png`);
    await writeFile(file, png);
    expect(Buffer.from(await ffmpegDecode(file)).equals(Buffer.from(p.rgb))).toBe(true);
    const chunks = chunksOf(png);
    expect(chunks.map((c) => c.type)).toEqual(['IHDR', 'IDAT', 'IEND']);
    expect(chunks.every((c) => c.crcOk)).toBe(true);
    // Width, height, 8 bits, RGB, deflate, adaptive filtering, no interlace.
    const ihdr = new DataView(chunks[0].data.buffer, chunks[0].data.byteOffset, 13);
    expect([ihdr.getUint32(0), ihdr.getUint32(4), ...chunks[0].data.subarray(8)]).toEqual([p.width, p.height, 8, 2, 0, 0, 0]);
    const filters = rowFilters(png, p.width, p.height);
    if (filter !== 'adaptive') expect(new Set(filters)).toEqual(new Set([FILTER_CODES[filter]]));
  });

  it('picks None, Sub or Up for each row by the least absolute sum (over every eighth pixel), ties to the lower code', async () => {
    const { picture: p, expected } = perFilter;
    const filters = rowFilters(await encodeRgbPng(pixelsOf(p)), p.width, p.height);
    for (const [row, code] of expected) if (code <= FILTER_CODES.up) expect(filters[row], `row ${row}`).toBe(code);
    // Average and Paeth rows cost the decoder more; the choice leaves them out.
    expect(filters.every((f) => f <= FILTER_CODES.up)).toBe(true);
  });

  it('one encoder keeps no trace of the picture before, one after another or overlapping', async () => {
    const encoder = new PngEncoder();
    const [a, b, c] = [randomPicture(19, 11, 8), randomPicture(19, 11, 9), rowPerFilter().picture];
    const decoded = async (png: Uint8Array, name: string) => {
      const file = join(dir, `reuse-${name}.png`);
      await writeFile(file, png);
      return Buffer.from(await ffmpegDecode(file));
    };
    const first = await encoder.encode(pixelsOf(a));
    const second = await encoder.encode(pixelsOf(b));
    const [third, fourth] = await Promise.all([encoder.encode(pixelsOf(a)), encoder.encode(pixelsOf(c))]);
    expect((await decoded(first, 'a')).equals(Buffer.from(a.rgb))).toBe(true);
    expect((await decoded(second, 'b')).equals(Buffer.from(b.rgb))).toBe(true);
    expect((await decoded(third, 'a2')).equals(Buffer.from(a.rgb))).toBe(true);
    expect((await decoded(fourth, 'c')).equals(Buffer.from(c.rgb))).toBe(true);
  });

  it('refuses a size its pixels do not fill', async () => {
    await expect(encodeRgbPng({ data: new Uint8ClampedArray(4 * 6), width: 3, height: 3, order: 'rgba' })).rejects.toThrow('3x3');
    await expect(encodeRgbPng({ data: new Uint8ClampedArray(0), width: 0, height: 0, order: 'rgba' })).rejects.toThrow('0x0');
  });
});

describe('bytesToBase64', () => {
  it.each([0, 1, 2, 3, 4, 5, 6, 7, 1000, 1001, 1002])('%i bytes: as Node writes it', (n) => {
    const bytes = Uint8Array.from({ length: n }, noise(n));
    expect(bytesToBase64(bytes)).toBe(Buffer.from(bytes).toString('base64'));
  });

  it('covers every byte value in every position of a group', () => {
    const bytes = Uint8Array.from({ length: 3 * 256 }, (_, i) => (i % 3 === 0 ? i / 3 : i % 3 === 1 ? 255 - ((i - 1) / 3) : (i * 37) & 255));
    expect(bytesToBase64(bytes)).toBe(Buffer.from(bytes).toString('base64'));
  });
});
