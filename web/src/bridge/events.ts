// Every event a page hears, with the one checked parser of its payload. listen() hands a
// handler the parsed payload and drops a payload its parser refuses (null).
import type { AreaPicked, CaptionProgressEvent, CropRect, RecorderStatus } from './wire';

function isObject(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === 'object';
}

function isFiniteNumber(value: unknown): value is number {
  return typeof value === 'number' && Number.isFinite(value);
}

/**
 * The four status keys of recorder_state's answer or a "recorder://state" payload; null
 * without a text phase. A key of the wrong type reads as null ("" as no project).
 */
export function parseRecorderStatus(payload: unknown): RecorderStatus | null {
  if (!isObject(payload) || typeof payload.phase !== 'string') return null;
  return {
    phase: payload.phase,
    projectId: typeof payload.projectId === 'string' && payload.projectId !== '' ? payload.projectId : null,
    elapsedSec: typeof payload.elapsedSec === 'number' ? payload.elapsedSec : null,
    error: typeof payload.error === 'string' ? payload.error : null,
  };
}

/**
 * A rectangle in physical pixels, as the array [x, y, width, height] of take_area_frame or the
 * object {x, y, width, height} of "area-frame://show"; null unless all four are finite numbers.
 */
export function parseCropRect(value: unknown): CropRect | null {
  let values: unknown[];
  if (Array.isArray(value)) {
    if (value.length !== 4) return null;
    values = value;
  } else if (isObject(value)) {
    values = [value.x, value.y, value.width, value.height];
  } else {
    return null;
  }
  if (!values.every(isFiniteNumber)) return null;
  const [x, y, width, height] = values as number[];
  return { x, y, width, height };
}

/** "area://picked": the display's id and the rectangle; null without a text id or a whole rectangle. */
export function parseAreaPicked(payload: unknown): AreaPicked | null {
  if (!isObject(payload) || typeof payload.sourceId !== 'string') return null;
  const crop = parseCropRect(payload);
  return crop ? { sourceId: payload.sourceId, ...crop } : null;
}

/** "recorder://level": the microphone's level; 0 when it is no finite number. */
export function parseLevel(payload: unknown): number {
  const level = Number(isObject(payload) ? payload.level : undefined);
  return Number.isFinite(level) ? level : 0;
}

/** "camera://visibility": whether the camera bubble is shown. */
export function parseVisibility(payload: unknown): boolean {
  return isObject(payload) && payload.visible === true;
}

/** "captions://progress"; null without a text project id and phase and a finite progress. */
export function parseCaptionProgress(payload: unknown): CaptionProgressEvent | null {
  if (!isObject(payload)) return null;
  const { projectId, phase, progress } = payload;
  if (typeof projectId !== 'string' || typeof phase !== 'string' || !isFiniteNumber(progress)) return null;
  return { projectId, phase, progress };
}

/** "library://open-project": the project id; null for anything but a non-empty text. */
export function parseProjectId(payload: unknown): string | null {
  return typeof payload === 'string' && payload !== '' ? payload : null;
}

/** An event that carries nothing the page reads. */
const signal = (): void => undefined;

/** Each event's parser; the handler receives what it answers, unless that is null. */
export const EVENT_PARSERS = {
  'recorder://state': parseRecorderStatus,
  'recorder://level': parseLevel,
  'recorder://shown': signal,
  'area://picked': parseAreaPicked,
  'area-frame://show': parseCropRect,
  'area-frame://hide': signal,
  'camera://visibility': parseVisibility,
  'captions://progress': parseCaptionProgress,
  'library://open-project': parseProjectId,
} satisfies Record<string, (payload: unknown) => unknown>;

export type EventName = keyof typeof EVENT_PARSERS;
/** Event name → the payload its handler receives. */
export type EventMap = { [E in EventName]: Exclude<ReturnType<(typeof EVENT_PARSERS)[E]>, null> };
