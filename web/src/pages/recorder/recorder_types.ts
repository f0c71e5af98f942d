// What the recorder bar hears from the native side.

export interface RecorderStatus {
  phase: string;
  projectId: string | null;
  elapsedSec: number | null;
  error: string | null;
}

export interface CaptureSource {
  id: string;
  kind: string;
  title: string;
  width: number;
  height: number;
  isPrimary: boolean;
}

export interface Microphone {
  id: string;
  name: string;
}

export interface AudioDevices {
  microphones: Microphone[];
  outputDevice: string | null;
}

/** Physical pixels of the display, relative to its top-left corner. */
export interface CropRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface PickedArea {
  sourceId: string;
  crop: CropRect;
}

/** The payload of "area://picked". */
export interface AreaPickedPayload extends CropRect {
  sourceId: string;
}

export const STATUS_KEYS = ['phase', 'projectId', 'elapsedSec', 'error'] as const;

/** A command's failure as the page shows it: the message text as it arrived. */
export function failureText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  return String(e);
}
