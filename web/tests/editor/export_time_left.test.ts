import { describe, expect, it } from 'vitest';
import { ExportRateTracker, exportSecondsLeft, timeLeftText } from '../../src/editor/export_time_left';

describe('export time left', () => {
  it.each([
    ['half done in 10 s at 30 fps: 10 s left', { at: 0, done: 0 }, { at: 10_000, done: 300 }, 600, 10_000, 10],
    ['counts from the first sample, not from zero frames', { at: 5_000, done: 100 }, { at: 15_000, done: 400 }, 700, 15_000, 10],
    ['ticks down between progress reports', { at: 0, done: 0 }, { at: 10_000, done: 300 }, 600, 14_000, 6],
    ['never below zero', { at: 0, done: 0 }, { at: 10_000, done: 300 }, 600, 60_000, 0],
    ['under a second of samples: unknown', { at: 0, done: 0 }, { at: 900, done: 30 }, 600, 900, null],
    ['no frame since the first sample: unknown', { at: 0, done: 30 }, { at: 5_000, done: 30 }, 600, 5_000, null],
  ])('%s', (_name, first, last, total, now, want) => {
    const got = exportSecondsLeft(first, last, total, now);
    if (want === null) expect(got).toBeNull();
    else expect(got).toBeCloseTo(want, 9);
  });

  it.each([
    [null, '正在估算剩余时间…'],
    [Infinity, '正在估算剩余时间…'],
    [0, '剩余约 1 秒'],
    [8.4, '剩余约 8 秒'],
    [59.6, '剩余约 1 分 0 秒'],
    [125, '剩余约 2 分 5 秒'],
    [3780, '剩余约 1 小时 3 分'],
  ])('%s s reads %s', (seconds, text) => {
    expect(timeLeftText(seconds)).toBe(text);
  });

  it('tracks one export from its first report and starts again when the count goes back', () => {
    const t = new ExportRateTracker();
    expect(t.text(600, 0)).toBe('正在估算剩余时间…');
    t.note(0, 1_000);
    t.note(150, 6_000);
    expect(t.text(600, 6_000)).toBe('剩余约 15 秒');
    t.note(0, 7_000); // a new export in the same card
    expect(t.text(600, 7_000)).toBe('正在估算剩余时间…');
    t.note(60, 9_000);
    expect(t.text(600, 9_000)).toBe('剩余约 18 秒');
  });
});
