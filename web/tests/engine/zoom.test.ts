import { afterEach, describe, expect, it, vi } from 'vitest';
import type { CursorSample } from '../../src/engine/cursor_track';
import {
  clampViewCenter,
  computeKeyframes,
  cursorPositionAt,
  deadZoneTarget,
  followStiffness,
  fragmentAt,
  keyframeAt,
  MAX_VELOCITY,
  newFragmentId,
  recentPress,
  springStep,
  suggestZoomFragments,
  viewTransformAt,
  zoomAmountAt,
  type Keyframe,
  type ZoomFragment,
} from '../../src/engine/zoom';

function fragment(over: Partial<ZoomFragment> = {}): ZoomFragment {
  return {
    id: 'f',
    start: 2,
    end: 6,
    mode: 'follow-cursor',
    targetScale: 2,
    easeIn: 0.5,
    easeOut: 0.5,
    damping: 6,
    ...over,
  };
}

const move = (t: number, x: number, y: number): CursorSample => ({ t, x, y, kind: 'move' });
const down = (t: number, x: number, y: number): CursorSample => ({ t, x, y, kind: 'down' });

describe('zoomAmountAt', () => {
  // Times are exact in binary, so the boundaries are the ones named.
  it.each([
    ['before the start', fragment(), 1, 0],
    ['at the start', fragment(), 2, 0],
    ['half way through the ease-in', fragment(), 2.25, 0.875],
    ['at the end of the ease-in', fragment(), 2.5, 1],
    ['at full zoom', fragment(), 4, 1],
    ['at the start of the ease-out', fragment(), 5.5, 1],
    ['half way through the ease-out', fragment(), 5.75, 0.125],
    ['at the end', fragment(), 6, 0],
    ['after the end', fragment(), 7, 0],
    ['no ease-in: full at the start', fragment({ easeIn: 0 }), 2, 1],
    ['no ease-out: full at the end', fragment({ easeOut: 0 }), 6, 1],
    // A 1 s fragment with eases of 2 s zooms in over its first half and out over its second.
    ['short fragment, first quarter', fragment({ start: 0, end: 1, easeIn: 2, easeOut: 2 }), 0.25, 0.875],
    ['short fragment, middle', fragment({ start: 0, end: 1, easeIn: 2, easeOut: 2 }), 0.5, 1],
    ['short fragment, third quarter', fragment({ start: 0, end: 1, easeIn: 2, easeOut: 2 }), 0.75, 0.125],
    ['short fragment, end', fragment({ start: 0, end: 1, easeIn: 2, easeOut: 2 }), 1, 0],
    ['zero-length fragment', fragment({ start: 3, end: 3 }), 3, 0],
  ])('%s', (_name, f, t, amount) => {
    expect(zoomAmountAt(f, t)).toBeCloseTo(amount, 12);
  });
});

describe('cursorPositionAt', () => {
  const samples = [move(1, 0.1, 0.2), move(2, 0.3, 0.6), move(4, 0.7, 0.2)];
  it.each([
    [0, { x: 0.1, y: 0.2 }],
    [1, { x: 0.1, y: 0.2 }],
    [1.5, { x: 0.2, y: 0.4 }],
    [2, { x: 0.3, y: 0.6 }],
    [3, { x: 0.5, y: 0.4 }],
    [4, { x: 0.7, y: 0.2 }],
    [9, { x: 0.7, y: 0.2 }],
  ])('at %f s', (t, p) => {
    const got = cursorPositionAt(samples, t)!;
    expect(got.x).toBeCloseTo(p.x, 12);
    expect(got.y).toBeCloseTo(p.y, 12);
  });

  it('has nothing without samples', () => {
    expect(cursorPositionAt([], 1)).toBeNull();
  });

  it('takes the later of two samples at the same instant', () => {
    expect(cursorPositionAt([move(1, 0.1, 0.1), move(2, 0.2, 0.2), move(2, 0.4, 0.4), move(3, 0.5, 0.5)], 2)).toEqual({
      x: 0.4,
      y: 0.4,
    });
  });
});

