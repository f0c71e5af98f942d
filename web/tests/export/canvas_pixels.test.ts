// The compose workers' canvas reader in headless Chromium: through a VideoFrame of the canvas
// and, where there is none, through getImageData, a canvas of known colours reads back exactly.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchChromium, serveSources } from '../browser/chromium.mjs';

let sources: Awaited<ReturnType<typeof serveSources>>;
let chromium: Awaited<ReturnType<typeof launchChromium>>;

beforeAll(async () => {
  [sources, chromium] = await Promise.all([serveSources(), launchChromium()]);
}, 60_000);

afterAll(async () => {
  await chromium?.close();
  await sources?.close();
});

interface Read {
  order: string;
  /** VideoFrames made and closed, getImageData calls, by the time this picture was read. */
  frames: { made: number; closed: number };
  imageDataReads: number;
  /** RGB of every pixel, as read. */
  rgb: number[];
  /** RGB the canvas was painted with. */
  expected: number[];
}

/** Paints an odd-sized opaque canvas in rectangles of known colours and reads it twice. */
async function readBack(withoutVideoFrame: boolean): Promise<Read[]> {
  const page = await chromium.browser.newPage();
  try {
    await page.goto(`${sources.url}/tests/browser/engine_page.html`);
    return await page.evaluate(async (hideFrames) => {
      const frames = { made: 0, closed: 0 };
      const scope = globalThis as { VideoFrame?: typeof VideoFrame };
      if (hideFrames) delete scope.VideoFrame;
      else {
        const Native = VideoFrame;
        // Only ever made from a canvas here.
        scope.VideoFrame = class extends Native {
          constructor(image: CanvasImageSource, init?: VideoFrameInit) {
            super(image, init);
            frames.made++;
          }
          close() {
            frames.closed++;
            super.close();
          }
        } as unknown as typeof VideoFrame;
      }
      // Imported by the page from Vite's server (written so that Vitest leaves the import alone).
      const load = new Function('url', 'return import(url)') as (url: string) => Promise<typeof import('../../src/export/canvas_pixels')>;
      const { CanvasPixelReader } = await load('/src/export/canvas_pixels.ts');
      const W = 37;
      const H = 23;
      const canvas = new OffscreenCanvas(W, H);
      const ctx = canvas.getContext('2d', { alpha: false })!;
      let imageDataReads = 0;
      const getImageData = ctx.getImageData.bind(ctx);
      ctx.getImageData = (...args: Parameters<typeof getImageData>) => {
        imageDataReads++;
        return getImageData(...args);
      };
      const reader = new CanvasPixelReader();
      const reads = [];
      for (const shift of [0, 11]) {
        const colour = (x: number, y: number) => [(x * 7 + shift) & 255, (y * 11) & 255, ((x + y) * 5 + 3 * shift) & 255];
        for (let y = 0; y < H; y++)
          for (let x = 0; x < W; x++) {
            ctx.fillStyle = `rgb(${colour(x, y).join(',')})`;
            ctx.fillRect(x, y, 1, 1);
          }
        const p = await reader.read(canvas, ctx);
        const rgb: number[] = [];
        const expected: number[] = [];
        for (let i = 0; i < W * H; i++) {
          const [a, g, b] = [p.data[4 * i], p.data[4 * i + 1], p.data[4 * i + 2]];
          rgb.push(...(p.order === 'rgba' ? [a, g, b] : [b, g, a]));
          expected.push(...colour(i % W, Math.floor(i / W)));
        }
        reads.push({ order: p.order, frames: { ...frames }, imageDataReads, rgb, expected });
      }
      return reads;
    }, withoutVideoFrame);
  } finally {
    await page.close();
  }
}

describe('CanvasPixelReader', () => {
  it.each([
    ['through a VideoFrame of the canvas', false],
    ['through getImageData where there is no VideoFrame', true],
  ])('%s: every pixel of each picture as painted', async (_name, hide) => {
    const reads = await readBack(hide);
    expect(reads).toHaveLength(2);
    for (const r of reads) {
      expect(['rgba', 'bgra']).toContain(r.order);
      expect(r.rgb).toEqual(r.expected);
    }
    if (hide) {
      expect(reads.map((r) => r.order)).toEqual(['rgba', 'rgba']);
      expect(reads[1].imageDataReads).toBe(2);
    } else {
      // Each read made one frame and closed it, and never fell back.
      expect(reads.map((r) => r.frames)).toEqual([{ made: 1, closed: 1 }, { made: 2, closed: 2 }]);
      expect(reads[1].imageDataReads).toBe(0);
    }
  });
});
