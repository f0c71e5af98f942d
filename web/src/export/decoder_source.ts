// The decoder-based frame source: a worker demuxes and decodes both videos front to back and
// sends each output frame's planes; this side only asks for frames a little ahead and hands
// spent buffers back. Null when the worker cannot read the video, so the caller falls back.
import type { HeldImage, SourceImage } from './compose_protocol';
import type { FromDecoder, ToDecoder } from './decode_protocol';
import { cancelledError } from './frame_sender';
import type { FrameSource, SourcePictures } from './frame_source';
import { LOAD_TIMEOUT_MS, loadFailedMessage } from './video_elements';

/** Output frames the worker may decode ahead of the one the exporter asked for last. */
export const DECODE_AHEAD = 12;

export async function openDecoderSource(
  videoUrl: string,
  faceCamUrl: string | undefined,
  fps: number,
  total: number,
  signal?: AbortSignal,
): Promise<FrameSource | null> {
  if (typeof VideoDecoder === 'undefined') return null;
  const worker = new Worker(new URL('./decode_worker.ts', import.meta.url), { type: 'module' });
  const source = new DecoderSource(worker, videoUrl);
  try {
    const ready = await source.opened(faceCamUrl, fps, total, signal);
    if (!ready) {
      source.close();
      return null;
    }
    return source;
  } catch (e) {
    source.close();
    throw e;
  }
}

interface Waiter {
  resolve(p: SourcePictures): void;
  reject(e: Error): void;
}

class DecoderSource implements FrameSource {
  videoWidth = 0;
  videoHeight = 0;
  private readonly frames = new Map<number, SourcePictures>();
  private readonly waiters = new Map<number, Waiter>();
  /** Held pictures with their planes, by id: every frame past a track's end gets the same one. */
  private readonly held = new Map<number, HeldImage>();
  private failure: Error | null = null;
  private closed = false;
  private onFirst: ((m: FromDecoder) => void) | null = null;

  constructor(private readonly worker: Worker, private readonly url: string) {
    worker.onmessage = (e: MessageEvent<FromDecoder>) => this.heard(e.data);
    worker.onerror = (e) => {
      e.preventDefault();
      this.heard({ type: 'unsupported', reason: e.message });
    };
  }

  /** True once the worker has read both headers; false when it cannot decode the screen video. */
  opened(faceUrl: string | undefined, fps: number, total: number, signal?: AbortSignal): Promise<boolean> {
    return new Promise<boolean>((resolve, reject) => {
      const timer = setTimeout(() => settle(() => reject(new Error(loadFailedMessage(this.url)))), LOAD_TIMEOUT_MS);
      const onAbort = () => settle(() => reject(cancelledError()));
      const settle = (then: () => void) => {
        clearTimeout(timer);
        signal?.removeEventListener('abort', onAbort);
        this.onFirst = null;
        then();
      };
      if (signal?.aborted) return onAbort();
      signal?.addEventListener('abort', onAbort, { once: true });
      this.onFirst = (m) => {
        if (m.type === 'ready') {
          this.videoWidth = m.width;
          this.videoHeight = m.height;
          settle(() => resolve(true));
        } else if (m.type === 'unsupported') {
          settle(() => resolve(false));
        } else if (m.type === 'error') {
          settle(() => reject(new Error(m.message)));
        }
      };
      this.post({ type: 'open', screenUrl: this.url, faceUrl: faceUrl ?? null, fps, total });
    });
  }

  frame(i: number): Promise<SourcePictures> {
    this.post({ type: 'want', upTo: i + DECODE_AHEAD });
    const ready = this.frames.get(i);
    if (ready) {
      this.frames.delete(i);
      return Promise.resolve(ready);
    }
    if (this.failure) return Promise.reject(this.failure);
    return new Promise((resolve, reject) => this.waiters.set(i, { resolve, reject }));
  }

  recycle(buffer: ArrayBuffer): void {
    if (!this.closed) this.worker.postMessage({ type: 'recycle', buffer } satisfies ToDecoder, [buffer]);
  }

  close(): void {
    if (this.closed) return;
    this.closed = true;
    // Terminating ends the decoders and every frame the worker held.
    this.worker.terminate();
    this.frames.clear();
    this.held.clear();
    const gone = this.failure ?? new Error('导出已结束');
    for (const w of this.waiters.values()) w.reject(gone);
    this.waiters.clear();
  }

  private post(m: ToDecoder): void {
    if (!this.closed) this.worker.postMessage(m);
  }

  private heard(m: FromDecoder): void {
    if (this.onFirst) {
      this.onFirst(m);
      return;
    }
    if (m.type === 'frame') {
      const pictures: SourcePictures = { screen: this.withPlanes(m.screen), face: this.withPlanes(m.face) };
      const w = this.waiters.get(m.i);
      if (w) {
        this.waiters.delete(m.i);
        w.resolve(pictures);
      } else {
        this.frames.set(m.i, pictures);
      }
    } else if (m.type === 'error' || m.type === 'unsupported') {
      this.failure = new Error(m.type === 'error' ? m.message : loadFailedMessage(this.url));
      for (const w of this.waiters.values()) w.reject(this.failure);
      this.waiters.clear();
    }
  }

  /** A held picture as the worker first sent it, with its planes. */
  private withPlanes(image: SourceImage | null): SourceImage | null {
    if (image?.kind !== 'held') return image;
    const known = this.held.get(image.id);
    if (known) return known;
    this.held.set(image.id, image);
    return image;
  }
}
