// The zoom engine: turns zoom fragments and the cursor track into a camera over the
// recorded screen. Pure functions without state. Positions are fractions of the
// recorded frame (0 = left/top edge, 1 = right/bottom edge); times are seconds on
// the recording's timeline.
import type { CursorSample } from './cursor_track';

export interface ZoomFragment {
  id: string;
  start: number;
  end: number;
  mode: string;
  targetScale: number;
  easeIn: number;
  easeOut: number;
  damping: number;
}

/** The camera at one instant: the frame point shown at the rectangle's centre at full zoom. */
export interface Keyframe {
  t: number;
  x: number;
  y: number;
  scale: number;
}

/** Translation in pixels added to the screen rectangle's position, then a scale about that point. */
export interface ViewTransform {
  x: number;
  y: number;
  scale: number;
}

export interface Point {
  x: number;
  y: number;
}

export interface FollowState {
  x: number;
  y: number;
  vx: number;
  vy: number;
}

export const KEYFRAME_RATE = 120;
export const MAX_VELOCITY = 3.4;
export const FOLLOW_CENTER_TAU_SEC = 0.55;
export const FOLLOW_SPRING_ZETA = 1.05;
export const safeZoneInnerFraction = 0.5;
export const clickHoldSec = 0.4;

/** Samples this far outside a fragment still steer it (a press holds for clickHoldSec). */
const WINDOW_MARGIN_SEC = clickHoldSec + 0.25;
/** A fresh press pulls the camera harder than plain following. */
const PRESS_STIFFNESS_FACTOR = 1.35;

export const FOLLOW_CURSOR_MODE = 'follow-cursor';

/** What a fragment added by hand starts with, besides its place and its id. */
export const HAND_FRAGMENT_DEFAULTS = {
  mode: FOLLOW_CURSOR_MODE,
  targetScale: 1.6,
  easeIn: 0.6,
  easeOut: 0.6,
  damping: 6,
} as const;

export function clamp(value: number, lo: number, hi: number): number {
  return Math.min(hi, Math.max(lo, value));
}

export function easeOutCubic(u: number): number {
  const c = clamp(u, 0, 1);
  return 1 - (1 - c) ** 3;
}

/** The fraction 0..1 of the fragment's zoom reached at t; each ease is at most half the fragment. */
export function zoomAmountAt(f: ZoomFragment, t: number): number {
  const length = Math.max(0.000001, f.end - f.start);
  const r = clamp(t - f.start, 0, length);
  const a = clamp(f.easeIn, 0, length / 2);
  const b = clamp(f.easeOut, 0, length / 2);
  if (a > 0 && r < a) return easeOutCubic(r / a);
  if (b > 0 && r > length - b) return 1 - easeOutCubic(clamp((r - (length - b)) / b, 0, 1));
  return 1;
}