describe('clampViewCenter', () => {
  it.each([
    ['scale 1 always shows the middle', { x: 0.1, y: 0.9 }, 1, { x: 0.5, y: 0.5 }],
    ['a scale below 1 counts as 1', { x: 0.1, y: 0.9 }, 0.5, { x: 0.5, y: 0.5 }],
    ['inside the allowed range it stays', { x: 0.3, y: 0.7 }, 2, { x: 0.3, y: 0.7 }],
    ['left and top edges at scale 2', { x: 0, y: 0.1 }, 2, { x: 0.25, y: 0.25 }],
    ['right and bottom edges at scale 2', { x: 1, y: 0.9 }, 2, { x: 0.75, y: 0.75 }],
    ['scale 4 allows closer to the edge', { x: 0, y: 1 }, 4, { x: 0.125, y: 0.875 }],
    ['just above scale 1', { x: 0, y: 1 }, 1.0000001, { x: 0.5, y: 0.5 }],
  ])('%s', (_name, p, s, want) => {
    const got = clampViewCenter(p, s);
    expect(got.x).toBeCloseTo(want.x, 6);
    expect(got.y).toBeCloseTo(want.y, 6);
  });
});

describe('followStiffness', () => {
  it.each([
    [0, 30],
    [1, 21.4545],
    [2, 10.7273],
    [3, 7.1515],
    [4, 5.3636],
    [5, 4.2909],
    [6, 4.2],
    [20, 4.2],
  ])('damping %i gives %f per second', (damping, omega) => {
    expect(followStiffness(fragment({ damping }))).toBeCloseTo(omega, 3);
  });
});

describe('springStep', () => {
  const still = { x: 0.2, y: 0.8, vx: 0, vy: 0 };

  it('stops dead on the goal instead of overshooting, on each axis', () => {
    const next = springStep({ x: 0.49, y: 0.51, vx: 3, vy: -3 }, { x: 0.5, y: 0.5 }, 1 / 120, 30, 1.05, 3.4);
    expect(next).toEqual({ x: 0.5, y: 0.5, vx: 0, vy: 0 });
  });

  it('moves toward the goal with the new velocity (semi-implicit Euler)', () => {
    const h = 1 / 120;
    const next = springStep(still, { x: 0.5, y: 0.5 }, h, 4.2, 1.05, 3.4);
    const vx = 4.2 * 4.2 * 0.3 * h;
    expect(next.vx).toBeCloseTo(vx, 12);
    expect(next.x).toBeCloseTo(0.2 + vx * h, 12);
    expect(next.vy).toBeCloseTo(-vx, 12);
  });

  it('bounds each velocity component', () => {
    // The first step alone would reach 7.5 frames a second.
    let s = springStep({ x: 0, y: 1, vx: 0, vy: 0 }, { x: 1, y: 0 }, 1 / 120, 30, 1.05, MAX_VELOCITY);
    expect([s.vx, s.vy]).toEqual([MAX_VELOCITY, -MAX_VELOCITY]);
    expect(s.x).toBeCloseTo(MAX_VELOCITY / 120, 12);
    for (let i = 0; i < 60; i++) {
      s = springStep(s, { x: 1, y: 0 }, 1 / 120, 30, 1.05, MAX_VELOCITY);
      expect(Math.abs(s.vx)).toBeLessThanOrEqual(MAX_VELOCITY);
      expect(Math.abs(s.vy)).toBeLessThanOrEqual(MAX_VELOCITY);
    }
  });

  it('limits the step to 0.05 s and keeps the position in the frame', () => {
    const long = springStep(still, { x: 0.5, y: 0.5 }, 10, 4.2, 1.05, 3.4);
    const capped = springStep(still, { x: 0.5, y: 0.5 }, 0.05, 4.2, 1.05, 3.4);
    expect(long).toEqual(capped);
    const out = springStep({ x: 0.999, y: 0.001, vx: 3.4, vy: -3.4 }, { x: 1.5, y: -0.5 }, 0.05, 4.2, 1.05, 3.4);
    expect(out.x).toBe(1);
    expect(out.y).toBe(0);
  });

  it('stays put at the goal', () => {
    expect(springStep({ x: 0.5, y: 0.5, vx: 0, vy: 0 }, { x: 0.5, y: 0.5 }, 1 / 120, 4.2, 1.05, 3.4)).toEqual({
      x: 0.5,
      y: 0.5,
      vx: 0,
      vy: 0,
    });
  });
});

