// Composed pictures drawn by Chromium's own 2D canvas, probed at known pixels.
// The screen and camera videos are stand-ins: solid-colour canvases of the same size.
import type { Page } from 'puppeteer-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { EngineApi, PictureSpec } from '../browser/engine_page';
import { openProbePage } from '../browser/chromium.mjs';

type Rgb = [number, number, number];

const RED = '#ff0000';
const GREEN = '#00ff00';
const BLUE = '#0000ff';
const YELLOW = '#ffff00';
const MATTE: Rgb = [0x0a, 0x0c, 0x10];
const BACKGROUND: Rgb = [0x14, 0x18, 0x28];
const GLYPH: Rgb = [0x11, 0x11, 0x14];
const WHITE: Rgb = [255, 255, 255];
const rgb = (hex: string): Rgb => [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16)) as Rgb;
// rgba(10, 12, 18, 0.78) over the red screen.
const over = (below: Rgb): Rgb => below.map((c, i) => 0.78 * [10, 12, 18][i] + 0.22 * c) as Rgb;
const BOX_ON_RED = over(rgb(RED));

let probe: Awaited<ReturnType<typeof openProbePage>>;
let page: Page;

beforeAll(async () => {
  probe = await openProbePage('engine');
  page = probe.page;
});

afterAll(async () => {
  await probe?.close();
});

declare const window: { brivel: EngineApi };

const HD = { width: 1920, height: 1080 };
const redScreen = { width: 1920, height: 1080, colours: [RED] };

async function render(spec: PictureSpec, points: [number, number][]): Promise<Rgb[]> {
  return page.evaluate(
    (s, p) => {
      window.brivel.render(s);
      return window.brivel.pixels(p);
    },
    spec,
    points,
  );
}

async function whiteIn(spec: PictureSpec, region: [number, number, number, number]) {
  return page.evaluate(
    (s, [x, y, w, h]) => {
      window.brivel.render(s);
      return window.brivel.whiteIn(x, y, w, h);
    },
    spec,
    region,
  );
}

function expectColours(got: Rgb[], want: (Rgb | string)[], names: string[]) {
  got.forEach((pixel, i) => {
    const w = want[i];
    const expected = typeof w === 'string' ? rgb(w) : w;
    pixel.forEach((c, k) => expect(Math.abs(c - expected[k]), `${names[i]}: ${pixel} vs ${expected}`).toBeLessThanOrEqual(2));
  });
}

describe('scene picture at 1920 x 1080 with the default look', () => {
  // Layout: rect (115.2, 64.8, 1689.6, 950.4), radius 19.008, scene radius 51.408.
  const probes: [string, [number, number], Rgb | string][] = [
    ['frame corner, outside the scene', [2, 2], MATTE],
    ['far frame corner', [1917, 1077], MATTE],
    ['top edge of the scene beside its corner', [51, 1], BACKGROUND],
    ['padding left of the screen', [30, 540], BACKGROUND],
    ['padding above the screen', [960, 30], BACKGROUND],
    ['screen centre', [960, 540], RED],
    ['just inside the screen edge', [117, 540], RED],
    ['just outside the screen edge', [113, 540], BACKGROUND],
    ['cut off by the screen corner', [117, 67], BACKGROUND],
    ['inside the rounded screen corner', [122, 72], RED],
    ['top edge past the corner', [135, 66], RED],
  ];

  it.each([false, true])('draws background, screen and rounded corners (offscreen canvas: %s)', async (offscreen) => {
    const got = await render(
      { ...HD, t: 1, screen: redScreen, offscreen },
      probes.map((p) => p[1]),
    );
    expectColours(
      got,
      probes.map((p) => p[2]),
      probes.map((p) => p[0]),
    );
  });

  it('draws the cursor with its tip on the position and a white outline', async () => {
    // Tip at (960, 540); size 36.1152, outline 2.53 px wide.
    const got = await render({ ...HD, t: 1, screen: redScreen, samples: [{ t: 0, x: 0.5, y: 0.5, kind: 'move' }] }, [
      [965, 558],
      [959, 560],
      [960, 541],
      [960, 537],
      [957, 541],
      [990, 540],
    ]);
    expectColours(
      got,
      [GLYPH, WHITE, WHITE, RED, RED, RED],
      ['inside the arrow', 'outline left of it', 'outline at the tip', 'above the tip', 'left of the tip', 'right of the arrow'],
    );
  });

  it('shows no cursor without samples', async () => {
    const got = await render({ ...HD, t: 1, screen: redScreen, samples: [] }, [[965, 558], [959, 560]]);
    expectColours(got, [RED, RED], ['inside the arrow', 'outline']);
  });

  it('draws the face cam as a mirrored disc in a white ring', async () => {
    // Centre (1612.8, 820.8), diameter 209.088, ring 10.45 px; camera left half green, right half blue.
    const faceCam = { width: 1280, height: 720, colours: [GREEN, BLUE] };
    const points: [number, number][] = [
      [1562, 820],
      [1662, 820],
      [1612, 721],
      [1712, 820],
      [1612, 712],
      [1725, 820],
    ];
    const got = await render({ ...HD, t: 1, screen: redScreen, faceCam }, points);
    expectColours(
      got,
      [BLUE, GREEN, WHITE, WHITE, RED, RED],
      ['left of centre (mirrored)', 'right of centre (mirrored)', 'ring above', 'ring right', 'above the disc', 'right of the disc'],
    );
    const hidden = await render({ ...HD, t: 1, screen: redScreen, faceCam, look: { faceCam: false } }, points);
    expect(hidden.every((p) => p.join() === '255,0,0')).toBe(true);
    const none = await render({ ...HD, t: 1, screen: redScreen, faceCam: null }, points);
    expect(none.every((p) => p.join() === '255,0,0')).toBe(true);
  });

  it('covers the disc with a camera of unknown size as if it were 1280 x 720', async () => {
    const faceCam = { width: 640, height: 480, colours: [GREEN, BLUE], reportedWidth: 0, reportedHeight: 0 };
    const got = await render({ ...HD, t: 1, screen: redScreen, faceCam }, [
      [1562, 820],
      [1662, 820],
      [1612, 735],
      [1612, 906],
    ]);
    expectColours(got, [BLUE, GREEN, BLUE, BLUE], ['left', 'right', 'top inside', 'bottom inside']);
  });

  it('zooms the screen and the cursor with the camera, but not the face cam', async () => {
    // Quadrants red, blue, green, yellow; a scale-2 fragment settled on (0.25, 0.25):
    // the red quadrant fills the rectangle, the screen grows past it inside the scene.
    const spec: PictureSpec = {
      ...HD,
      t: 5,
      screen: { width: 1920, height: 1080, colours: [RED, BLUE, GREEN, YELLOW] },
      faceCam: { width: 1280, height: 720, colours: [GREEN, GREEN] },
      fragments: [
        { id: 'z', start: 0, end: 10, mode: 'follow-cursor', targetScale: 2, easeIn: 0, easeOut: 0, damping: 6 },
      ],
      samples: [{ t: 0, x: 0.1, y: 0.1, kind: 'move' }],
    };
    const got = await render(spec, [
      [140, 90],
      [1780, 990],
      [1850, 540],
      [960, 1050],
      [30, 540],
      [463, 290],
      [1612, 820],
      [1612, 721],
    ]);
    expectColours(
      got,
      [RED, RED, BLUE, GREEN, BACKGROUND, GLYPH, GREEN, WHITE],
      [
        'rectangle top left',
        'rectangle bottom right',
        'right of the rectangle',
        'below the rectangle',
        'padding left',
        'inside the doubled arrow at (453.1, 254.9)',
        'face-cam centre',
        'face-cam ring',
      ],
    );
  });
});

