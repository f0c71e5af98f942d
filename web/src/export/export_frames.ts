// Frame arithmetic of an export: the output size, how many frames, and which source frame
// each output frame shows.

/** Output picture size for the editor's resolution choice. */
export function exportSize(resolution: number): { width: number; height: number } {
  if (resolution === 720) return { width: 1280, height: 720 };
  if (resolution === 1440) return { width: 2560, height: 1440 };
  return { width: 1920, height: 1080 };
}

/**
 * Frames in an export of `duration` seconds at `fps`: at least one. A duration that is a whole
 * number of frames in floating point (31 frames / 30 = 1.0333…) must not gain a frame, so the
 * product is allowed 1e-6 of slack before rounding up.
 */
export function exportFrameCount(duration: number, fps: number): number {
  const d = Number.isFinite(duration) && duration > 0 ? duration : 0;
  return Math.max(1, Math.ceil(d * fps - 1e-6));
}

/**
 * How far past i/fps an output frame looks for its source frame: a source frame stamped at
 * exactly the output time (give or take the microsecond rounding of container time stamps)
 * belongs to that output frame, not to the next.
 */
export const FRAME_TIME_SLACK = 0.0005;

/** Time the output frame i shows. */
export function outputFrameTime(i: number, fps: number): number {
  return i / fps;
}

/**
 * Index of the source frame output frame i shows, among source frames with ascending
 * presentation times (seconds, after the edit list): the last one at or before i/fps + slack.
 * Before the first source frame it shows the first; past the last it holds the last. -1 only
 * for a source without frames.
 */
export function sourceFrameFor(times: readonly number[], t: number): number {
  if (times.length === 0) return -1;
  const limit = t + FRAME_TIME_SLACK;
  let lo = 0;
  let hi = times.length - 1;
  if (times[0] > limit) return 0;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (times[mid] <= limit) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

/** Where a seek for the picture at t should land so the element shows that frame, not the one before. */
export function seekTargetFor(t: number, duration: number): number {
  const target = t + FRAME_TIME_SLACK;
  return Number.isFinite(duration) && duration > 0 ? Math.min(target, duration) : target;
}

/**
 * The streaming form of `sourceFrameFor`, for a decoder that hands out frames one at a time in
 * presentation order: each offered frame settles the output frames that belong to the frame
 * before it (or, before the first frame, to this one); `end` gives the rest to the last frame.
 * Assignments are [output index, source index], in ascending output order.
 */
export class FrameChooser {
  private next = 0;
  private held = -1;

  constructor(private readonly fps: number, private readonly total: number) {}

  /** Output frames still to be assigned. */
  get remaining(): number {
    return this.total - this.next;
  }

  offer(source: number, time: number): [number, number][] {
    const out: [number, number][] = [];
    while (this.next < this.total && time > outputFrameTime(this.next, this.fps) + FRAME_TIME_SLACK) {
      out.push([this.next++, this.held >= 0 ? this.held : source]);
    }
    this.held = source;
    return out;
  }

  end(): [number, number][] {
    const out: [number, number][] = [];
    if (this.held < 0) return out;
    while (this.next < this.total) out.push([this.next++, this.held]);
    return out;
  }
}

/** An edit list entry as the container holds it: media time in the track's units, duration in the movie's. */
export interface EditEntry {
  segmentDuration: number;
  mediaTime: number;
}

/**
 * Presentation time in seconds of a sample stamped `cts` (track units): the first edit with
 * media picks where presentation starts; empty edits before it delay everything.
 */
export function presentationTime(cts: number, timescale: number, edits: readonly EditEntry[], movieTimescale: number): number {
  let delay = 0;
  let start = 0;
  for (const e of edits) {
    if (e.mediaTime < 0) {
      delay += e.segmentDuration / (movieTimescale || 1);
      continue;
    }
    start = e.mediaTime;
    break;
  }
  return (cts - start) / timescale + delay;
}