describe('deadZoneTarget', () => {
  // At scale 2 the dead zone is 0.25 / 2 = 0.125 of the frame on each side of the target.
  const prev = { x: 0.5, y: 0.5 };
  it.each([
    ['within the zone on both axes', { x: 0.6, y: 0.4 }, 2, { x: 0.5, y: 0.5 }],
    ['out of the zone on x only', { x: 0.7, y: 0.55 }, 2, { x: 0.7, y: 0.5 }],
    ['out of the zone on y only', { x: 0.45, y: 0.25 }, 2, { x: 0.5, y: 0.25 }],
    ['out on both axes', { x: 0.3, y: 0.7 }, 2, { x: 0.3, y: 0.7 }],
    ['exactly at the zone edge stays', { x: 0.625, y: 0.375 }, 2, { x: 0.5, y: 0.5 }],
    ['the jump is clamped to the visible window', { x: 0.95, y: 0.02 }, 2, { x: 0.75, y: 0.25 }],
    ['a larger scale narrows the zone', { x: 0.6, y: 0.5 }, 4, { x: 0.6, y: 0.5 }],
  ])('%s', (_name, cursor, s, want) => {
    const got = deadZoneTarget(prev, cursor, s, 0.5);
    expect(got.x).toBeCloseTo(want.x, 12);
    expect(got.y).toBeCloseTo(want.y, 12);
  });

  it('bounds the zone fraction to 0.2..0.95', () => {
    // Fraction 0 acts as 0.2: a zone of 0.05 at scale 2.
    expect(deadZoneTarget(prev, { x: 0.56, y: 0.5 }, 2, 0)).toEqual({ x: 0.56, y: 0.5 });
    expect(deadZoneTarget(prev, { x: 0.54, y: 0.5 }, 2, 0)).toEqual({ x: 0.5, y: 0.5 });
    // Fraction 5 acts as 0.95: a zone of 0.2375 at scale 2.
    expect(deadZoneTarget(prev, { x: 0.73, y: 0.5 }, 2, 5)).toEqual({ x: 0.5, y: 0.5 });
  });
});

describe('recentPress', () => {
  const presses = [down(0, 0.1, 0.1), down(1, 0.2, 0.2), down(3, 0.3, 0.3)];
  it.each([
    ['exactly hold after a press', 0.4, { x: 0.1, y: 0.1 }],
    ['just past hold', 0.41, null],
    ['at the press itself', 1, { x: 0.2, y: 0.2 }],
    ['before any press', -0.1, null],
    ['a later press is not yet made', 2.9, null],
    ['the latest press wins', 3.2, { x: 0.3, y: 0.3 }],
  ])('%s (t = %f)', (_name, t, want) => {
    expect(recentPress(presses, t, 0.4)).toEqual(want);
  });

  it('uses the difference as computed: 0.9 - 0.5 is exactly 0.4', () => {
    expect(0.9 - 0.5).toBe(0.4);
    expect(recentPress([down(0.5, 0.6, 0.6)], 0.9, 0.4)).toEqual({ x: 0.6, y: 0.6 });
  });

  it('stops at the first press older than hold', () => {
    expect(recentPress([down(0.1, 0.5, 0.5), down(0.2, 0.6, 0.6)], 5, 0.4)).toBeNull();
  });
});

