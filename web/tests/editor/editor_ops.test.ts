import { describe, expect, it } from 'vitest';
import type { CursorSample } from '../../src/engine/cursor_track';
import {
  addAtPlayhead,
  addSuggestions,
  captionPhaseLabel,
  captionProgressText,
  clampSeek,
  deleteById,
  editorKeyAction,
  isKeyRepeat,
  REPEAT_GAP_MS,
  exportFrameTotal,
  exportProgressText,
  formatClock,
  playheadPercent,
  sliderLabels,
  timelineFraction,
  updateById,
  usableCaptions,
  zoomChips,
  type KeyTargetKind,
} from '../../src/editor/editor_ops';
import { frag } from './fragments';


const down = (t: number): CursorSample => ({ t, x: 0.5, y: 0.5, kind: 'down' });

describe('a fragment added at the playhead', () => {
  it.each([
    // currentTime, duration, expected [start, end] or null
    [9.5, 10, [9, 10]],
    [0, 10, [0, 4]],
    [3, 10, [3, 7]],
    [12, 10, [9, 10]],
    [0, 0.7, null],
    [0, 0.8, [0, 0.8]],
    [0, 0, null],
    [0, Number.NaN, null],
  ] as const)('playhead %s of %s s', (currentTime, duration, expected) => {
    const edit = addAtPlayhead([], currentTime, duration, 'new');
    if (expected === null) {
      expect(edit).toBeNull();
      return;
    }
    expect(edit).not.toBeNull();
    expect(edit!.fragments).toEqual([
      { id: 'new', start: expected[0], end: expected[1], mode: 'follow-cursor', targetScale: 1.6, easeIn: 0.6, easeOut: 0.6, damping: 6 },
    ]);
    expect(edit!.selectedFragmentId).toBe('new');
  });

  it('goes after a fragment with an equal start and keeps the list sorted', () => {
    const list = [frag('a', 1, 3), frag('b', 2, 6), frag('c', 5, 8)];
    const edit = addAtPlayhead(list, 2, 10, 'new')!;
    expect(edit.fragments.map((f) => f.id)).toEqual(['a', 'b', 'new', 'c']);
    expect(list.map((f) => f.id)).toEqual(['a', 'b', 'c']);
  });
});

describe('click suggestions', () => {
  const samples = [down(1), down(2), down(8)];

  it('append sorted, clear the selection, and a second press adds twins with the same ids', () => {
    const first = addSuggestions([frag('hand', 1.0, 4)], samples, 20)!;
    expect(first.selectedFragmentId).toBeNull();
    expect(first.fragments.map((f) => [f.id, f.start])).toEqual([
      ['auto-0.50-0', 0.5],
      ['hand', 1],
      ['auto-7.50-1', 7.5],
    ]);
    const second = addSuggestions(first.fragments, samples, 20)!;
    expect(second.fragments.map((f) => f.id)).toEqual(['auto-0.50-0', 'auto-0.50-0', 'hand', 'auto-7.50-1', 'auto-7.50-1']);
    // Twins are deleted and changed together, since both go by id.
    expect(deleteById(second.fragments, 'auto-0.50-0').map((f) => f.id)).toEqual(['hand', 'auto-7.50-1', 'auto-7.50-1']);
    const changed = updateById(second.fragments, 'auto-7.50-1', { targetScale: 2.2 });
    expect(changed.filter((f) => f.targetScale === 2.2).map((f) => f.id)).toEqual(['auto-7.50-1', 'auto-7.50-1']);
    expect(changed.map((f) => f.start)).toEqual(second.fragments.map((f) => f.start));
  });

  it.each([
    ['no samples', [] as CursorSample[]],
    ['samples without a press', [{ t: 1, x: 0, y: 0, kind: 'move' }]],
  ])('do nothing with %s', (_name, list) => {
    expect(addSuggestions([frag('a', 0, 2)], list, 10)).toBeNull();
  });

  it('give chips that twins cannot collide on', () => {
    const twice = addSuggestions(addSuggestions([], samples, 20)!.fragments, samples, 20)!.fragments;
    const keys = zoomChips(twice, 20).map((c) => c.key);
    expect(new Set(keys).size).toBe(keys.length);
  });
});

describe('timeline numbers', () => {
  it.each([
    [-3, 10, 0],
    [4.25, 10, 4.25],
    [11, 10, 10],
    [Number.NaN, 10, 0],
    [5, -1, 0],
  ])('seek %s in %s s goes to %s', (t, duration, expected) => {
    expect(clampSeek(t, duration)).toBe(expected);
  });

  it.each([
    [150, 100, 200, 0.25],
    [50, 100, 200, 0],
    [400, 100, 200, 1],
    [150, 100, 0, 0],
  ])('a press at x %s on a timeline at %s, %s wide, is the fraction %s', (x, left, width, expected) => {
    expect(timelineFraction(x, left, width)).toBe(expected);
  });

  it.each([
    [5, 10, 50],
    [0, 0, 0],
    [3, -2, 0],
  ])('playhead at %s of %s s is at %s %%', (t, d, expected) => {
    expect(playheadPercent(t, d)).toBe(expected);
  });

  it('chips are placed by start and length, with one decimal in their texts', () => {
    const [chip] = zoomChips([frag('z', 2.25, 4.5, { targetScale: 1.5 })], 9);
    expect(chip).toEqual({
      key: 'z#0',
      id: 'z',
      leftPercent: 25,
      widthPercent: 25,
      label: '缩放片段 2.3 到 4.5 秒',
      tooltip: '×1.5 2.3s–4.5s',
    });
  });
});

