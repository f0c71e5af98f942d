import { describe, expect, it } from 'vitest';
import { frameFromPhysical, frameLabel, framePanels } from '../../../src/pages/frame/frame_geometry';
import { createAreaFrameStore } from '../../../src/pages/frame/frame_store';

describe('a rectangle in physical pixels becomes the frame', () => {
  const cases: [string, unknown, number, object | null][] = [
    ['the array answer at 1.5', [150, 150, 960, 540], 1.5, { x: 100, y: 100, width: 640, height: 360 }],
    ['the object payload at 1.5', { x: 150, y: 150, width: 960, height: 540 }, 1.5, { x: 100, y: 100, width: 640, height: 360 }],
    ['unrounded', [0, 0, 1001, 3], 1.5, { x: 0, y: 0, width: 1001 / 1.5, height: 2 }],
    ['ratio 0 counts as 1', [1, 2, 3, 4], 0, { x: 1, y: 2, width: 3, height: 4 }],
    ['null', null, 1, null],
    ['a short array', [1, 2, 3], 1, null],
    ['a text inside', { x: '1', y: 2, width: 3, height: 4 }, 1, null],
    ['a missing key', { x: 1, y: 2, width: 3 }, 1, null],
  ];
  it.each(cases)('%s', (_name, value, ratio, want) => {
    expect(frameFromPhysical(value, ratio)).toEqual(want);
  });
});

describe('labels', () => {
  const cases: [string, number, number, string][] = [
    ['whole numbers', 640, 360, '640 × 360'],
    ['the shortest form that reads back', 1001 / 1.5, 0.1 + 0.2, '667.3333333333334 × 0.30000000000000004'],
    ['a half', 100.5, 7, '100.5 × 7'],
  ];
  it.each(cases)('%s', (_name, width, height, want) => {
    expect(frameLabel({ x: 0, y: 0, width, height })).toBe(want);
  });
});

describe('dimming panels', () => {
  it('surround the frame', () => {
    expect(framePanels({ x: 100, y: 50, width: 640, height: 360 })).toEqual({
      above: { left: 0, top: 0, width: '100%', height: 50 },
      below: { left: 0, top: 410, width: '100%', height: 'calc(100% - 410px)' },
      left: { left: 0, top: 50, width: 100, height: 360 },
      right: { left: 740, top: 50, width: 'calc(100% - 740px)', height: 360 },
    });
  });
  it('a frame at the right and bottom edges leaves those panels empty', () => {
    // A 1280 x 720 window with the frame in its lower-right corner.
    const p = framePanels({ x: 640, y: 360, width: 640, height: 360 });
    expect(p.below).toMatchObject({ top: 720, height: 'calc(100% - 720px)' });
    expect(p.right).toMatchObject({ left: 1280, width: 'calc(100% - 1280px)' });
  });
});

describe('the frame store', () => {
  it('shows, ignores a bad rectangle and hides', () => {
    const store = createAreaFrameStore();
    store.getState().show([10, 20, 30, 40], 1);
    store.getState().show('nonsense', 1);
    expect(store.getState().frame).toEqual({ x: 10, y: 20, width: 30, height: 40 });
    store.getState().hide();
    expect(store.getState().frame).toBeNull();
  });
});
