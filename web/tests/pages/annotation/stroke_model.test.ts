import { describe, expect, it } from 'vitest';
import { createAnnotationStore } from '../../../src/pages/annotation/annotation_store';
import { eraseAt, isUndoKey, type InkPoint, type Stroke } from '../../../src/pages/annotation/stroke_model';

const stroke = (color: string, ...points: InkPoint[]): Stroke => ({ color, width: 6, alpha: 1, points });

function drawn(store: ReturnType<typeof createAnnotationStore>, ...points: InkPoint[]) {
  const [first, ...rest] = points;
  store.getState().press(0, first);
  for (const p of rest) store.getState().move(1, p);
  store.getState().release();
}

describe('a fresh store', () => {
  it('starts with the pen, the first colour, the middle width and no strokes', () => {
    const s = createAnnotationStore().getState();
    expect([s.tool, s.color, s.width, s.count]).toEqual(['pen', '#ff5459', 6, 0]);
  });
});

describe('the eraser reach', () => {
  // Both points on one axis from 0, so the distance is exactly the coordinate.
  const cases: [string, InkPoint, boolean][] = [
    ['exactly 0.012 across does not erase', [0.012, 0], false],
    ['exactly 0.012 down does not erase', [0, 0.012], false],
    ['0.0119 across erases', [0.0119, 0], true],
    ['0.0119 down erases', [0, 0.0119], true],
    ['the point itself erases', [0, 0], true],
  ];
  it.each(cases)('%s', (_name, press, erased) => {
    const strokes = [stroke('#ff5459', [0, 0], [0, 0.5])];
    expect(eraseAt(strokes, press)).toEqual(erased ? [] : null);
  });

  it('takes the newest stroke under the press first, one per press', () => {
    const older = stroke('#ff5459', [0.5, 0.5], [0.6, 0.5]);
    const newer = stroke('#38d996', [0.5, 0.5], [0.5, 0.6]);
    const once = eraseAt([older, newer], [0.5, 0.5]);
    expect(once).toEqual([older]);
    expect(eraseAt(once!, [0.5, 0.5])).toEqual([]);
  });
});

describe('the eraser through the store', () => {
  function withThreeStrokes() {
    const store = createAnnotationStore();
    drawn(store, [0.1, 0.1], [0.1, 0.9]);
    drawn(store, [0.2, 0.1], [0.2, 0.9]);
    drawn(store, [0.3, 0.1], [0.3, 0.9]);
    store.getState().setTool('eraser');
    return store;
  }

  it('a press ends at its stroke; a move with the primary button alone erases one more each', () => {
    const store = withThreeStrokes();
    store.getState().press(0, [0.3, 0.1]);
    expect(store.getState().count).toBe(2);
    expect(store.getState().current, 'an eraser press starts no stroke').toBeNull();
    store.getState().move(1, [0.2, 0.1]);
    store.getState().move(1, [0.1, 0.1]);
    expect(store.getState().count).toBe(0);
  });

  const ignored: [string, number][] = [
    ['no button', 0],
    ['secondary', 2],
    ['primary and secondary', 3],
  ];
  it.each(ignored)('a move with buttons %s erases nothing', (_name, buttons) => {
    const store = withThreeStrokes();
    store.getState().move(buttons, [0.1, 0.5]);
    expect(store.getState().count).toBe(3);
  });

  it('a secondary press draws and erases nothing', () => {
    const store = withThreeStrokes();
    expect(store.getState().press(2, [0.1, 0.1])).toBe(false);
    expect(store.getState().count).toBe(3);
    store.getState().setTool('pen');
    store.getState().press(2, [0.5, 0.5]);
    store.getState().move(0, [0.6, 0.6]);
    store.getState().release();
    expect([store.getState().count, store.getState().current]).toEqual([3, null]);
  });
});

describe('strokes', () => {
  it('keep the colour, width and opacity they started with', () => {
    const store = createAnnotationStore();
    store.getState().setTool('highlighter');
    store.getState().setColor('#4f9cf9');
    store.getState().setWidth(12);
    store.getState().press(0, [0.1, 0.2]);
    store.getState().setColor('#ffffff');
    store.getState().setWidth(3);
    store.getState().move(1, [0.3, 0.4]);
    store.getState().release();
    expect(store.getState().strokes).toEqual([{ color: '#4f9cf9', width: 12, alpha: 0.35, points: [[0.1, 0.2], [0.3, 0.4]] }]);
  });

  it('a press and release without a move is a finished stroke of one point; undo removes it', () => {
    const store = createAnnotationStore();
    store.getState().press(0, [0.5, 0.5]);
    store.getState().release();
    expect(store.getState().strokes).toEqual([stroke('#ff5459', [0.5, 0.5])]);
    expect(store.getState().count).toBe(1);
    store.getState().undo();
    expect(store.getState().count).toBe(0);
  });

  it('undo takes the newest, clear takes all, and either is nothing on no strokes', () => {
    const store = createAnnotationStore();
    const before = store.getState().strokes;
    store.getState().undo();
    store.getState().clear();
    expect(store.getState().strokes).toBe(before);
    drawn(store, [0.1, 0.1], [0.2, 0.2]);
    drawn(store, [0.3, 0.3], [0.4, 0.4]);
    store.getState().undo();
    expect(store.getState().strokes.map((s) => s.points[0])).toEqual([[0.1, 0.1]]);
    drawn(store, [0.5, 0.5], [0.6, 0.6]);
    store.getState().clear();
    expect([store.getState().strokes, store.getState().count]).toEqual([[], 0]);
  });

  it('a release without a stroke in progress does nothing', () => {
    const store = createAnnotationStore();
    const before = store.getState();
    store.getState().release();
    expect(store.getState()).toBe(before);
  });
});

describe('the undo key', () => {
  const cases: [string, { key: string; ctrlKey: boolean; metaKey: boolean }, boolean][] = [
    ['Ctrl+Z', { key: 'z', ctrlKey: true, metaKey: false }, true],
    ['Ctrl+Shift+Z', { key: 'Z', ctrlKey: true, metaKey: false }, true],
    ['Meta+Z', { key: 'z', ctrlKey: false, metaKey: true }, true],
    ['Meta+Shift+Z', { key: 'Z', ctrlKey: false, metaKey: true }, true],
    ['Z alone', { key: 'z', ctrlKey: false, metaKey: false }, false],
    ['Ctrl+Y', { key: 'y', ctrlKey: true, metaKey: false }, false],
  ];
  it.each(cases)('%s', (_name, e, undo) => {
    expect(isUndoKey(e)).toBe(undo);
  });
});
