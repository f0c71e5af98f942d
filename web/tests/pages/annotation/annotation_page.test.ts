// The annotation page in headless Chromium with the mock bridge, at ratios 1 and 1.5: the
// ink probed at canvas pixels.
import type { Page } from 'puppeteer-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { callsOf, nextFrame, startBuiltPages, type BuiltPages } from '../built_pages';

type Rgba = [number, number, number, number];

let pages: BuiltPages;

beforeAll(async () => {
  pages = await startBuiltPages();
});

afterAll(async () => {
  await pages?.close();
});

const RED: Rgba = [0xff, 0x54, 0x59, 255];
const BLUE = [0x4f, 0x9c, 0xf9];
const CLEAR: Rgba = [0, 0, 0, 0];

/** Canvas pixels at page positions (multiplied by the ratio). */
function pixels(page: Page, points: [number, number][]): Promise<Rgba[]> {
  return page.evaluate((pts) => {
    const canvas = document.querySelector<HTMLCanvasElement>('canvas.annotation-canvas')!;
    const ctx = canvas.getContext('2d')!;
    const r = canvas.height / window.innerHeight;
    return pts.map(([x, y]) => Array.from(ctx.getImageData(Math.round(x * r), Math.round(y * r), 1, 1).data) as Rgba);
  }, points);
}

function expectNear(got: Rgba[], want: Rgba[], tolerance = 3) {
  got.forEach((px, i) =>
    px.forEach((c, k) => expect(Math.abs(c - want[i][k]), `probe ${i}: ${px} vs ${want[i]}`).toBeLessThanOrEqual(tolerance)),
  );
}

async function stroke(page: Page, points: [number, number][]) {
  const [first, ...rest] = points;
  await page.mouse.move(...first);
  await page.mouse.down();
  for (const p of rest) await page.mouse.move(...p, { steps: 4 });
  await page.mouse.up();
}

// A real click: the toolbar lies above the hit layer.
const press = (page: Page, selector: string) => page.click(selector);
const disabled = (page: Page) =>
  page.$$eval('button[title="撤销 (Ctrl+Z)"], button[title="清空"]', (l) => l.map((b) => (b as HTMLButtonElement).disabled));

describe.each([1, 1.5])('at a device-pixel ratio of %s', (ratio) => {
  it('sizes the canvas in device pixels', async () => {
    const page = await pages.open('annotation', { ratio });
    const size = await page.$eval('canvas.annotation-canvas', (c) => [(c as HTMLCanvasElement).width, (c as HTMLCanvasElement).height]);
    expect(size).toEqual([Math.round(1280 * ratio), Math.round(720 * ratio)]);
    await page.close();
  });

  it('a highlighter stroke over a pen stroke lets the pen show through', async () => {
    const page = await pages.open('annotation', { ratio });
    await stroke(page, [[200, 300], [600, 300]]);
    await press(page, 'button[title="荧光笔"]');
    await (await page.$$('.a-color'))[3].click();
    expect(await page.$$eval('.a-color-on', (l) => l.map((b) => (b as HTMLElement).style.background))).toEqual([
      'rgb(79, 156, 249)',
    ]);
    await stroke(page, [[400, 200], [400, 400]]);
    const [pen, crossing, highlighter, empty] = await pixels(page, [[300, 300], [400, 300], [400, 250], [800, 600]]);
    const blend = BLUE.map((c, i) => 0.35 * c + 0.65 * RED[i]);
    expectNear([pen, crossing, empty], [RED, [blend[0], blend[1], blend[2], 255], CLEAR]);
    // Read back unpremultiplied: the colour, at 35 % cover.
    expectNear([highlighter], [[BLUE[0], BLUE[1], BLUE[2], Math.round(0.35 * 255)]], 4);
    await page.close();
  });

  it('undo and clear are disabled without strokes; Ctrl+Z, the buttons and Escape', async () => {
    const page = await pages.open('annotation', { ratio });
    expect(await disabled(page)).toEqual([true, true]);
    await stroke(page, [[100, 100], [300, 100]]);
    await stroke(page, [[100, 200], [300, 200]]);
    expect(await disabled(page)).toEqual([false, false]);
    await page.keyboard.down('Control');
    await page.keyboard.down('Shift');
    await page.keyboard.press('KeyZ');
    await page.keyboard.up('Shift');
    await page.keyboard.up('Control');
    expectNear(await pixels(page, [[200, 100], [200, 200]]), [RED, CLEAR]);
    await press(page, 'button[title="清空"]');
    expectNear(await pixels(page, [[200, 100]]), [CLEAR]);
    expect(await disabled(page)).toEqual([true, true]);
    await page.keyboard.press('Escape');
    await press(page, 'button[title="完成 (Esc)"]');
    expect(await callsOf(page, 'stop_annotation')).toEqual([{}, {}]);
    await page.close();
  });

  it('an eraser sweep with the button held takes one stroke per move', async () => {
    const page = await pages.open('annotation', { ratio });
    for (const x of [300, 400, 500]) await stroke(page, [[x, 200], [x, 400]]);
    await press(page, 'button[title="橡皮"]');
    await page.mouse.move(250, 200);
    await page.mouse.down();
    // Chromium sends one pointer move per frame: one frame apart, each move reaches the page.
    for (const x of [300, 400, 500]) {
      await page.mouse.move(x, 200);
      await nextFrame(page);
    }
    await page.mouse.up();
    expectNear(await pixels(page, [[300, 300], [400, 300], [500, 300]]), [CLEAR, CLEAR, CLEAR]);
    expect(await disabled(page)).toEqual([true, true]);
    await page.close();
  });

  it('the stroke in progress shows before the release', async () => {
    const page = await pages.open('annotation', { ratio });
    await page.mouse.move(100, 500);
    await page.mouse.down();
    await page.mouse.move(400, 500, { steps: 4 });
    expectNear(await pixels(page, [[250, 500]]), [RED]);
    expect(await disabled(page), 'not finished yet').toEqual([true, true]);
    await page.mouse.up();
    await page.close();
  });
});

it('a resize keeps the ink in place relative to the window', async () => {
  const page = await pages.open('annotation', { ratio: 1.5 });
  await stroke(page, [[320, 360], [960, 360]]);
  await page.setViewport({ width: 960, height: 540, deviceScaleFactor: 1.5 });
  await page.waitForFunction(() => document.querySelector<HTMLCanvasElement>('canvas.annotation-canvas')!.width === 1440);
  const height = await page.$eval('canvas.annotation-canvas', (c) => (c as HTMLCanvasElement).height);
  expect(height).toBe(810);
  expectNear(await pixels(page, [[480, 270], [240, 270], [480, 200]]), [RED, RED, CLEAR]);
  await page.close();
});

it('a secondary-button drag draws nothing', async () => {
  const page = await pages.open('annotation');
  await page.mouse.move(100, 100);
  await page.mouse.down({ button: 'right' });
  await page.mouse.move(400, 100, { steps: 3 });
  await page.mouse.up({ button: 'right' });
  expectNear(await pixels(page, [[250, 100]]), [CLEAR]);
  expect(await disabled(page)).toEqual([true, true]);
  await page.close();
});
