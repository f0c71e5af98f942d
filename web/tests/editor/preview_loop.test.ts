import { describe, expect, it } from 'vitest';
import { faceCamCorrection, faceCamShouldPlay, screenHeld, type FaceCamSyncInput } from '../../src/editor/preview_loop';
import { stageFactor } from '../../src/editor/NativePreview';

const base: FaceCamSyncInput = {
  t: 2,
  faceTime: 2,
  faceDuration: 10,
  faceSeeking: false,
  forced: false,
  now: 10_000,
  lastCorrection: 0,
};

describe('face-cam correction', () => {
  it.each([
    ['in step', {}, null],
    ['small drift while both play', { faceTime: 2.2 }, null],
    ['drift above 0.35 s, a second after the last correction', { faceTime: 2.5 }, 2],
    ['drift above 0.35 s, too soon after the last correction', { faceTime: 2.5, lastCorrection: 9_500 }, null],
    ['drift above 0.03 s while forced (paused, seeking or a new element)', { faceTime: 2.05, forced: true }, 2],
    ['drift at most 0.03 s even when forced', { faceTime: 2.02, forced: true }, null],
    ['face cam still seeking', { faceTime: 5, forced: true, faceSeeking: true }, null],
    ['past the camera clip: held on its last frame', { t: 8, faceTime: 3, faceDuration: 4, forced: true }, 3.999],
    ['past the clip and already on its last frame', { t: 8, faceTime: 3.999, faceDuration: 4, forced: true }, null],
    ['past the clip while the screen plays: a lagging face cam goes to its last frame', { t: 4.2, faceTime: 3.77, faceDuration: 4 }, 3.999],
  ] as const)('%s', (_name, change, expected) => {
    const got = faceCamCorrection({ ...base, ...change });
    if (expected === null) expect(got).toBeNull();
    else expect(got).toBeCloseTo(expected, 9);
  });

  it.each([
    [false, false, 2, 4, true],
    [true, false, 2, 4, false],
    [false, true, 2, 4, false],
    [false, false, 4, 4, false],
    [false, false, 6, 4, false],
  ])('paused %s, ended %s, t %s of a %s s clip: plays %s', (paused, ended, t, d, plays) => {
    expect(faceCamShouldPlay(paused, ended, t, d)).toBe(plays);
  });

  // readyState 2 (current data only) is a playing video that waits: the face cam waits with it.
  it.each([
    [{ paused: false, seeking: false, readyState: 4 }, false],
    [{ paused: false, seeking: false, readyState: 3 }, false],
    [{ paused: false, seeking: false, readyState: 2 }, true],
    [{ paused: false, seeking: false, readyState: 1 }, true],
    [{ paused: true, seeking: false, readyState: 4 }, true],
    [{ paused: false, seeking: true, readyState: 4 }, true],
  ])('screen %o is held: %s', (main, held) => {
    expect(screenHeld(main)).toBe(held);
  });
});

describe('preview geometry', () => {
  it.each([
    [0, 0, 0],
    [800, 450, 800 / 1920],
    [1920, 400, 400 / 1080],
    [-5, 100, 0],
  ])('a %s x %s frame scales the stage by %s', (w, h, k) => {
    expect(stageFactor(w, h)).toBeCloseTo(k, 12);
  });
});