describe('caption box', () => {
  // At 1080: font 39 px, box 71.76 high from y 948.84, radius 18.
  const box = { ...HD, screen: redScreen };

  it('draws a dark box with white text near the bottom while the caption applies', async () => {
    const spec = { ...box, t: 1, captions: [{ start: 1, end: 2, text: '你好，世界 hello' }] };
    const got = await render(spec, [
      [960, 953],
      [960, 940],
    ]);
    expectColours(got, [BOX_ON_RED, rgb(RED)], ['inside the box above the text', 'above the box']);
    const inBox = await whiteIn(spec, [500, 949, 920, 71]);
    expect(inBox.count).toBeGreaterThan(300);
    const elsewhere = await whiteIn(spec, [0, 0, 1920, 940]);
    expect(elsewhere.count).toBe(0);
  });

  it('is gone at the caption end and absent for empty text', async () => {
    for (const [t, text] of [
      [2, 'gone'],
      [1, ''],
    ] as const) {
      const got = await render({ ...box, t, captions: [{ start: 1, end: 2, text }] }, [[960, 953]]);
      expectColours(got, [RED], [`t ${t} "${text}"`]);
    }
  });

  it('draws Chinese glyphs from an installed CJK face, not empty boxes', async () => {
    const a = await whiteIn({ ...box, t: 0, captions: [{ start: 0, end: 1, text: '你' }] }, [860, 949, 200, 71]);
    const b = await whiteIn({ ...box, t: 0, captions: [{ start: 0, end: 1, text: '好' }] }, [860, 949, 200, 71]);
    expect(a.count).toBeGreaterThan(50);
    expect(b.count).toBeGreaterThan(50);
    expect(a.digest).not.toBe(b.digest);
  });

  it('wraps a caption wider than the box into two lines inside one box', async () => {
    // Two lines: box 120.51 high from y 900.09 (same bottom as one line), lines centred at 937 and 985.75.
    const spec = { ...box, t: 0, captions: [{ start: 0, end: 1, text: '这是一条很长的字幕，'.repeat(6) + 'end' }] };
    const got = await render(spec, [
      [960, 895],
      [960, 905],
      [960, 961],
      [960, 1010],
      [128, 960],
    ]);
    expectColours(
      got,
      [rgb(RED), BOX_ON_RED, BOX_ON_RED, BOX_ON_RED, rgb(RED)],
      ['above the box', 'top padding', 'between the lines', 'bottom padding', 'left of the box'],
    );
    // No second box over the first: nowhere is the red darkened twice.
    const edges = Array.from({ length: 12 }, (_, i) => [400 + i * 100, i % 2 ? 903 : 1010] as [number, number]);
    expectColours(
      await render(spec, edges),
      edges.map(() => BOX_ON_RED),
      edges.map(([x, y]) => `padding at ${x}, ${y}`),
    );
    expect((await whiteIn(spec, [154, 918, 1612, 38])).count).toBeGreaterThan(1000);
    expect((await whiteIn(spec, [154, 967, 1612, 38])).count).toBeGreaterThan(1000);
    expect((await whiteIn(spec, [0, 0, 1920, 900])).count).toBe(0);
    expect((await whiteIn(spec, [0, 900, 150, 180])).count).toBe(0);
    expect((await whiteIn(spec, [1770, 900, 150, 180])).count).toBe(0);
  });

  it('turns line breaks into blanks and draws one line', async () => {
    const one = await whiteIn({ ...box, t: 0, captions: [{ start: 0, end: 1, text: 'two words' }] }, [0, 900, 1920, 180]);
    const broken = await whiteIn({ ...box, t: 0, captions: [{ start: 0, end: 1, text: 'two\nwords' }] }, [0, 900, 1920, 180]);
    expect(broken).toEqual(one);
  });
});
