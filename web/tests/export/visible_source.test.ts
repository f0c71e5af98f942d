// Converting only the part of the screen a picture shows leaves the picture exactly as it was:
// drawn by Chromium's own 2D canvas from noise, with magenta wherever nothing was converted.
import type { Page } from 'puppeteer-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { RegionApi, RegionCase } from '../browser/region_page';
import { openProbePage } from '../browser/chromium.mjs';

let probe: Awaited<ReturnType<typeof openProbePage>>;
let page: Page;

beforeAll(async () => {
  probe = await openProbePage('region');
  page = probe.page;
}, 60_000);

afterAll(async () => {
  await probe?.close();
});

declare const window: { region: RegionApi };

const HD = { width: 1920, height: 1080, sourceWidth: 1920, sourceHeight: 1080 };
const SMALL = { width: 1280, height: 720, sourceWidth: 1920, sourceHeight: 1080 };

describe('the shown part of the screen', () => {
  it.each<[string, RegionCase, number]>([
    ['no zoom: all of it', { ...HD, peak: 1.8, x: 0.5, y: 0.5, t: 0 }, 1],
    ['1080p at 1.8 times, the centre', { ...HD, peak: 1.8, x: 0.5, y: 0.5, t: 1 }, 0.45],
    ['1080p at 1.8 times, the top left corner', { ...HD, peak: 1.8, x: 0.05, y: 0.02, t: 1 }, 0.45],
    ['1080p at 2.5 times, the bottom right corner', { ...HD, peak: 2.5, x: 0.97, y: 0.99, t: 1 }, 0.2],
    ['720p on the way in, at fractional offsets', { ...SMALL, peak: 2, x: 0.31, y: 0.67, t: 0.37 }, 0.8],
    ['720p at 3 times, the right edge', { ...SMALL, peak: 3, x: 1, y: 0.4, t: 1 }, 0.15],
    ['an odd-sized screen at 1.6 times', { ...HD, sourceWidth: 1365, sourceHeight: 767, peak: 1.6, x: 0.8, y: 0.2, t: 1 }, 0.5],
  ])('%s draws the same picture as the whole screen', async (_name, c, most) => {
    const r = await page.evaluate((x) => window.region.compare(x), c);
    expect(r.differing).toBe(0);
    expect(r.shown).toBeLessThanOrEqual(most);
  }, 60_000);
});
