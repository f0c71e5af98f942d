// Sends rendered frames to the native session strictly in order, one call at a time, while
// later frames are still being rendered: frames may finish out of order, the sender waits for
// the next one in line and keeps at most `ahead` frames in flight.

export const CANCELLED_MESSAGE = '导出已取消';

/** The abort error the editor recognises by its name and shows no message for. */
export function cancelledError(): Error {
  const e = new Error(CANCELLED_MESSAGE);
  e.name = 'AbortError';
  return e;
}

export function isCancelled(e: unknown): boolean {
  return e instanceof Error && e.name === 'AbortError';
}

/**
 * `work` or, when the signal is raised first, the abort error: a step that stalls cannot keep
 * a cancelled export waiting. The listener goes when either settles.
 */
export function raceAbort<T>(work: Promise<T>, signal?: AbortSignal): Promise<T> {
  if (!signal) return work;
  if (signal.aborted) return Promise.reject(cancelledError());
  return new Promise<T>((resolve, reject) => {
    const onAbort = () => reject(cancelledError());
    signal.addEventListener('abort', onAbort, { once: true });
    work.then(
      (v) => {
        signal.removeEventListener('abort', onAbort);
        resolve(v);
      },
      (e) => {
        signal.removeEventListener('abort', onAbort);
        reject(e);
      },
    );
  });
}

export interface FrameSendPlan {
  total: number;
  /** Renders frame i to its PNG in base64. Called in ascending i; results may settle in any order. */
  render(i: number): Promise<string>;
  /** One native write; the next one starts only after this one has answered. */
  write(chunkB64: string): Promise<unknown>;
  /** Frames rendered or being rendered beyond the one being sent. */
  ahead: number;
  signal?: AbortSignal;
  onProgress?: (done: number, total: number) => void;
  /** Time the sender spent waiting for the next frame in line, for the benchmark. */
  onWait?: (ms: number) => void;
}

/**
 * Renders and sends every frame. The cancel is checked before each write, so a cancel raised
 * while a frame is rendered or sent takes effect before the next write, and one raised after
 * the last write is not seen. Rejects with the first failure (a render's or a write's) or the
 * abort error; no render is started after that.
 */
export async function sendFramesInOrder(plan: FrameSendPlan): Promise<void> {
  const { total, ahead } = plan;
  const inFlight = new Map<number, Promise<string>>();
  let nextToRender = 0;
  let stopped = false;
  const fill = (upTo: number) => {
    while (!stopped && nextToRender < total && nextToRender <= upTo) {
      const i = nextToRender++;
      const p = plan.render(i);
      // A failure is reported when its frame's turn comes; until then it must not go unhandled.
      p.catch(() => {});
      inFlight.set(i, p);
    }
  };
  try {
    for (let i = 0; i < total; i++) {
      fill(i + Math.max(0, ahead));
      const started = performance.now();
      const text = await raceAbort(inFlight.get(i) as Promise<string>, plan.signal);
      plan.onWait?.(performance.now() - started);
      inFlight.delete(i);
      if (plan.signal?.aborted) throw cancelledError();
      await plan.write(text);
      plan.onProgress?.(i + 1, total);
    }
  } finally {
    stopped = true;
  }
}