/** Index of the last element whose t is at or before t (-1 when none). */
function lastAtOrBefore(items: readonly { t: number }[], t: number): number {
  let lo = 0;
  let hi = items.length - 1;
  let found = -1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (items[mid].t <= t) {
      found = mid;
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  return found;
}

/** Index of the first element whose t is at or after t (items.length when none). */
function firstAtOrAfter(items: readonly { t: number }[], t: number): number {
  let lo = 0;
  let hi = items.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (items[mid].t < t) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

/** The cursor position at t, interpolated between samples; null without samples. */
export function cursorPositionAt(samples: readonly CursorSample[], t: number): Point | null {
  const count = samples.length;
  if (count === 0) return null;
  const first = samples[0];
  const last = samples[count - 1];
  if (t <= first.t) return { x: first.x, y: first.y };
  if (t >= last.t) return { x: last.x, y: last.y };
  const i = lastAtOrBefore(samples, t);
  const a = samples[i];
  const b = samples[i + 1];
  const f = clamp((t - a.t) / Math.max(0.000001, b.t - a.t), 0, 1);
  return { x: a.x + (b.x - a.x) * f, y: a.y + (b.y - a.y) * f };
}

/** Moves p just far enough that the window visible at scale s stays inside the frame. */
export function clampViewCenter(p: Point, s: number): Point {
  const h = 0.5 / Math.max(1, s);
  if (h >= 1 - h - 0.000000001) return { x: 0.5, y: 0.5 };
  return { x: clamp(p.x, h, 1 - h), y: clamp(p.y, h, 1 - h) };
}

/** Angular frequency of the follow spring, per second. */
export function followStiffness(f: ZoomFragment): number {
  const tau = (FOLLOW_CENTER_TAU_SEC * f.damping) / 4;
  return clamp(2.95 / Math.max(tau, 0.065), 4.2, 30);
}

function springAxis(
  position: number,
  velocity: number,
  goal: number,
  h: number,
  omega: number,
  zeta: number,
  maxVelocity: number,
): [number, number] {
  const acceleration = omega * omega * (goal - position) - 2 * zeta * omega * velocity;
  const v = clamp(velocity + acceleration * h, -maxVelocity, maxVelocity);
  const p = clamp(position + v * h, 0, 1);
  // Reaching the goal from either side stops the camera dead there instead of overshooting.
  if ((position <= goal && p > goal) || (position >= goal && p < goal)) return [goal, 0];
  return [p, v];
}

/** One semi-implicit Euler step of the follow spring, each axis on its own. */
export function springStep(
  state: FollowState,
  goal: Point,
  dt: number,
  stiffness: number,
  zeta: number,
  maxVelocity: number,
): FollowState {
  const h = clamp(dt, 0.000001, 0.05);
  const [x, vx] = springAxis(state.x, state.vx, goal.x, h, stiffness, zeta, maxVelocity);
  const [y, vy] = springAxis(state.y, state.vy, goal.y, h, stiffness, zeta, maxVelocity);
  return { x, y, vx, vy };
}

/** The follow target: on each axis it jumps to the cursor only once the cursor leaves the dead zone. */
export function deadZoneTarget(previous: Point, cursor: Point, s: number, fraction: number): Point {
  const d = (0.5 / Math.max(1, s)) * clamp(fraction, 0.2, 0.95);
  const target = {
    x: Math.abs(cursor.x - previous.x) > d ? cursor.x : previous.x,
    y: Math.abs(cursor.y - previous.y) > d ? cursor.y : previous.y,
  };
  return clampViewCenter(target, s);
}

/** The position of the latest press at or before t that is at most hold seconds old, or null. */
export function recentPress(presses: readonly CursorSample[], t: number, hold: number): Point | null {
  for (let i = presses.length - 1; i >= 0; i--) {
    const press = presses[i];
    if (press.t > t) continue;
    if (t - press.t <= hold) return { x: press.x, y: press.y };
    return null;
  }
  return null;
}

// The largest scale of each keyframe list, so that a picture costs one bisection and one blend.
const peakScales = new WeakMap<readonly Keyframe[], number>();

function peakScaleOf(keyframes: readonly Keyframe[]): number {
  let peak = peakScales.get(keyframes);
  if (peak === undefined) {
    peak = 1;
    for (const k of keyframes) peak = Math.max(peak, k.scale);
    peakScales.set(keyframes, peak);
  }
  return peak;
}

/**
 * The camera path of one fragment at KEYFRAME_RATE. The result is treated as
 * immutable by every caller: its peak scale is remembered with it.
 */
export function computeKeyframes(f: ZoomFragment, samples: readonly CursorSample[]): Keyframe[] {
  const length = f.end - f.start;
  if (length <= 0.01) return [];
  const n = Math.ceil(length * KEYFRAME_RATE);
  const dt = 1 / KEYFRAME_RATE;

  // The samples near the fragment. The sampler keeps a sample only when the cursor
  // moves, so the one kept last before the window still tells where a resting cursor
  // is; it steers the position only, never as a press.
  const from = firstAtOrAfter(samples, f.start - WINDOW_MARGIN_SEC);
  const to = lastAtOrBefore(samples, f.end + WINDOW_MARGIN_SEC) + 1;
  const presses = samples.slice(from, to).filter((s) => s.kind === 'down');
  const nearby = samples.slice(Math.max(0, from - 1), to);

  let state: FollowState = { x: 0.5, y: 0.5, vx: 0, vy: 0 };
  let target: Point = { x: 0.5, y: 0.5 };
  const omega = followStiffness(f);
  const b = clamp(f.easeOut, 0, Math.max(0.000001, length) / 2);
  const outStart = b > 0 ? f.end - b : f.end;
  const peak = Math.max(1, f.targetScale);
  const startPos = cursorPositionAt(nearby, f.start) ?? { x: 0.5, y: 0.5 };
  const startCenter = clampViewCenter(startPos, peak);
  let outFrom: Point | null = null;

  const keyframes: Keyframe[] = [];
  for (let i = 0; i <= n; i++) {
    const t = f.start + i / KEYFRAME_RATE;
    const a = zoomAmountAt(f, t);
    const scale = 1 + (peak - 1) * a;
    let centre: Point;
    if (b > 0 && t > outStart && a < 1) {
      // Easing out: slide from where the follow left off to the middle, with the zoom.
      outFrom ??= { x: state.x, y: state.y };
      const p = { x: 0.5 + (outFrom.x - 0.5) * a, y: 0.5 + (outFrom.y - 0.5) * a };
      state = { x: p.x, y: p.y, vx: 0, vy: 0 };
      target = p;
      centre = clampViewCenter(state, scale);
    } else if (a < 1) {
      // Easing in: zoom on where the cursor was at the start, following nothing yet.
      state = { x: startCenter.x, y: startCenter.y, vx: 0, vy: 0 };
      target = startCenter;
      centre = clampViewCenter(state, peak);
    } else {
      const cursor = cursorPositionAt(nearby, t) ?? startPos;
      const press = recentPress(presses, t, clickHoldSec);
      const goal = press
        ? clampViewCenter(press, scale)
        : deadZoneTarget(target, cursor, scale, safeZoneInnerFraction);
      target = goal;
      const stiffness = press ? omega * PRESS_STIFFNESS_FACTOR : omega;
      state = springStep(state, goal, dt, stiffness, FOLLOW_SPRING_ZETA, MAX_VELOCITY);
      centre = clampViewCenter(state, scale);
    }
    keyframes.push({ t, x: centre.x, y: centre.y, scale });
  }
  peakScales.set(keyframes, peak);
  return keyframes;
}

/** The camera at t, blended linearly between the neighbouring keyframes. */
export function keyframeAt(keyframes: readonly Keyframe[], t: number): Keyframe {
  const count = keyframes.length;
  if (count === 0) return { t, x: 0.5, y: 0.5, scale: 1 };
  const first = keyframes[0];
  const last = keyframes[count - 1];
  if (t <= first.t) return { t, x: first.x, y: first.y, scale: first.scale };
  if (t >= last.t) return { t, x: last.x, y: last.y, scale: last.scale };
  const i = lastAtOrBefore(keyframes, t);
  const a = keyframes[i];
  const b = keyframes[i + 1];
  const f = (t - a.t) / Math.max(0.000000001, b.t - a.t);
  return {
    t,
    x: a.x + (b.x - a.x) * f,
    y: a.y + (b.y - a.y) * f,
    scale: a.scale + (b.scale - a.scale) * f,
  };
}

/** The first fragment in list order whose span (ends included) holds t. */
export function fragmentAt(fragments: readonly ZoomFragment[], t: number): ZoomFragment | null {
  for (const f of fragments) {
    if (f.start <= t && t <= f.end) return f;
  }
  return null;
}

const IDENTITY: ViewTransform = Object.freeze({ x: 0, y: 0, scale: 1 });

/** The translation and scale of a w x h screen rectangle at t; identity without a path. */
export function viewTransformAt(
  t: number,
  keyframes: readonly Keyframe[] | null | undefined,
  w: number,
  h: number,
): ViewTransform {
  if (!keyframes || keyframes.length < 2) return { ...IDENTITY };
  const k = keyframeAt(keyframes, t);
  const peak = peakScaleOf(keyframes);
  const m = peak > 1.0001 ? clamp((k.scale - 1) / (peak - 1), 0, 1) : 0;
  return {
    x: m * (w / 2 - k.x * w * peak),
    y: m * (h / 2 - k.y * h * peak),
    scale: k.scale,
  };
}

const SUGGESTION = { scale: 1.5, clusterGapSec: 2.5, padSec: 0.5, minSec: 1.2, shortestSec: 0.6 };

/** Zoom fragments around clusters of presses of the left button. */
export function suggestZoomFragments(samples: readonly CursorSample[], duration: number): ZoomFragment[] {
  const presses = samples.filter((s) => s.kind === 'down').map((s) => s.t);
  if (presses.length === 0) return [];
  const clusters: [number, number][] = [];
  let first = presses[0];
  let previous = first;
  for (const t of presses.slice(1)) {
    if (t - previous > SUGGESTION.clusterGapSec) {
      clusters.push([first, previous]);
      first = t;
    }
    previous = t;
  }
  clusters.push([first, previous]);

  const result: ZoomFragment[] = [];
  for (const [from, to] of clusters) {
    const s = Math.max(0, from - SUGGESTION.padSec);
    const e = Math.min(duration, Math.max(to + SUGGESTION.padSec, s + SUGGESTION.minSec));
    if (e - s < SUGGESTION.shortestSec) continue;
    result.push({
      id: `auto-${s.toFixed(2)}-${result.length}`,
      start: s,
      end: e,
      mode: FOLLOW_CURSOR_MODE,
      targetScale: SUGGESTION.scale,
      easeIn: 0.6,
      easeOut: 0.6,
      damping: 6,
    });
  }
  return result;
}

/** "zf-", the time in base 36, "-", up to five random base-36 digits. */
export function newFragmentId(): string {
  return `zf-${Date.now().toString(36)}-${Math.random().toString(36).slice(2, 7)}`;
}
