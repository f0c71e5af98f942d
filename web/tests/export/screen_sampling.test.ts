// The screen sampled at the output's pixels draws the picture that Chromium's own 2D canvas
// draws from the whole converted screen, from noise (the hardest case for a filter).
import type { Page } from 'puppeteer-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { SampledApi, SampledCase } from '../browser/sampled_page';
import { openProbePage } from '../browser/chromium.mjs';

let probe: Awaited<ReturnType<typeof openProbePage>>;
let page: Page;

beforeAll(async () => {
  probe = await openProbePage('sampled');
  page = probe.page;
}, 60_000);

afterAll(async () => {
  await probe?.close();
});

declare const window: { sampled: SampledApi };

const HD = { width: 1920, height: 1080, sourceWidth: 1920, sourceHeight: 1080 };
const SMALL = { width: 1280, height: 720, sourceWidth: 1920, sourceHeight: 1080 };

describe('the screen sampled at the output\'s pixels', () => {
  it.each<[string, SampledCase]>([
    ['no zoom: all of it', { ...HD, peak: 1.8, x: 0.5, y: 0.5, t: 0 }],
    ['1080p at 1.8 times, the centre', { ...HD, peak: 1.8, x: 0.5, y: 0.5, t: 1 }],
    ['1080p at 1.8 times, the top left corner', { ...HD, peak: 1.8, x: 0.05, y: 0.02, t: 1 }],
    ['1080p at 2.5 times, the bottom right corner', { ...HD, peak: 2.5, x: 0.97, y: 0.99, t: 1 }],
    ['720p on the way in, at fractional offsets', { ...SMALL, peak: 2, x: 0.31, y: 0.67, t: 0.37 }],
    ['720p at 3 times, the right edge', { ...SMALL, peak: 3, x: 1, y: 0.4, t: 1 }],
    ['an odd-sized screen at 1.6 times', { ...HD, sourceWidth: 1365, sourceHeight: 767, peak: 1.6, x: 0.8, y: 0.2, t: 1 }],
  ])('%s draws the picture the canvas draws', async (_name, c) => {
    const r = await page.evaluate((x) => window.sampled.compare(x), c);
    // The canvas places its taps to a sixteenth of a pixel, rounding down: on these waves that
    // is up to ~7 levels where they are steepest, below one on average. Taps a third of a
    // pixel off give a mean of 4 to 5, a missing or misplaced screen far more.
    expect(r.mean).toBeLessThan(1.5);
    expect(r.worst).toBeLessThanOrEqual(8);
  }, 60_000);
});
