// The cached painting against redrawStrokes in real Chromium: the same pixels after strokes are
// added, undone, cleared and the canvas resized, so the cache never shows stale ink.
import type { Page } from 'puppeteer-core';
import { afterAll, beforeAll, expect, it } from 'vitest';
import { openProbePage } from '../../browser/chromium.mjs';
import type { InkPainter, redrawStrokes } from '../../../src/pages/annotation/stroke_drawing';
import type { Stroke } from '../../../src/pages/annotation/stroke_model';

interface InkWindow {
  ink: { InkPainter: typeof InkPainter; redrawStrokes: typeof redrawStrokes };
  __diff(strokes: Stroke[], current: Stroke | null, width: number, height: number): number;
}

let probe: Awaited<ReturnType<typeof openProbePage>>;
let page: Page;

beforeAll(async () => {
  probe = await openProbePage('ink');
  page = probe.page;
  // One painter for the whole test, as the page keeps one; each call paints it and a fresh
  // redraw at the given size and counts the bytes that differ.
  await page.evaluate(() => {
    const w = window as unknown as InkWindow;
    const painted = document.getElementById('ink') as HTMLCanvasElement;
    const reference = document.createElement('canvas');
    const painter = new w.ink.InkPainter();
    w.__diff = (strokes, current, width, height) => {
      for (const c of [painted, reference]) {
        c.width = width;
        c.height = height;
      }
      painter.paint(painted, strokes, current);
      w.ink.redrawStrokes(reference.getContext('2d')!, width, height, strokes, current);
      const a = painted.getContext('2d')!.getImageData(0, 0, width, height).data;
      const b = reference.getContext('2d')!.getImageData(0, 0, width, height).data;
      let differing = 0;
      for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) differing++;
      return differing;
    };
  });
});

afterAll(async () => {
  await probe?.close();
});

const line = (color: string, alpha: number, y: number): Stroke => ({
  color,
  width: 12,
  alpha,
  points: [
    [0.1, y],
    [0.5, y + 0.2],
    [0.9, y],
  ],
});

it('paints what redrawStrokes draws through adds, undo, clear and resizes', async () => {
  const pen = line('#ff5459', 1, 0.2);
  const highlighter = line('#4f9cf9', 0.35, 0.3);
  const white = line('#ffffff', 1, 0.5);
  // Steps over lists made in the page, so that one list keeps its identity from step to step
  // as the store's does between moves: [name, list, stroke in progress, width, height].
  const steps: [string, number, Stroke | null, number, number][] = [
    ['nothing', 0, null, 640, 360],
    ['a stroke in progress', 0, pen, 640, 360],
    ['finished, another in progress', 1, highlighter, 640, 360],
    ['the next move', 1, white, 640, 360],
    ['two finished', 2, null, 640, 360],
    ['the same list, resized', 2, white, 960, 540],
    ['undone', 1, null, 960, 540],
    ['cleared', 3, null, 960, 540],
    ['again after clearing', 4, pen, 960, 540],
  ];
  const differing = await page.evaluate(
    (lists, steps) => {
      const w = window as unknown as InkWindow;
      const inPage = lists.map((l) => [...l]);
      return steps.map(([, list, current, width, height]) => w.__diff(inPage[list], current, width, height));
    },
    [[], [pen], [pen, highlighter], [], [white]],
    steps,
  );
  expect(Object.fromEntries(steps.map(([name], i) => [name, differing[i]]))).toEqual(
    Object.fromEntries(steps.map(([name]) => [name, 0])),
  );
});
