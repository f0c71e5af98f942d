// The frame page in headless Chromium with the mock bridge, at ratios 1 and 1.5.
import type { Page } from 'puppeteer-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { callsOf, startBuiltPages, type BuiltPages, type MockWindow } from '../built_pages';

let pages: BuiltPages;

beforeAll(async () => {
  pages = await startBuiltPages();
});

afterAll(async () => {
  await pages?.close();
});

const rectOf = (page: Page, selector: string) =>
  page.$$eval(selector, (list) =>
    list.map((e) => {
      const r = e.getBoundingClientRect();
      return [r.left, r.top, r.width, r.height];
    }),
  );

async function listening(page: Page) {
  await page.waitForFunction(
    () => (window as unknown as MockWindow).__mock.listeners['area-frame://show'] === 1 && (window as unknown as MockWindow).__mock.listeners['area-frame://hide'] === 1,
  );
}

describe.each([1, 1.5])('at a device-pixel ratio of %s', (ratio) => {
  it('shows the array answer of take_area_frame, taken once at mount', async () => {
    const r = ratio;
    const page = await pages.open('frame', { ratio, answers: { take_area_frame: [100 * r, 100 * r, 640 * r, 360 * r] } });
    await page.waitForSelector('.frame-box');
    expect(await rectOf(page, '.frame-box')).toEqual([[100, 100, 640, 360]]);
    expect(await page.$eval('.frame-label', (e) => e.textContent)).toBe('640 × 360');
    expect(await page.$$eval('.frame-corner', (l) => l.map((e) => e.className))).toEqual([
      'frame-corner tl',
      'frame-corner tr',
      'frame-corner bl',
      'frame-corner br',
    ]);
    expect(await rectOf(page, '.frame-dim')).toEqual([
      [0, 0, 1280, 100],
      [0, 460, 1280, 260],
      [0, 100, 100, 360],
      [740, 100, 540, 360],
    ]);
    expect(await callsOf(page, 'take_area_frame')).toEqual([{}]);
    await page.close();
  });

  it('follows the object payload of show, and hide takes it away', async () => {
    const page = await pages.open('frame', { ratio });
    await listening(page);
    expect(await page.$('.frame-box')).toBeNull();
    // 1001 physical pixels: an unrounded page width.
    await page.evaluate((r) => (window as unknown as MockWindow).__mock.emit('area-frame://show', { x: 0, y: 0, width: 1001, height: 360 * r }), ratio);
    await page.waitForSelector('.frame-box');
    expect(await page.$eval('.frame-label', (e) => e.textContent)).toBe(`${String(1001 / ratio)} × 360`);
    await page.evaluate(() => (window as unknown as MockWindow).__mock.emit('area-frame://hide'));
    await page.waitForFunction(() => !document.querySelector('.frame-box'));
    expect(await page.$$('.frame-dim')).toHaveLength(0);
    await page.close();
  });
});

it('a frame at the right and bottom edges leaves those panels empty', async () => {
  const page = await pages.open('frame', { answers: { take_area_frame: [640, 360, 640, 360] } });
  await page.waitForSelector('.frame-box');
  const [, below, , right] = await rectOf(page, '.frame-dim');
  expect([below[3], right[2]]).toEqual([0, 0]);
  await page.close();
});

it('takes no pointer: a point inside the frame hits nothing of the page', async () => {
  const page = await pages.open('frame', { answers: { take_area_frame: [100, 100, 400, 300] } });
  await page.waitForSelector('.frame-box');
  const hits = await page.evaluate(() =>
    [
      [300, 250],
      [105, 105],
      [20, 20],
    ].map(([x, y]) => document.elementFromPoint(x, y)?.closest('.frame-root') !== null),
  );
  expect(hits).toEqual([false, false, false]);
  await page.close();
});

it('a failed take_area_frame leaves the frame empty until the next show', async () => {
  const page = await pages.open('frame', { answers: { take_area_frame: { reject: '失败' } } });
  await listening(page);
  expect(await page.$('.frame-box')).toBeNull();
  await page.evaluate(() => (window as unknown as MockWindow).__mock.emit('area-frame://show', { x: 10, y: 10, width: 100, height: 100 }));
  await page.waitForSelector('.frame-box');
  await page.close();
});
