import { describe, expect, it } from 'vitest';
import { captionAt, captionBox, captionLines, DEFAULT_LOOK, layoutScene, type Look } from '../../src/engine/scene';

const flat: Look = { ...DEFAULT_LOOK, padding: 0, cornerRadius: 0 };

describe('layoutScene', () => {
  it.each([
    [
      '1920 x 1080, 16:9, the default look',
      [1920, 1080, 1920, 1080, DEFAULT_LOOK],
      { rect: [115.2, 64.8, 1689.6, 950.4], radius: 19.008, sceneRadius: 51.408, cursorSize: 36.1152, faceDiameter: 209.088 },
    ],
    [
      '1280 x 720, a 2560 x 1440 video',
      [1280, 720, 2560, 1440, DEFAULT_LOOK],
      { rect: [76.8, 43.2, 1126.4, 633.6], radius: 12.672, sceneRadius: 34.272, cursorSize: 24.0768, faceDiameter: 139.392 },
    ],
    [
      'a very wide video fills the free width, centred vertically; the cursor keeps 18 px',
      [1920, 1080, 3200, 800, DEFAULT_LOOK],
      { rect: [64.8, 316.2, 1790.4, 447.6], radius: 8.952, sceneRadius: 41.352, cursorSize: 18, faceDiameter: 98.472 },
    ],
    [
      'a tall video fills the free height, centred horizontally',
      [1920, 1080, 1080, 1920, DEFAULT_LOOK],
      { rect: [692.7, 64.8, 534.6, 950.4], radius: 10.692, sceneRadius: 43.092, cursorSize: 36.1152, faceDiameter: 117.612 },
    ],
    [
      'zero padding and corners: same aspect touches all four edges',
      [1920, 1080, 1920, 1080, flat],
      { rect: [0, 0, 1920, 1080], radius: 0, sceneRadius: 0, cursorSize: 41.04, faceDiameter: 237.6 },
    ],
    [
      'zero padding and corners: a 4:3 video touches top and bottom',
      [1920, 1080, 1440, 1080, flat],
      { rect: [240, 0, 1440, 1080], radius: 0, sceneRadius: 0, cursorSize: 41.04, faceDiameter: 237.6 },
    ],
  ] as const)('%s', (_name, [W, H, vw, vh, look], want) => {
    const got = layoutScene(W, H, vw, vh, look);
    const [x, y, width, height] = want.rect;
    expect(got.rect.x).toBeCloseTo(x, 9);
    expect(got.rect.y).toBeCloseTo(y, 9);
    expect(got.rect.width).toBeCloseTo(width, 9);
    expect(got.rect.height).toBeCloseTo(height, 9);
    expect(got.radius).toBeCloseTo(want.radius, 9);
    expect(got.sceneRadius).toBeCloseTo(want.sceneRadius, 9);
    expect(got.cursorSize).toBeCloseTo(want.cursorSize, 9);
    expect(got.faceDiameter).toBeCloseTo(want.faceDiameter, 9);
  });

  it.each([
    [0, 0],
    [0, 1080],
    [1920, 0],
    [-5, 9],
    [Number.NaN, 9],
  ])('lays out a video of unknown size %f x %f as 16:9', (vw, vh) => {
    expect(layoutScene(1920, 1080, vw, vh, DEFAULT_LOOK)).toEqual(layoutScene(1920, 1080, 16, 9, DEFAULT_LOOK));
  });
});

describe('captionAt', () => {
  const captions = [
    { start: 0, end: 1.5, text: 'one' },
    { start: 1.5, end: 3, text: 'two' },
    { start: 2, end: 4, text: 'overlapping' },
  ];
  it.each([
    [-1, null],
    [0, 'one'],
    [1.5, 'two'],
    [2.5, 'two'],
    [3, 'overlapping'],
    [4, null],
  ])('at %f s', (t, text) => {
    expect(captionAt(captions, t)?.text ?? null).toBe(text);
  });
});

describe('captionLines', () => {
  // One unit per character, so a line's width is its length.
  const measure = (s: string) => Array.from(s).length;
  it.each([
    ['fits: one line, untouched', 'short line', 10, ['short line']],
    ['Latin text breaks at the blank that balances the lines', 'one two three four five', 14, ['one two three', 'four five']],
    ['CJK text breaks between characters, evenly', '这是一条很长的字幕文字', 6, ['这是一条很长', '的字幕文字']],
    ['no line starts with closing punctuation', '一二三四，五六七八', 5, ['一二三四，', '五六七八']],
    ['mixed text breaks beside a CJK character, never inside the word', 'hello世界你好abc', 8, ['hello世', '界你好abc']],
    ['one long word breaks anywhere', 'abcdefghij', 5, ['abcde', 'fghij']],
    ['too long for two lines: the first full, the second cut with an ellipsis', 'aa bb cc dd ee ff gg', 8, ['aa bb cc', 'dd ee f…']],
  ] as const)('%s', (_name, text, max, lines) => {
    const got = captionLines(text, max, measure);
    expect(got).toEqual(lines);
    for (const line of got) expect(measure(line)).toBeLessThanOrEqual(max);
  });
});

describe('captionBox', () => {
  it('keeps the one-line box and grows a two-line box upwards from the same bottom', () => {
    const one = captionBox(1920, 1080, [800]);
    expect(one).toMatchObject({ fontSize: 39, width: 800 + 2 * 27.3, radius: 18 });
    expect(one.height).toBeCloseTo(71.76, 9);
    expect(one.y).toBeCloseTo(948.84, 9);
    expect(one.lineCentres).toEqual([one.y + one.height / 2 + 1]);

    const two = captionBox(1920, 1080, [1500, 1700]);
    expect(two.width).toBeCloseTo(0.86 * 1920, 9);
    expect(two.y + two.height).toBeCloseTo(one.y + one.height, 9);
    expect(two.lineCentres).toHaveLength(2);
    expect(two.lineCentres[1] - two.lineCentres[0]).toBeCloseTo(1.25 * 39, 9);
    expect(two.lineCentres[0] - two.y).toBeCloseTo(two.y + two.height - two.lineCentres[1] + 2, 9);
  });
});
