import { describe, expect, it } from 'vitest';
import {
  exportFrameCount,
  exportSize,
  FrameChooser,
  presentationTime,
  seekTargetFor,
  sourceFrameFor,
  type EditEntry,
} from '../../src/export/export_frames';

describe('exportSize', () => {
  it.each([
    [720, 1280, 720],
    [1080, 1920, 1080],
    [1440, 2560, 1440],
    [480, 1920, 1080],
    [Number.NaN, 1920, 1080],
  ])('resolution %s gives %s x %s', (resolution, width, height) => {
    expect(exportSize(resolution)).toEqual({ width, height });
  });
});

describe('exportFrameCount', () => {
  it.each([
    [0, 1],
    [-3, 1],
    [Number.NaN, 1],
    [1 / 30, 1],
    [10.01, 301],
    [10, 300],
    // A whole number of frames computed in floating point must not gain one.
    [31 / 30, 31],
    [7 / 30, 7],
    [1001 / 30, 1001],
    [1.0334, 32],
  ])('%s s gives %s frames at 30 fps', (duration, frames) => {
    expect(exportFrameCount(duration, 30)).toBe(frames);
  });
});

/**
 * Presentation times of `count` frames stamped as the recorder's H.264 is: B-frames shift the
 * composition times by `offset` track units, and the edit list takes the shift back out; the
 * decoder sees times rounded to microseconds.
 */
function recordedTimes(fps: number, count: number, offset: number, edits: EditEntry[] = [{ segmentDuration: 0, mediaTime: offset }]) {
  const timescale = 15360;
  const step = timescale / fps;
  return Array.from({ length: count }, (_, k) => Math.round(presentationTime(offset + k * step, timescale, edits, 1000) * 1e6) / 1e6);
}

describe('source frame of each output frame', () => {
  it.each([30, 60, 24, 10])('at %s fps, frame i shows source floor((i/30 + 0.0005) * fps)', (fps) => {
    const count = fps * 4;
    const times = recordedTimes(fps, count, 1024);
    for (let i = 0; i < 150; i++) {
      const expected = Math.min(count - 1, Math.floor((i / 30 + 0.0005) * fps));
      expect(sourceFrameFor(times, i / 30), `output frame ${i}`).toBe(expected);
    }
  });

  it('ignoring the edit list puts the recorder\'s frames two off', () => {
    const withEdit = recordedTimes(30, 60, 1024);
    const without = recordedTimes(30, 60, 1024, []);
    expect(sourceFrameFor(withEdit, 10 / 30)).toBe(10);
    expect(sourceFrameFor(without, 10 / 30)).toBe(8);
  });

  it('an empty edit delays every frame', () => {
    const edits = [
      { segmentDuration: 500, mediaTime: -1 },
      { segmentDuration: 10_000, mediaTime: 0 },
    ];
    expect(presentationTime(0, 15360, edits, 1000)).toBeCloseTo(0.5, 9);
    expect(presentationTime(15360, 15360, edits, 1000)).toBeCloseTo(1.5, 9);
  });

  it.each([
    ['before the first frame', [0.5, 0.6], 0, 0],
    ['exactly on a frame', [0, 1 / 30, 2 / 30], 1 / 30, 1],
    ['a microsecond after the output time', [0, 0.033334], 1 / 30, 1],
    ['just past the slack', [0, 1 / 30 + 0.0006], 1 / 30, 0],
    ['after the last frame', [0, 0.1, 0.2], 5, 2],
  ])('%s', (_name, times, t, expected) => {
    expect(sourceFrameFor(times as number[], t as number)).toBe(expected);
  });

  it('has no frame to show from an empty source', () => {
    expect(sourceFrameFor([], 0)).toBe(-1);
  });
});

describe('FrameChooser', () => {
  /** Offers every time in order and collects the source index of each output frame. */
  function choose(times: number[], total: number): number[] {
    const chooser = new FrameChooser(30, total);
    const shown: number[] = [];
    const take = (pairs: [number, number][]) => {
      for (const [n, s] of pairs) {
        expect(n).toBe(shown.length);
        shown.push(s);
      }
    };
    times.forEach((t, k) => take(chooser.offer(k, t)));
    take(chooser.end());
    return shown;
  }

  it.each([
    ['30 fps', recordedTimes(30, 90, 1024), 90],
    ['60 fps', recordedTimes(60, 180, 1024), 90],
    ['24 fps', recordedTimes(24, 72, 1024), 90],
    ['10 fps', recordedTimes(10, 30, 1024), 90],
    ['a source that starts late', [0.2, 0.25, 0.3], 30],
    ['a shorter face cam', recordedTimes(30, 20, 1024), 90],
  ])('agrees with the search for %s', (_name, times, total) => {
    const shown = choose(times, total);
    expect(shown).toHaveLength(total);
    expect(shown).toEqual(Array.from({ length: total }, (_, i) => sourceFrameFor(times, i / 30)));
  });

  it('holds the last frame of a shorter source to the end', () => {
    const shown = choose(recordedTimes(30, 20, 1024), 60);
    expect(shown.slice(19)).toEqual(Array(41).fill(19));
  });

  it('assigns nothing without a frame', () => {
    expect(new FrameChooser(30, 5).end()).toEqual([]);
  });
});

describe('seekTargetFor', () => {
  it.each([
    [0, 10, 0.0005],
    [1, 10, 1.0005],
    [12, 10, 10],
    [1, 0, 1.0005],
    [1, Number.NaN, 1.0005],
  ])('t %s with duration %s seeks to %s', (t, d, target) => {
    expect(seekTargetFor(t, d)).toBeCloseTo(target, 9);
  });
});
