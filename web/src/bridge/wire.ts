// The shapes the native side sends and takes, defined once for every page.

/** The recorder's status: the answer of recorder_state and the payload of "recorder://state". */
export interface RecorderStatus {
  phase: string;
  projectId: string | null;
  elapsedSec: number | null;
  error: string | null;
}

/** Physical pixels of the display, relative to its top-left corner. */
export interface CropRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** The payload of "area://picked": the display and the rectangle drawn on it. */
export interface AreaPicked extends CropRect {
  sourceId: string;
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

/** One item of list_projects, newest first. */
export interface ProjectSummary {
  id: string;
  title: string;
  createdAt: string;
  durationSecs: number;
  width: number;
  height: number;
  hasCursorTrack: boolean;
  hasAudio: boolean;
  hasCamera: boolean;
}

/** The payload of "captions://progress". */
export interface CaptionProgressEvent {
  projectId: string;
  phase: string;
  progress: number;
}