describe('computeKeyframes', () => {
  it('gives nothing for a fragment of 0.01 s or less, and then the screen is whole', () => {
    // 0.01 - 0 is exactly 0.01 (1.01 - 1 would be 0.010000000000000009).
    for (const [start, end] of [[0, 0.01], [0.5, 0.5078125], [3, 3], [4, 3]]) {
      const k = computeKeyframes(fragment({ start, end }), [move(0, 0.2, 0.2)]);
      expect(k).toEqual([]);
      expect(viewTransformAt(start, k, 1600, 900)).toEqual({ x: 0, y: 0, scale: 1 });
    }
    expect(computeKeyframes(fragment({ start: 0, end: 0.0100001 }), [])).toHaveLength(3);
  });

  it('has 120 keyframes a second plus one, up to 1/120 s past the end', () => {
    const k = computeKeyframes(fragment({ start: 2, end: 3 }), []);
    expect(k).toHaveLength(121);
    expect(k[0].t).toBe(2);
    expect(k[120].t).toBeCloseTo(3, 12);
    const odd = computeKeyframes(fragment({ start: 0, end: 0.5 + 1 / 240 }), []);
    expect(odd).toHaveLength(62);
    expect(odd[61].t).toBeGreaterThan(0.5 + 1 / 240);
  });

  it('without cursor samples zooms on the middle and stays there', () => {
    const k = computeKeyframes(fragment(), []);
    for (const kf of k) {
      expect(kf.x).toBe(0.5);
      expect(kf.y).toBe(0.5);
    }
    expect(Math.max(...k.map((kf) => kf.scale))).toBe(2);
  });

  it('a target scale of 1 gives scale 1 and the identity throughout', () => {
    const k = computeKeyframes(fragment({ targetScale: 1 }), [move(2, 0.1, 0.9), down(3, 0.9, 0.1)]);
    expect(k.every((kf) => kf.scale === 1)).toBe(true);
    for (const t of [2, 2.25, 4, 5.9]) expect(viewTransformAt(t, k, 1689.6, 950.4)).toEqual({ x: 0, y: 0, scale: 1 });
  });

  it('eases in on the cursor position at the start and follows only at full zoom', () => {
    const samples = [move(0, 0.1, 0.3), move(2, 0.1, 0.3), move(2.2, 0.9, 0.3), move(10, 0.9, 0.3)];
    const k = computeKeyframes(fragment(), samples);
    const easing = k.filter((kf) => kf.t < 2.5);
    // Clamped at the peak scale 2: x 0.1 becomes 0.25.
    for (const kf of easing) expect([kf.x, kf.y]).toEqual([0.25, 0.3]);
    const following = k.filter((kf) => kf.scale === 2);
    expect(following.length).toBeGreaterThan(100);
    expect(following.at(-1)!.x).toBeCloseTo(0.75, 3);
  });

  it('with no ease-in starts in the middle at full zoom and springs to the cursor', () => {
    const k = computeKeyframes(fragment({ easeIn: 0 }), [move(0, 0.3, 0.7)]);
    expect(k[0].scale).toBe(2);
    expect(k[0].x).toBeGreaterThan(0.49);
    expect(k[0].x).toBeLessThan(0.5);
    expect(k[240].x).toBeCloseTo(0.3, 2);
    expect(k[240].y).toBeCloseTo(0.7, 2);
  });

  it('moves the centre at most MAX_VELOCITY per second while following', () => {
    const samples = [move(0, 0.05, 0.05), move(3, 0.05, 0.05), move(3.01, 0.95, 0.95), move(9, 0.95, 0.95)];
    const k = computeKeyframes(fragment({ damping: 1 }), samples);
    for (let i = 1; i < k.length; i++) {
      if (k[i].scale !== 2 || k[i - 1].scale !== 2) continue;
      expect(Math.abs(k[i].x - k[i - 1].x)).toBeLessThanOrEqual(MAX_VELOCITY / 120 + 1e-12);
      expect(Math.abs(k[i].y - k[i - 1].y)).toBeLessThanOrEqual(MAX_VELOCITY / 120 + 1e-12);
    }
  });

  it.each([
    ['leaves the dead zone: the camera goes back to it', 0.5, 0.5],
    ['stays in the dead zone around the press: the camera stays', 0.6, 0.7],
  ])('a press pulls the camera for 0.4 s; then the cursor %s', (_name, back, settled) => {
    // The cursor rests at 0.5, presses at 0.7 at 3 s and is back at `back` at once.
    const samples = [move(0, 0.5, 0.5), move(2.999, 0.5, 0.5), down(3, 0.7, 0.5), move(3.001, back, 0.5)];
    const k = computeKeyframes(fragment({ easeIn: 0, easeOut: 0 }), samples);
    const at = (t: number) => k[Math.round((t - 2) * 120)];
    expect(at(2.99).x).toBeCloseTo(0.5, 6);
    expect(at(3.4).x).toBeGreaterThan(0.6);
    expect(at(5.5).x).toBeCloseTo(settled, 2);
  });

  it('presses more than 0.65 s before the fragment never count, closer ones do', () => {
    const f = fragment({ easeIn: 0 });
    const path = (kind: string, t: number) =>
      computeKeyframes(f, [move(0, 0.5, 0.5), { t, x: 0.9, y: 0.9, kind }]);
    // The same position as a press or as a plain movement: only the press pulls harder.
    expect(path('down', 2 - 0.6625)).toEqual(path('move', 2 - 0.6625));
    expect(path('down', 2 - 0.375)[1].x).toBeGreaterThan(path('move', 2 - 0.375)[1].x);
  });

  it('finds a cursor that rests since before the window (the sampler keeps only changes)', () => {
    // The only sample is 5 s before the fragment: the cursor has stayed at (0.2, 0.8) since.
    const k = computeKeyframes(fragment({ start: 5, end: 9, targetScale: 3 }), [move(0, 0.2, 0.8)]);
    const full = k.filter((kf) => kf.scale === 3);
    for (const kf of [k[0], ...full]) {
      // Clamped for scale 3: the visible window's centre stays 1/6 from the edges.
      expect(kf.x).toBeCloseTo(0.2, 12);
      expect(kf.y).toBeCloseTo(0.8, 12);
    }
  });

  it('eases out from where the follow left off to the middle', () => {
    const k = computeKeyframes(fragment(), [move(0, 0.7, 0.7)]);
    const outFrom = k.find((kf) => kf.t > 5.5 && kf.scale < 2)!;
    expect(outFrom.x).toBeGreaterThan(0.6);
    const last = k.at(-1)!;
    expect(last.scale).toBe(1);
    expect([last.x, last.y]).toEqual([0.5, 0.5]);
  });

  it('damping 6 and damping 20 give the same camera path', () => {
    const samples = [move(0, 0.2, 0.2), move(3, 0.8, 0.6), down(4, 0.3, 0.7), move(5, 0.6, 0.1)];
    expect(computeKeyframes(fragment({ damping: 20 }), samples)).toEqual(
      computeKeyframes(fragment({ damping: 6 }), samples),
    );
  });
});

