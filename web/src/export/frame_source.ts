// What the exporter reads source pictures from: one call per output frame, in frame order.
import type { SourceImage } from './compose_protocol';

export interface SourcePictures {
  screen: SourceImage | null;
  face: SourceImage | null;
}

export interface FrameSource {
  /** The screen video's own size (0 while unknown). */
  readonly videoWidth: number;
  readonly videoHeight: number;
  /** The pictures of output frame i at time t; called for i = 0, 1, … one after another. */
  frame(i: number, t: number): Promise<SourcePictures>;
  /** Takes back a plane buffer a compose worker is done with. */
  recycle?(buffer: ArrayBuffer): void;
  /** Lets go of everything the source holds; safe to call more than once. */
  close(): void;
}