describe('formatClock', () => {
  it.each([
    [3725, '62:05'],
    [0, '00:00'],
    [-1, '00:00'],
    [59.99, '00:59'],
    [60, '01:00'],
    [Number.POSITIVE_INFINITY, '00:00'],
  ])('%s s reads %s', (s, text) => {
    expect(formatClock(s)).toBe(text);
  });
});

describe('export numbers', () => {
  it.each([
    [0, 0, '0 / 0 帧（0%）', 0],
    [3, 150, '3 / 150 帧（2%）', 2],
    [150, 150, '150 / 150 帧（100%）', 100],
    [1, 3, '1 / 3 帧（33%）', 100 / 3],
  ])('%s of %s frames', (done, total, text, percent) => {
    const got = exportProgressText(done, total);
    expect(got.text).toBe(text);
    expect(got.percent).toBeCloseTo(percent, 9);
  });

  it.each([
    [10.01, 301],
    [5, 150],
    [0, 0],
  ])('%s s make %s frames at 30 fps', (d, n) => {
    expect(exportFrameTotal(d, 30)).toBe(n);
  });
});

describe('editor keys', () => {
  const kinds: KeyTargetKind[] = ['none', 'button', 'slider', 'toggle', 'list', 'text'];
  it.each([
    ['Space', ['toggle-playback', null, null, null, null, null]],
    ['Delete', ['delete-fragment', 'delete-fragment', 'delete-fragment', 'delete-fragment', null, null]],
    ['Backspace', ['delete-fragment', 'delete-fragment', 'delete-fragment', 'delete-fragment', null, null]],
    ['KeyD', [null, null, null, null, null, null]],
    ['Enter', [null, null, null, null, null, null]],
  ] as const)('%s on each kind of target', (code, expected) => {
    expect(kinds.map((k) => editorKeyAction(code, k))).toEqual(expected);
  });

  it.each([
    ['Space', null],
    ['Delete', 'delete-fragment'],
  ] as const)('a repeated %s on no control does %s', (code, expected) => {
    expect(editorKeyAction(code, 'none', true)).toBe(expected);
  });

  it.each([
    [false, Infinity, false],
    [false, 500, false],
    [false, REPEAT_GAP_MS, false],
    [false, 0, true],
    [false, REPEAT_GAP_MS - 1, true],
    [true, Infinity, true],
  ])('a press marked %s, %s ms after the release, repeats: %s', (marked, since, expected) => {
    expect(isKeyRepeat(marked, since)).toBe(expected);
  });
});

describe('captions read from a file or an answer', () => {
  it('keep only elements with finite times and a text', () => {
    const got = usableCaptions([
      { start: 0, end: 1, text: '你好' },
      { start: 1, end: null, text: 'x' },
      { start: '2', end: 3, text: 'x' },
      { start: 3, end: 4 },
      null,
      'text',
      { start: 4, end: 5, text: '', extra: 1 },
    ]);
    expect(got).toEqual([
      { start: 0, end: 1, text: '你好' },
      { start: 4, end: 5, text: '' },
    ]);
  });

  it.each([[null], [{}], ['[]'], [undefined]])('are none for %j', (v) => {
    expect(usableCaptions(v)).toEqual([]);
  });
});

describe('caption job texts', () => {
  it.each([
    ['downloading', '下载模型'],
    ['transcribing', '识别中'],
    ['verifying', '校验模型'],
    ['preparing', '处理中'],
    ['extracting', '处理中'],
    ['parsing', '处理中'],
    ['done', '处理中'],
  ])('phase %s reads %s', (phase, label) => {
    expect(captionPhaseLabel(phase)).toBe(label);
  });

  it.each([
    ['downloading', 0.37, '下载模型 37%'],
    ['extracting', 0.05, '处理中 5%'],
    ['verifying', 1, '校验模型 100%'],
    ['downloading', 0.005, '下载模型 1%'],
  ])('%s at %s reads %s', (phase, progress, text) => {
    expect(captionProgressText(phase, progress)).toBe(text);
  });
});

describe('slider labels', () => {
  it.each([
    [sliderLabels.padding(0.06), '边距 6%'],
    [sliderLabels.padding(0.18), '边距 18%'],
    [sliderLabels.cornerRadius(0.02), '圆角 2%'],
    [sliderLabels.cornerRadius(0.035), '圆角 4%'],
    [sliderLabels.targetScale(1.6), '缩放 ×1.6'],
    [sliderLabels.targetScale(2), '缩放 ×2.0'],
    [sliderLabels.damping(6), '跟随惯性 6'],
    [sliderLabels.ease(0.6, 2), '缓入 0.6s / 缓出 2.0s'],
  ])('%s', (got, want) => {
    expect(got).toBe(want);
  });
});
