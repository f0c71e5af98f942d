import { describe, expect, it } from 'vitest';
import { readCursorTrack } from '../../src/engine/cursor_track';

// cursor.json as the recorder writes it: compact, shortest round-trip numbers,
// ".0" on whole numbers, exponents for tiny ones, null for a number that was not finite.
const WRITTEN =
  '{"captureRect":{"x":0.0,"y":0.0,"width":1920.0,"height":1080.0},"scaleFactor":1.0,"samples":[' +
  '{"t":0.0,"x":0.5,"y":0.5,"kind":"move"},{"t":1e-6,"x":0.25,"y":0.75,"kind":"down"},' +
  '{"t":0.5,"x":null,"y":0.75,"kind":"move"},{"t":1.25,"x":0.3,"y":0.7,"kind":"up"}]}';

describe('readCursorTrack', () => {
  it('reads the file as written and leaves out a sample with a null number', () => {
    const read = readCursorTrack(JSON.parse(WRITTEN));
    expect(read).toEqual({
      ok: true,
      track: {
        captureRect: { x: 0, y: 0, width: 1920, height: 1080 },
        scaleFactor: 1,
        samples: [
          { t: 0, x: 0.5, y: 0.5, kind: 'move' },
          { t: 0.000001, x: 0.25, y: 0.75, kind: 'down' },
          { t: 1.25, x: 0.3, y: 0.7, kind: 'up' },
        ],
      },
    });
  });

  it('reads an empty track', () => {
    const read = readCursorTrack({ captureRect: { x: 10, y: 20, width: 640, height: 480 }, scaleFactor: 1.5, samples: [] });
    expect(read.ok && read.track.samples).toEqual([]);
  });

  it('puts samples in time order, keeping the order of equal times', () => {
    const read = readCursorTrack({
      captureRect: { x: 0, y: 0, width: 1, height: 1 },
      scaleFactor: 1,
      samples: [
        { t: 2, x: 0.2, y: 0.2, kind: 'move' },
        { t: 1, x: 0.1, y: 0.1, kind: 'down' },
        { t: 1, x: 0.1, y: 0.1, kind: 'up' },
      ],
    });
    expect(read.ok && read.track.samples.map((s) => `${s.t}${s.kind}`)).toEqual(['1down', '1up', '2move']);
  });

  it.each([
    ['a non-object', 42],
    ['an array', []],
    ['null', null],
    ['no samples', { captureRect: { x: 0, y: 0, width: 1, height: 1 }, scaleFactor: 1 }],
    ['no capture rectangle', { scaleFactor: 1, samples: [] }],
  ])('refuses %s with a message', (_name, value) => {
    const read = readCursorTrack(value);
    expect(read.ok).toBe(false);
    expect(!read.ok && read.error).toMatch(/cursor\.json/);
  });
});
