// Messages between the exporter and its compose workers.
import type { CursorSample } from '../engine/cursor_track';
import type { Caption, Look, SceneLayout } from '../engine/scene';
import type { Keyframe, ZoomFragment } from '../engine/zoom';
import type { FrameSocketAddress } from './frame_socket';
import type { I420Planes } from './i420';

/** Everything a picture is composed from that stays the same for the whole export. */
export interface ComposeSetup {
  width: number;
  height: number;
  layout: SceneLayout;
  look: Look;
  fragments: ZoomFragment[];
  /** Keyframes by fragment id, worked out once on the page (the editor's function cannot travel). */
  keyframes: Record<string, Keyframe[]> | null;
  cursorSamples: CursorSample[];
  captions: Caption[] | null;
}

/** A decoded frame's planes. */
export type PlaneImage = { kind: 'i420'; data: ArrayBuffer } & I420Planes;

/**
 * The one picture a track shows from its end to the export's end, shared by every frame there:
 * it travels with `image` the first time to each receiver, which keeps it under `id`; after that
 * frames only name it. Never handed back for reuse.
 */
export interface HeldImage {
  kind: 'held';
  id: number;
  width: number;
  height: number;
  image?: PlaneImage;
}

/** A source picture: a decoded frame's planes, a bitmap taken from a video element, or a held one. */
export type SourceImage = PlaneImage | { kind: 'bitmap'; bitmap: ImageBitmap; width: number; height: number } | HeldImage;

export type ToComposer =
  | { type: 'setup'; setup: ComposeSetup }
  /** From now on frames go as raw pixels to the native endpoint instead of coming back as PNGs. */
  | { type: 'socket'; address: FrameSocketAddress }
  | { type: 'frame'; i: number; t: number; screen: SourceImage | null; face: SourceImage | null }
  /** Answer once the native side has written `total` frames from all the workers. */
  | { type: 'drain'; total: number };

/** Milliseconds of one frame's steps in its worker: drawn (recorded), painted, read, filtered, deflated. */
export interface ComposeTimings {
  convert: number;
  draw: number;
  paint: number;
  read: number;
  filter: number;
  deflate: number;
  base64: number;
  /** Converting the raw frame to 4:2:0 and packing it for the wire. */
  toI420: number;
  /** Waiting for a free message buffer: the frame before it still on its way to the endpoint. */
  room: number;
  /** Handing the raw frame to the connection (the endpoint's path). */
  send: number;
  /** Time this worker had nothing to do before the frame arrived. */
  idle: number;
}

export type FromComposer =
  | { type: 'png'; i: number; b64: string; bytes: number; timings: ComposeTimings; spent: SourceImage[] }
  /** The frame is on its way to the endpoint. */
  | { type: 'sent'; i: number; bytes: number; timings: ComposeTimings; spent: SourceImage[] }
  /** Every frame is written (failure null), or the native side's reason why not. */
  | { type: 'drained'; failure: string | null }
  | { type: 'error'; i: number; message: string; spent: SourceImage[] };

export const FRAME_ENCODE_FAILED = '帧编码失败';
/** The PNG's bytes could not be turned into base64 (no memory for the text). */
export const PNG_READ_FAILED = 'PNG 编码读取失败';
export const CANVAS_FAILED = '无法创建导出画布';
