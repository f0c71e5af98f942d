// Messages between a compose worker and its frame sender (frame_send_worker.ts): the sender
// owns the worker's connection to the native frame endpoint, so that its thread, never busy
// drawing, keeps the connection's data moving while the compose worker draws the next frame.
import type { FrameSocketAddress } from './frame_socket';

export type ToFrameSender =
  | { type: 'open'; address: FrameSocketAddress }
  /**
   * Frame i's whole message (header and pixels: the first `bytes` of the buffer), sent once there
   * is room; the buffer comes back.
   */
  | { type: 'frame'; i: number; message: ArrayBuffer; bytes: number }
  /** Answer once the native side has written `total` frames from all the connections. */
  | { type: 'drain'; total: number };

export type FromFrameSender =
  /** The connection has frame i; its buffer is free again. */
  | { type: 'sent'; i: number; message: ArrayBuffer }
  /** The connection failed, or the native side refused a frame: the first failure. */
  | { type: 'failed'; message: string }
  | { type: 'drained' };
