// The cursor track of a recording (cursor.json): positions are fractions 0..1 of
// the captured rectangle, times are seconds on the recording's timeline.

export type CursorKind = 'move' | 'down' | 'up';

export interface CursorSample {
  t: number;
  x: number;
  y: number;
  kind: CursorKind | string;
}

export interface CaptureRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface CursorTrack {
  captureRect: CaptureRect;
  scaleFactor: number;
  samples: CursorSample[];
}

export type CursorTrackResult = { ok: true; track: CursorTrack } | { ok: false; error: string };

function isFiniteNumber(v: unknown): v is number {
  return typeof v === 'number' && Number.isFinite(v);
}

/**
 * Reads the parsed JSON of cursor.json. The writer puts null for a number that was
 * not finite; such a sample has no usable position and is left out. Samples are
 * kept in file order, which is time order; a track that is not is sorted by time
 * (stably), since every lookup on it bisects.
 */
export function readCursorTrack(value: unknown): CursorTrackResult {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) {
    return { ok: false, error: 'cursor.json is not an object' };
  }
  const raw = value as Record<string, unknown>;
  const rect = raw.captureRect as Record<string, unknown> | null | undefined;
  if (typeof rect !== 'object' || rect === null || !Array.isArray(raw.samples)) {
    return { ok: false, error: 'cursor.json lacks captureRect or samples' };
  }
  const num = (v: unknown) => (isFiniteNumber(v) ? v : 0);
  const samples: CursorSample[] = [];
  for (const s of raw.samples as unknown[]) {
    if (typeof s !== 'object' || s === null) continue;
    const { t, x, y, kind } = s as Record<string, unknown>;
    if (!isFiniteNumber(t) || !isFiniteNumber(x) || !isFiniteNumber(y)) continue;
    samples.push({ t, x, y, kind: typeof kind === 'string' ? kind : 'move' });
  }
  for (let i = 1; i < samples.length; i++) {
    if (samples[i].t < samples[i - 1].t) {
      samples.sort((a, b) => a.t - b.t);
      break;
    }
  }
  return {
    ok: true,
    track: {
      captureRect: { x: num(rect.x), y: num(rect.y), width: num(rect.width), height: num(rect.height) },
      scaleFactor: isFiniteNumber(raw.scaleFactor) ? raw.scaleFactor : 1,
      samples,
    },
  };
}
