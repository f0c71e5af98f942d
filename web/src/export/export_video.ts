// The editor's way into the frame exporter. The exporter renders every output frame
// of the composition in this page and hands them, in order, to the native export session.
import type { CursorSample } from '../engine/cursor_track';
import type { Keyframe, ZoomFragment } from '../engine/zoom';
import type { Caption, Look } from '../engine/scene';

export const EXPORT_FPS = 30;

export interface ExportOptions {
  projectId: string;
  /** Seconds to export, 0 or more. */
  duration: number;
  format: 'mp4' | 'webm' | 'gif';
  /** Output height chosen in the editor: 720, 1080 or 1440. */
  resolution: number;
  look: Look;
  videoUrl: string;
  faceCamUrl?: string;
  cursorSamples: CursorSample[];
  fragments: ZoomFragment[];
  getKeyframes?: (fragment: ZoomFragment) => Keyframe[];
  captions?: Caption[];
  hasAudio: boolean;
  onProgress?: (done: number, total: number) => void;
  signal?: AbortSignal;
}

/** {path} with finish_export's answer when it is a text; else that answer unchanged. */
export type ExportResult = { path: string } | unknown;

export async function exportVideo(_options: ExportOptions): Promise<ExportResult> {
  throw new Error('导出尚未接入');
}