describe('keyframeAt', () => {
  const k: Keyframe[] = [
    { t: 1, x: 0.2, y: 0.4, scale: 1 },
    { t: 2, x: 0.4, y: 0.2, scale: 2 },
    { t: 3, x: 0.4, y: 0.2, scale: 3 },
  ];
  it.each([
    [0, { t: 0, x: 0.2, y: 0.4, scale: 1 }],
    [1.5, { t: 1.5, x: 0.3, y: 0.3, scale: 1.5 }],
    [2, { t: 2, x: 0.4, y: 0.2, scale: 2 }],
    [2.75, { t: 2.75, x: 0.4, y: 0.2, scale: 2.75 }],
    [4, { t: 4, x: 0.4, y: 0.2, scale: 3 }],
  ])('at %f s', (t, want) => {
    const got = keyframeAt(k, t);
    expect(got.t).toBe(want.t);
    expect(got.x).toBeCloseTo(want.x, 12);
    expect(got.y).toBeCloseTo(want.y, 12);
    expect(got.scale).toBeCloseTo(want.scale, 12);
  });

  it('gives the whole screen for an empty list', () => {
    expect(keyframeAt([], 7)).toEqual({ t: 7, x: 0.5, y: 0.5, scale: 1 });
  });
});

describe('fragmentAt', () => {
  const a = fragment({ id: 'a', start: 1, end: 3 });
  const b = fragment({ id: 'b', start: 3, end: 5 });
  const c = fragment({ id: 'c', start: 2, end: 6 });
  it.each([
    [0.5, null],
    [1, 'a'],
    [3, 'a'],
    [3.5, 'b'],
    [5.5, 'c'],
    [6, 'c'],
    [6.5, null],
  ])('at %f s', (t, id) => {
    expect(fragmentAt([a, b, c], t)?.id ?? null).toBe(id);
  });
});

