// A frame sender's connection to the native export's loopback frame endpoint. A frame is a
// 16-byte header (little-endian 32-bit index, width, height, pixel format) and the pixels; it
// goes in parts of FRAME_PART_BYTES pixel bytes, each a binary message with the frame's header,
// all but the last with FRAME_PART_FLAG in the pixel format. The native side answers every
// frame it wrote with the count written so far (8 bytes, little-endian); a text message is the
// failure that ended the intake, and the connection closes after it.

export const FRAME_HEADER_BYTES = 16;

/**
 * Pixel bytes per message. The web view moves a frame in messages of a few hundred kilobytes
 * about twice as fast as in one message of megabytes (bench_export_socket_transport).
 */
export const FRAME_PART_BYTES = 256 * 1024;
/** In a part's pixel format: more of this frame follows. */
export const FRAME_PART_FLAG = 0x100;

/**
 * Pixel formats on the wire: packed bytes in memory order, planar 4:2:0, or those planes as one
 * LZ4 block (its length is the message's).
 */
export const WIRE_PIXELS = { rgba: 1, bgra: 2, i420: 3, i420Lz4: 4 } as const;
export type WirePixels = keyof typeof WIRE_PIXELS;

export const SOCKET_FAILED = '导出帧连接失败';

/** Where the endpoint listens and the token that admits this session's clients. */
export interface FrameSocketAddress {
  url: string;
  token: string;
}

export function isFrameSocketAddress(v: unknown): v is FrameSocketAddress {
  if (typeof v !== 'object' || v === null) return false;
  const o = v as Record<string, unknown>;
  return typeof o.url === 'string' && o.url.startsWith('ws://127.0.0.1:') && typeof o.token === 'string' && o.token.length >= 32;
}

/** Writes the header into the first FRAME_HEADER_BYTES of `message`. */
export function writeFrameHeader(message: Uint8Array, i: number, width: number, height: number, pixels: WirePixels): void {
  const view = new DataView(message.buffer, message.byteOffset, FRAME_HEADER_BYTES);
  view.setUint32(0, i, true);
  view.setUint32(4, width, true);
  view.setUint32(8, height, true);
  view.setUint32(12, WIRE_PIXELS[pixels], true);
}

/**
 * Frames a connection may hand over beyond the last one the native side wrote: below the
 * native reorder window (32), so a frame that overtook a slower worker's is always held.
 */
export const FRAMES_UNWRITTEN = 24;

interface Waiter {
  /** Resolves once the native side wrote this many frames. */
  count: number;
  resolve(): void;
  reject(e: Error): void;
}

/**
 * One worker's connection. A frame is handed over as soon as there is room (`send`), so the
 * worker goes on composing while it travels; the native side's running count of frames
 * written tells when there is room and, at the end, when every frame is in (`drained`).
 */
export class FrameSocket {
  private readonly socket: WebSocket;
  private readonly opened: Promise<void>;
  private isOpen = false;
  private written = 0;
  private failure: Error | null = null;
  private waiters: Waiter[] = [];
  /** One part's message, reused: send() copies what it is given. */
  private part: Uint8Array | null = null;

  constructor(address: FrameSocketAddress) {
    this.socket = new WebSocket(`${address.url}?token=${encodeURIComponent(address.token)}`);
    this.socket.binaryType = 'arraybuffer';
    this.opened = new Promise<void>((resolve, reject) => {
      this.socket.onopen = () => {
        this.isOpen = true;
        resolve();
      };
      this.socket.onerror = () => reject(this.fail(new Error(SOCKET_FAILED)));
    });
    this.opened.catch(() => {});
    this.socket.onmessage = (e: MessageEvent<ArrayBuffer | string>) => {
      if (typeof e.data === 'string') {
        this.fail(new Error(e.data));
        return;
      }
      if (e.data.byteLength !== 8) return;
      this.written = Number(new DataView(e.data).getBigUint64(0, true));
      this.waiters = this.waiters.filter((w) => {
        if (w.count > this.written) return true;
        w.resolve();
        return false;
      });
    };
    this.socket.onclose = () => this.fail(new Error(SOCKET_FAILED));
  }

  /** Resolves once the connection is open and frame i may be handed over; rejects on failure. */
  async room(i: number): Promise<void> {
    await this.opened;
    await this.writtenAtLeast(i - FRAMES_UNWRITTEN);
  }

  /**
   * Hands one frame's message (header and pixels) over in parts (the data is copied, so the
   * buffer may be reused) on the open connection. A failure to come shows at the next `room`
   * or `drained`.
   */
  send(message: Uint8Array): void {
    if (this.failure) throw this.failure;
    if (!this.isOpen) throw new Error(SOCKET_FAILED);
    if (message.length <= FRAME_HEADER_BYTES + FRAME_PART_BYTES) {
      this.socket.send(message);
      return;
    }
    const part = (this.part ??= new Uint8Array(FRAME_HEADER_BYTES + FRAME_PART_BYTES));
    part.set(message.subarray(0, FRAME_HEADER_BYTES));
    const header = new DataView(part.buffer, 0, FRAME_HEADER_BYTES);
    const format = header.getUint32(12, true);
    for (let at = FRAME_HEADER_BYTES; at < message.length; at += FRAME_PART_BYTES) {
      const end = Math.min(message.length, at + FRAME_PART_BYTES);
      header.setUint32(12, end < message.length ? format | FRAME_PART_FLAG : format, true);
      part.set(message.subarray(at, end), FRAME_HEADER_BYTES);
      this.socket.send(part.subarray(0, FRAME_HEADER_BYTES + end - at));
    }
  }

  /** Resolves once the native side wrote `total` frames from all connections together. */
  drained(total: number): Promise<void> {
    return this.writtenAtLeast(total);
  }

  close(): void {
    this.socket.close();
  }

  private writtenAtLeast(count: number): Promise<void> {
    if (this.failure) return Promise.reject(this.failure);
    if (this.written >= count) return Promise.resolve();
    return new Promise<void>((resolve, reject) => this.waiters.push({ count, resolve, reject }));
  }

  /** The first failure stays; everyone still waiting gets it. */
  private fail(e: Error): Error {
    if (!this.failure) this.failure = e;
    for (const w of this.waiters.splice(0)) w.reject(this.failure);
    return this.failure;
  }
}
