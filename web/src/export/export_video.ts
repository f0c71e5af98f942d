// The editor's way into the frame exporter. The exporter renders every output frame of the
// composition and hands them, in order, to the native export session: source pictures come
// from a decoder worker (or, where it cannot run, from video elements), compose workers draw
// them and send their raw pixels to the native frame endpoint (or, without one, encode PNGs
// that this page sends one call at a time); this page routes frames and keeps the order.
import { invoke } from '../bridge/bindings';
import type { ExportCommand } from '../bridge/command_map';
import { BridgeError } from '../bridge/errors';
import type { CursorSample } from '../engine/cursor_track';
import { layoutScene, type Caption, type Look } from '../engine/scene';
import type { Keyframe, ZoomFragment } from '../engine/zoom';
import { ComposePool, composeWorkerCount, PER_WORKER, type ComposedFrame } from './compose_pool';
import { CANVAS_FAILED, type ComposeSetup, type ComposeTimings, type SourceImage } from './compose_protocol';
import { openDecoderSource } from './decoder_source';
import { openElementSource } from './element_source';
import { exportFrameCount, exportSize, outputFrameTime } from './export_frames';
import { openFrameChannel, type FrameChannel } from './frame_channel';
import type { FrameSocketAddress } from './frame_socket';
import { raceAbort, sendFramesInOrder } from './frame_sender';
import type { FrameSource } from './frame_source';

export { exportSize } from './export_frames';
export { loadVideo, seekVideo } from './video_elements';
export { cancelledError } from './frame_sender';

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

/** The native calls the exporter makes; the page bridge's invoke unless a test gives its own. */
export type Invoke = (command: ExportCommand, args?: Record<string, unknown>) => Promise<unknown>;

/** Figures of one export for the benchmark; the editor does not need them. */
export interface ExportStats {
  path: 'decoder' | 'elements';
  /** How the frames reached the native side. */
  channel: FrameChannel;
  workers: number;
  frames: number;
  pngBytes: number;
  /** The workers' steps summed over the frames, and the page's own waits and writes. */
  ms: ComposeTimings & { pictureWait: number; write: number; senderWait: number; drain: number; total: number };
  /** Sums over the frames of the wall clock (performance.timeOrigin + now()) when each write was sent and answered. */
  epochMsSum: { sent: number; back: number };
}

/** What composes frames: the pool of compose workers, or a test's own. */
export interface Composer {
  compose(i: number, t: number, screen: SourceImage | null, face: SourceImage | null): Promise<ComposedFrame>;
  /** Frames go to the native endpoint from now on; a composer without it sends PNGs only. */
  useSocket?(address: FrameSocketAddress): void;
  /** Once frames go to the endpoint: resolves when the native side has written `total` of them. */
  drain?(total: number): Promise<void>;
  close(): void;
}

export interface ExportInternals {
  invoke?: Invoke;
  /** Replaces the decoder and element sources (tests). */
  openSource?: (o: ExportOptions, total: number) => Promise<FrameSource>;
  /** Replaces the compose workers (tests). */
  makeComposer?: (setup: ComposeSetup, workers: number, recycle: (buffer: ArrayBuffer) => void) => Composer;
  /** Leave the decoder out and read pictures from video elements. */
  elementsOnly?: boolean;
  /** 'png' sends PNG calls even where the native endpoint is open; by default the frames go over it. */
  frameChannel?: FrameChannel;
  onStats?: (stats: ExportStats) => void;
}

/** Reads the blob as a data URL and keeps what follows the first ",". */
export function blobToBase64(blob: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => {
      const url = String(reader.result ?? '');
      resolve(url.slice(url.indexOf(',') + 1));
    };
    reader.onerror = () => reject(new Error('PNG 编码读取失败'));
    reader.readAsDataURL(blob);
  });
}

/** A native rejection (a BridgeError, or a test's bare text) becomes a plain Error of its text. */
function asError(e: unknown): Error {
  if (e instanceof BridgeError) return new Error(e.message);
  if (e instanceof Error) return e;
  return new Error(typeof e === 'string' ? e : JSON.stringify(e));
}

function keyframesByFragment(o: ExportOptions): Record<string, Keyframe[]> | null {
  if (!o.getKeyframes) return null;
  const out: Record<string, Keyframe[]> = {};
  for (const f of o.fragments) out[f.id] = o.getKeyframes(f);
  return out;
}

async function openSource(
  o: ExportOptions,
  total: number,
  internals: ExportInternals,
): Promise<{ source: FrameSource; kind: ExportStats['path'] }> {
  if (internals.openSource) return { source: await internals.openSource(o, total), kind: 'elements' };
  if (!internals.elementsOnly) {
    const source = await openDecoderSource(o.videoUrl, o.faceCamUrl, EXPORT_FPS, total, o.signal);
    if (source) return { source, kind: 'decoder' };
  }
  return { source: await openElementSource(o.videoUrl, o.faceCamUrl, EXPORT_FPS, o.signal), kind: 'elements' };
}