describe('viewTransformAt', () => {
  it('is the identity without keyframes or with just one', () => {
    expect(viewTransformAt(1, null, 100, 100)).toEqual({ x: 0, y: 0, scale: 1 });
    expect(viewTransformAt(1, undefined, 100, 100)).toEqual({ x: 0, y: 0, scale: 1 });
    expect(viewTransformAt(1, [{ t: 1, x: 0.2, y: 0.2, scale: 2 }], 100, 100)).toEqual({ x: 0, y: 0, scale: 1 });
  });

  it('puts the keyframe point at the centre at full zoom and grows with the zoom', () => {
    const k: Keyframe[] = [
      { t: 0, x: 0.25, y: 0.75, scale: 1 },
      { t: 1, x: 0.25, y: 0.75, scale: 2 },
    ];
    // Full zoom: the point (0.25, 0.75) of a 1000 x 500 rectangle lands at its centre.
    expect(viewTransformAt(1, k, 1000, 500)).toEqual({ x: 0, y: -500, scale: 2 });
    // Half way the translation is half of it.
    expect(viewTransformAt(0.5, k, 1000, 500)).toEqual({ x: 0, y: -250, scale: 1.5 });
  });

  it('takes the peak of a hand-made keyframe list as well as of a computed one', () => {
    const made: Keyframe[] = [
      { t: 0, x: 0.5, y: 0.5, scale: 3 },
      { t: 1, x: 0.5, y: 0.5, scale: 1.5 },
    ];
    // The peak here is 3, so at scale 1.5 the translation is a quarter of the full one.
    expect(viewTransformAt(1, made, 400, 400)).toEqual({ x: -100, y: -100, scale: 1.5 });
  });
});

