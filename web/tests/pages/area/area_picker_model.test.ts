import { describe, expect, it } from 'vitest';
import { bandBetween, bandLabel, clampToWindow, toPhysical } from '../../../src/pages/area/area_geometry';
import { createAreaPickerStore } from '../../../src/pages/area/area_store';

type Pt = { x: number; y: number };

function drag(from: Pt, to: Pt, ratio = 1) {
  const store = createAreaPickerStore();
  store.getState().press(from, 0);
  store.getState().move(to);
  const sent = store.getState().release(ratio);
  return { sent, state: store.getState() };
}

describe('a drag in any direction gives the same band', () => {
  const corners: [string, Pt, Pt][] = [
    ['down-right', { x: 100, y: 50 }, { x: 400, y: 250 }],
    ['up-left', { x: 400, y: 250 }, { x: 100, y: 50 }],
    ['down-left', { x: 400, y: 50 }, { x: 100, y: 250 }],
    ['up-right', { x: 100, y: 250 }, { x: 400, y: 50 }],
  ];
  it.each(corners)('%s', (_name, from, to) => {
    expect(bandBetween(from, to)).toEqual({ x: 100, y: 50, w: 300, h: 200 });
    expect(drag(from, to).sent).toEqual({ x: 100, y: 50, width: 300, height: 200 });
  });
});

describe('the minimum size', () => {
  const cases: [string, Pt, boolean][] = [
    ['9 by 200 is dropped', { x: 9, y: 200 }, false],
    ['200 by 9 is dropped', { x: 200, y: 9 }, false],
    ['10 by 10 is taken', { x: 10, y: 10 }, true],
  ];
  it.each(cases)('%s', (_name, size, taken) => {
    const { sent, state } = drag({ x: 50, y: 50 }, { x: 50 + size.x, y: 50 + size.y });
    if (taken) {
      expect(sent).toEqual({ x: 50, y: 50, width: size.x, height: size.y });
      expect(state.rectangle).toEqual({ x: 50, y: 50, w: size.x, h: size.y });
    } else {
      expect(sent).toBeNull();
      expect(state.rectangle, 'the band goes, so the hint shows again').toBeNull();
    }
    expect(state.origin).toBeNull();
  });
});

describe('physical pixels', () => {
  it('at 1.5 a 640 by 360 drag from (100, 100) sends 150, 150, 960, 540 and reads 640 × 360', () => {
    const { sent, state } = drag({ x: 100, y: 100 }, { x: 740, y: 460 }, 1.5);
    expect(sent).toEqual({ x: 150, y: 150, width: 960, height: 540 });
    expect(bandLabel(state.rectangle!)).toBe('640 × 360');
  });
  const halves: [string, { x: number; y: number; w: number; h: number }, number, object][] = [
    ['halves go up', { x: 101, y: 33, w: 11, h: 13 }, 1.5, { x: 152, y: 50, width: 17, height: 20 }],
    ['below a half goes down', { x: 0.3, y: 0.2, w: 10.2, h: 10.6 }, 1, { x: 0, y: 0, width: 10, height: 11 }],
    ['ratio 0 counts as 1', { x: 7, y: 8, w: 20, h: 30 }, 0, { x: 7, y: 8, width: 20, height: 30 }],
    ['ratio 2', { x: 7, y: 8, w: 20, h: 30 }, 2, { x: 14, y: 16, width: 40, height: 60 }],
  ];
  it.each(halves)('%s', (_name, rect, ratio, want) => {
    expect(toPhysical(rect, ratio)).toEqual(want);
  });
  it('the label rounds fractional page pixels', () => {
    expect(bandLabel({ x: 0, y: 0, w: 100.5, h: 99.4 })).toBe('101 × 99');
  });
});

describe('clamping to the window', () => {
  const cases: [string, Pt, Pt][] = [
    ['inside stays', { x: 10, y: 20 }, { x: 10, y: 20 }],
    ['left and above', { x: -40, y: -1 }, { x: 0, y: 0 }],
    ['right and below', { x: 2000, y: 900 }, { x: 1280, y: 720 }],
  ];
  it.each(cases)('%s', (_name, p, want) => {
    expect(clampToWindow(p, 1280, 720)).toEqual(want);
  });
});

describe('the drag', () => {
  it('ignores presses of other buttons and moves or releases without a press', () => {
    const store = createAreaPickerStore();
    expect(store.getState().press({ x: 5, y: 5 }, 2)).toBe(false);
    store.getState().move({ x: 100, y: 100 });
    expect(store.getState().release(1)).toBeNull();
    expect(store.getState().rectangle).toBeNull();
  });

  it('a press starts an empty band at the pointer, replacing the last one', () => {
    const store = createAreaPickerStore();
    store.getState().press({ x: 10, y: 10 }, 0);
    store.getState().move({ x: 110, y: 110 });
    store.getState().release(1);
    store.getState().press({ x: 300, y: 200 }, 0);
    expect(store.getState().rectangle).toEqual({ x: 300, y: 200, w: 0, h: 0 });
    expect(store.getState().origin).toEqual({ x: 300, y: 200 });
  });

  it('after abandoning the drag the release sends nothing and the band stays', () => {
    const store = createAreaPickerStore();
    store.getState().press({ x: 10, y: 10 }, 0);
    store.getState().move({ x: 210, y: 110 });
    store.getState().abandonDrag();
    store.getState().move({ x: 400, y: 400 });
    expect(store.getState().release(1)).toBeNull();
    expect(store.getState().rectangle).toEqual({ x: 10, y: 10, w: 200, h: 100 });
  });

  it('the release position adds nothing: the band as last drawn is sent', () => {
    const store = createAreaPickerStore();
    store.getState().press({ x: 10, y: 10 }, 0);
    store.getState().move({ x: 60, y: 70 });
    expect(store.getState().release(1)).toEqual({ x: 10, y: 10, width: 50, height: 60 });
  });
});