export async function exportVideo(o: ExportOptions, internals: ExportInternals = {}): Promise<ExportResult> {
  const call: Invoke = internals.invoke ?? (invoke as Invoke);
  const { width: W, height: H } = exportSize(o.resolution);
  const total = exportFrameCount(o.duration, EXPORT_FPS);
  let source: FrameSource | null = null;
  let pool: Composer | null = null;
  try {
    const opened = await openSource(o, total, internals);
    source = opened.source;
    const layout = layoutScene(W, H, source.videoWidth || 16, source.videoHeight || 9, o.look);
    const setup: ComposeSetup = {
      width: W,
      height: H,
      layout,
      look: o.look,
      fragments: o.fragments,
      keyframes: keyframesByFragment(o),
      cursorSamples: o.cursorSamples,
      captions: o.captions && o.captions.length > 0 ? o.captions : null,
    };
    // The frames are drawn on off-screen canvases in the workers; without them nothing can be.
    if (!internals.makeComposer && typeof OffscreenCanvas === 'undefined') throw new Error(CANVAS_FAILED);
    const workers = composeWorkerCount(globalThis.navigator?.hardwareConcurrency);
    const frameSource = source;
    const recycle = (buffer: ArrayBuffer) => frameSource.recycle?.(buffer);
    pool = internals.makeComposer ? internals.makeComposer(setup, workers, recycle) : new ComposePool(workers, setup, recycle);

    try {
      await call('begin_export', { projectId: o.projectId, format: o.format, width: W, height: H, fps: EXPORT_FPS, hasAudio: o.hasAudio });
    } catch (e) {
      throw asError(e);
    }

    let address: FrameSocketAddress | null = null;
    try {
      address = pool.useSocket ? await openFrameChannel(call, workers, internals.frameChannel) : null;
    } catch (e) {
      await call('abort_export').catch(() => {});
      throw asError(e);
    }
    if (address) pool.useSocket?.(address);

    const stats: ExportStats = {
      path: opened.kind,
      channel: address ? 'socket' : 'png',
      workers,
      frames: total,
      pngBytes: 0,
      ms: { convert: 0, draw: 0, paint: 0, read: 0, filter: 0, deflate: 0, base64: 0, toI420: 0, room: 0, send: 0, idle: 0, pictureWait: 0, write: 0, senderWait: 0, drain: 0, total: 0 },
      epochMsSum: { sent: 0, back: 0 },
    };
    const started = performance.now();
    try {
      const composer = pool;
      // Pictures are taken one frame after another; composing and sending overlap.
      let pictures: Promise<unknown> = Promise.resolve();
      await sendFramesInOrder({
        total,
        // Each worker holds two frames; a few more wait ready, so no worker idles on the sender.
        ahead: PER_WORKER * workers + 4,
        signal: o.signal,
        onProgress: o.onProgress,
        onWait: (ms) => (stats.ms.senderWait += ms),
        render: async (i) => {
          const t = outputFrameTime(i, EXPORT_FPS);
          const taken = pictures.then(async () => {
            const asked = performance.now();
            const got = await frameSource.frame(i, t);
            stats.ms.pictureWait += performance.now() - asked;
            return got;
          });
          pictures = taken.catch(() => {});
          const { screen, face } = await taken;
          const done = await composer.compose(i, t, screen, face);
          stats.pngBytes += done.bytes;
          for (const [step, ms] of Object.entries(done.timings)) stats.ms[step as keyof ComposeTimings] += ms;
          return done.b64;
        },
        write: async (chunkB64) => {
          // A raw frame is on its way once its worker answered; the drain below waits for all.
          if (address) return;
          const w0 = performance.now();
          try {
            await call('write_export_frame', { chunkB64 });
          } catch (e) {
            throw asError(e);
          }
          const w1 = performance.now();
          stats.ms.write += w1 - w0;
          stats.epochMsSum.sent += performance.timeOrigin + w0;
          stats.epochMsSum.back += performance.timeOrigin + w1;
        },
      });
      if (address && composer.drain) {
        const d0 = performance.now();
        await raceAbort(composer.drain(total), o.signal);
        stats.ms.drain = performance.now() - d0;
      }
      let answer: unknown;
      try {
        answer = await call('finish_export');
      } catch (e) {
        throw asError(e);
      }
      stats.ms.total = performance.now() - started;
      internals.onStats?.(stats);
      return typeof answer === 'string' ? { path: answer } : answer;
    } catch (e) {
      try {
        await call('abort_export');
      } catch {
        // The failure that led here is the one to report.
      }
      throw e;
    }
  } finally {
    pool?.close();
    source?.close();
  }
}
