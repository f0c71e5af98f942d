// A bare page that runs the frame exporter against the mock bridge and reads exported
// frames back: it counts the workers and video elements the exporter leaves behind.
import { DEFAULT_LOOK, layoutScene } from '../../src/engine/scene';
import { exportVideo, type ExportOptions } from '../../src/export/export_video';

const NativeWorker = window.Worker;
const workers = { created: 0, ended: 0 };
window.Worker = class extends NativeWorker {
  constructor(url: string | URL, options?: WorkerOptions) {
    super(url, options);
    workers.created++;
  }
  terminate() {
    workers.ended++;
    super.terminate();
  }
} as typeof Worker;

const videos: HTMLVideoElement[] = [];
const createElement = document.createElement.bind(document);
document.createElement = ((tag: string, options?: ElementCreationOptions) => {
  const el = createElement(tag, options);
  if (tag === 'video') videos.push(el as HTMLVideoElement);
  return el;
}) as typeof document.createElement;

export interface ExportRun {
  ok: boolean;
  value?: unknown;
  error?: { name: string; message: string };
  ms: number;
  path?: string;
}

/** Bits read at points of one PNG, for each set of points: a point brighter than mid-grey is a 1. */
async function readBitSets(b64: string, sets: [number, number][][]): Promise<number[]> {
  const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
  const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
  const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
  const ctx = canvas.getContext('2d')!;
  ctx.drawImage(bitmap, 0, 0);
  bitmap.close();
  return sets.map((points) => {
    let value = 0;
    points.forEach(([x, y], bit) => {
      const [r, g, b] = ctx.getImageData(Math.round(x), Math.round(y), 1, 1).data;
      if ((r + g + b) / 3 > 128) value |= 1 << bit;
    });
    return value;
  });
}

async function readBits(b64: string, points: [number, number][]): Promise<number> {
  return (await readBitSets(b64, [points]))[0];
}

const api = {
  DEFAULT_LOOK,
  /** Frames `runReading` has read so far. */
  written: 0,
  layoutScene,
  async run(o: Omit<ExportOptions, 'signal' | 'onProgress'>, opts: { elementsOnly?: boolean; abortAfterMs?: number } = {}): Promise<ExportRun> {
    const controller = new AbortController();
    if (opts.abortAfterMs !== undefined) setTimeout(() => controller.abort(), opts.abortAfterMs);
    const started = performance.now();
    let path: string | undefined;
    try {
      const value = await exportVideo(
        { ...o, signal: controller.signal },
        { elementsOnly: opts.elementsOnly, onStats: (s) => (path = s.path) },
      );
      return { ok: true, value, ms: performance.now() - started, path };
    } catch (e) {
      const err = e as Error;
      return { ok: false, error: { name: err.name, message: err.message }, ms: performance.now() - started, path };
    }
  },
  /**
   * An export whose native side is this page: each frame is read at the points as it is
   * written and let go, so that only the exporter's own memory grows.
   */
  async runReading(
    o: Omit<ExportOptions, 'signal' | 'onProgress'>,
    points: { screen: [number, number][]; face: [number, number][] },
  ): Promise<{ run: ExportRun; screen: number[]; face: number[] }> {
    const screen: number[] = [];
    const face: number[] = [];
    api.written = 0;
    const started = performance.now();
    let path: string | undefined;
    const invoke = async (command: string, args?: Record<string, unknown>): Promise<unknown> => {
      if (command === 'write_export_frame') {
        const [s, f] = await readBitSets(String(args?.chunkB64 ?? ''), [points.screen, points.face]);
        screen.push(s);
        face.push(f);
        api.written++;
      }
      return command === 'finish_export' ? '/exports/long.mp4' : null;
    };
    try {
      const value = await exportVideo(o, { invoke, onStats: (s) => (path = s.path) });
      return { run: { ok: true, value, ms: performance.now() - started, path }, screen, face };
    } catch (e) {
      const err = e as Error;
      return { run: { ok: false, error: { name: err.name, message: err.message }, ms: performance.now() - started, path }, screen, face };
    }
  },
  /** The index each written frame shows at the given points (bit k at points[k]). */
  async indices(points: [number, number][]): Promise<number[]> {
    const calls = (window as unknown as { __mock: { callsOf(c: string): { args: { chunkB64: string } }[] } }).__mock.callsOf('write_export_frame');
    const out: number[] = [];
    for (const c of calls) out.push(await readBits(c.args.chunkB64, points));
    return out;
  },
  /** Workers not ended and video elements that still have a source. */
  leftOver(): { workers: number; videos: number } {
    return { workers: workers.created - workers.ended, videos: videos.filter((v) => v.getAttribute('src')).length };
  },
};

(window as unknown as { exporter: typeof api }).exporter = api;
export type ExporterApi = typeof api;
document.title = 'exporter ready';