// Mulberry32: a small seeded generator, so a failure names a case that can be rerun.
function random(seed: number): () => number {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

describe('the camera never shows an edge of the recording', () => {
  it('for random fragments, tracks and instants (1 px allowed)', () => {
    const rnd = random(20240611);
    let checked = 0;
    for (let round = 0; round < 150; round++) {
      const start = rnd() * 20;
      const f = fragment({
        start,
        end: start + 0.02 + rnd() * 6,
        targetScale: 1 + rnd() * 2.5,
        easeIn: rnd() < 0.2 ? 0 : rnd() * 2,
        easeOut: rnd() < 0.2 ? 0 : rnd() * 2,
        damping: 1 + Math.floor(rnd() * 20),
      });
      const samples: CursorSample[] = [];
      for (let t = start - 1 + rnd(); t < f.end + 1; t += 0.005 + rnd() * 0.3) {
        samples.push({ t, x: rnd() * 1.04 - 0.02, y: rnd() * 1.04 - 0.02, kind: rnd() < 0.08 ? 'down' : 'move' });
      }
      const keyframes = computeKeyframes(f, samples);
      const w = 200 + rnd() * 2400;
      const h = 200 + rnd() * 1400;
      for (let j = 0; j < 60; j++) {
        const t = f.start - 0.05 + rnd() * (f.end - f.start + 0.1);
        const v = viewTransformAt(t, keyframes, w, h);
        const where = `round ${round} t ${t} ${JSON.stringify(f)}`;
        expect(v.scale, where).toBeGreaterThanOrEqual(1);
        expect(v.x, where).toBeLessThanOrEqual(1);
        expect(v.y, where).toBeLessThanOrEqual(1);
        expect(v.x + w * v.scale, where).toBeGreaterThanOrEqual(w - 1);
        expect(v.y + h * v.scale, where).toBeGreaterThanOrEqual(h - 1);
        checked++;
      }
    }
    expect(checked).toBe(150 * 60);
  });
});

describe('suggestZoomFragments', () => {
  const ids = (list: ZoomFragment[]) => list.map((f) => [f.id, f.start, f.end]);

  it('has nothing without presses', () => {
    expect(suggestZoomFragments([move(1, 0.5, 0.5), { t: 2, x: 0.5, y: 0.5, kind: 'up' }], 10)).toEqual([]);
  });

  it('pads a single press and keeps the minimum length', () => {
    expect(suggestZoomFragments([down(0.2, 0.5, 0.5)], 10)).toEqual([
      {
        id: 'auto-0.00-0',
        start: 0,
        end: 1.2,
        mode: 'follow-cursor',
        targetScale: 1.5,
        easeIn: 0.6,
        easeOut: 0.6,
        damping: 6,
      },
    ]);
  });

  it.each([
    ['presses exactly 2.5 s apart share a cluster', [1, 3.5], 20, [['auto-0.50-0', 0.5, 4]]],
    [
      'a gap over 2.5 s opens a new cluster',
      [1, 3.625, 4],
      20,
      [
        ['auto-0.50-0', 0.5, 1.7],
        ['auto-3.13-1', 3.125, 4.5],
      ],
    ],
    ['a long cluster runs from first to last press, padded', [2, 4, 6, 8], 20, [['auto-1.50-0', 1.5, 8.5]]],
    ['cut by the end of the recording but still 0.625 s', [9.625], 9.75, [['auto-9.13-0', 9.125, 9.75]]],
    ['cut below 0.6 s: dropped, and the next id counts only what was kept', [5, 9.95], 10, [['auto-4.50-0', 4.5, 5.7]]],
    [
      'ids number the fragments added before',
      [0, 5, 9.95, 15],
      20,
      [
        ['auto-0.00-0', 0, 1.2],
        ['auto-4.50-1', 4.5, 5.7],
        ['auto-9.45-2', 9.45, 10.65],
        ['auto-14.50-3', 14.5, 15.7],
      ],
    ],
  ])('%s', (_name, times, duration, want) => {
    const samples = times.flatMap((t) => [move(t - 0.001, 0.4, 0.4), down(t, 0.4, 0.4), { t, x: 0.4, y: 0.4, kind: 'up' }]);
    const got = ids(suggestZoomFragments(samples, duration));
    expect(got.length).toBe(want.length);
    got.forEach(([id, s, e], i) => {
      expect(id).toBe(want[i][0]);
      expect(s).toBeCloseTo(want[i][1] as number, 12);
      expect(e).toBeCloseTo(want[i][2] as number, 12);
    });
  });

  it('gives the same fragments with the same ids when asked again', () => {
    const samples = [down(1, 0.5, 0.5), down(8, 0.5, 0.5)];
    expect(suggestZoomFragments(samples, 20)).toEqual(suggestZoomFragments(samples, 20));
  });
});

describe('newFragmentId', () => {
  afterEach(() => vi.restoreAllMocks());

  it('is "zf-", the time in base 36, "-" and five random base-36 digits', () => {
    vi.spyOn(Date, 'now').mockReturnValue(1718000000000);
    vi.spyOn(Math, 'random').mockReturnValue(0.123456789);
    expect(newFragmentId()).toBe(`zf-${(1718000000000).toString(36)}-${(0.123456789).toString(36).slice(2, 7)}`);
    expect(newFragmentId()).toMatch(/^zf-lx8[0-9a-z]+-[0-9a-z]{5}$/);
  });

  it('has fewer random digits when the number is short in base 36', () => {
    vi.spyOn(Math, 'random').mockReturnValueOnce(0.5).mockReturnValueOnce(0);
    expect(newFragmentId()).toMatch(/^zf-[0-9a-z]+-i$/);
    expect(newFragmentId()).toMatch(/^zf-[0-9a-z]+-$/);
  });
});
