// The picker page in headless Chromium with the mock bridge, at ratios 1 and 1.5.
import type { Page } from 'puppeteer-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { callsOf, startBuiltPages, type BuiltPages } from '../built_pages';

let pages: BuiltPages;

beforeAll(async () => {
  pages = await startBuiltPages();
});

afterAll(async () => {
  await pages?.close();
});

async function drag(page: Page, from: [number, number], to: [number, number]) {
  await page.mouse.move(...from);
  await page.mouse.down();
  await page.mouse.move(...to, { steps: 4 });
  await page.mouse.up();
}

const text = (page: Page, selector: string) =>
  page.$eval(selector, (e) => e.textContent).catch(() => null);
const box = (page: Page) =>
  page.$eval('.area-selection', (e) => {
    const r = e.getBoundingClientRect();
    return [r.left, r.top, r.width, r.height];
  });

describe.each([1, 1.5])('at a device-pixel ratio of %s', (ratio) => {
  it('a drag sends the band in physical pixels and draws it with its page-pixel label', async () => {
    const page = await pages.open('area', { ratio });
    expect(await text(page, '.area-hint')).toBe('拖拽选择录制区域 · Esc 取消');
    await drag(page, [740, 460], [100, 100]);
    const want = ratio === 1 ? { x: 100, y: 100, width: 640, height: 360 } : { x: 150, y: 150, width: 960, height: 540 };
    expect(await callsOf(page, 'complete_area_pick')).toEqual([want]);
    expect(await text(page, '.area-size-label')).toBe('640 × 360');
    expect(await box(page)).toEqual([100, 100, 640, 360]);
    expect(await page.$('.area-hint')).toBeNull();
    await page.close();
  });

  it('a band under 10 page pixels sends nothing and brings the hint back', async () => {
    const page = await pages.open('area', { ratio });
    await drag(page, [300, 300], [309, 500]);
    expect(await callsOf(page, 'complete_area_pick')).toEqual([]);
    expect(await text(page, '.area-hint')).toBe('拖拽选择录制区域 · Esc 取消');
    await page.close();
  });

  it('Escape cancels; a release after Escape sends nothing and the band stays', async () => {
    const page = await pages.open('area', { ratio });
    await page.keyboard.press('Escape');
    expect(await callsOf(page, 'cancel_area_pick')).toEqual([{}]);
    await page.mouse.move(200, 150);
    await page.mouse.down();
    await page.mouse.move(500, 400, { steps: 3 });
    await page.keyboard.press('Escape');
    await page.mouse.move(600, 500, { steps: 2 });
    await page.mouse.up();
    expect(await callsOf(page, 'cancel_area_pick')).toHaveLength(2);
    expect(await callsOf(page, 'complete_area_pick')).toEqual([]);
    expect(await box(page), 'the move after Escape does not stretch the band').toEqual([200, 150, 300, 250]);
    await page.close();
  });
});

it('the band survives the window being hidden and shown again', async () => {
  const page = await pages.open('area', { ratio: 1.5 });
  await drag(page, [120, 90], [420, 390]);
  // A hidden page reports a 100 x 30 viewport; the first resize comes with the show.
  await page.setViewport({ width: 100, height: 30, deviceScaleFactor: 1.5 });
  await page.setViewport({ width: 1280, height: 720, deviceScaleFactor: 1.5 });
  expect(await box(page)).toEqual([120, 90, 300, 300]);
  expect(await text(page, '.area-size-label')).toBe('300 × 300');
  expect(await page.$('.area-hint')).toBeNull();
  await page.close();
});

it('a release outside the window ends the drag at the window edge, and the band then stays put', async () => {
  const page = await pages.open('area', { width: 800, height: 600 });
  await page.mouse.move(600, 450);
  await page.mouse.down();
  await page.mouse.move(900, 700, { steps: 4 });
  await page.mouse.up();
  expect(await callsOf(page, 'complete_area_pick')).toEqual([{ x: 600, y: 450, width: 200, height: 150 }]);
  await page.mouse.move(100, 100, { steps: 3 });
  expect(await box(page), 'no button held: the band does not follow').toEqual([600, 450, 200, 150]);
  await page.close();
});

it('a secondary-button drag draws nothing', async () => {
  const page = await pages.open('area');
  await page.mouse.move(100, 100);
  await page.mouse.down({ button: 'right' });
  await page.mouse.move(400, 400, { steps: 3 });
  await page.mouse.up({ button: 'right' });
  expect(await callsOf(page, 'complete_area_pick')).toEqual([]);
  expect(await page.$('.area-selection')).toBeNull();
  await page.close();
});
