// Messages between the exporter and its decode worker.
import type { SourceImage } from './compose_protocol';

export type ToDecoder =
  | { type: 'open'; screenUrl: string; faceUrl: string | null; fps: number; total: number }
  /** Output frames up to this index may be sent. */
  | { type: 'want'; upTo: number }
  | { type: 'recycle'; buffer: ArrayBuffer }
  | { type: 'close' };

export type FromDecoder =
  | { type: 'ready'; width: number; height: number; face: boolean }
  /** The decoder cannot read this video; the element path takes over. */
  | { type: 'unsupported'; reason: string }
  | { type: 'frame'; i: number; screen: SourceImage; face: SourceImage | null }
  | { type: 'error'; message: string }
  | { type: 'closed' };
