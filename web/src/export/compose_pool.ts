// K compose workers behind one call: compose(frame) → its PNG in base64, or, once the workers
// have the native frame endpoint, the frame handed to the worker's connection (`drain` then
// tells when the native side has written them all). Each worker holds at most two frames, so
// it always has the next one while the page routes.
import type { ComposeSetup, ComposeTimings, FromComposer, SourceImage, ToComposer } from './compose_protocol';
import type { FrameSocketAddress } from './frame_socket';

/** Workers for composing: the cores less two for ffmpeg and the shell, at most six. */
export function composeWorkerCount(cores: number | undefined): number {
  const n = typeof cores === 'number' && Number.isFinite(cores) ? Math.floor(cores) : 4;
  return Math.max(1, Math.min(6, n - 2));
}

export interface ComposedFrame {
  /** The PNG in base64; empty when the frame went to the endpoint. */
  b64: string;
  bytes: number;
  timings: ComposeTimings;
}

interface Pending {
  resolve(v: ComposedFrame): void;
  reject(e: Error): void;
}

interface Drain {
  resolve(): void;
  reject(e: Error): void;
}

interface Slot {
  worker: Worker;
  busy: number;
  pending: Map<number, Pending>;
  /** Held pictures this worker keeps already: frames name them only. */
  held: Set<number>;
}

export const PER_WORKER = 2;

export class ComposePool {
  private readonly slots: Slot[] = [];
  private readonly waiting: (() => void)[] = [];
  private drains: Drain[] = [];
  private closed = false;

  /** `recycle` gets plane buffers back once a worker is done with them. */
  constructor(count: number, setup: ComposeSetup, private readonly recycle: (buffer: ArrayBuffer) => void = () => {}) {
    for (let k = 0; k < count; k++) {
      const worker = new Worker(new URL('./compose_worker.ts', import.meta.url), { type: 'module' });
      const slot: Slot = { worker, busy: 0, pending: new Map(), held: new Set() };
      worker.onmessage = (e: MessageEvent<FromComposer>) => this.answer(slot, e.data);
      worker.onerror = (e) => {
        e.preventDefault();
        this.fail(slot, new Error(e.message || '导出工作线程出错'));
      };
      worker.postMessage({ type: 'setup', setup } satisfies ToComposer);
      this.slots.push(slot);
    }
  }

  get size(): number {
    return this.slots.length;
  }

  /** Each worker opens its own connection to the endpoint and sends its frames there. */
  useSocket(address: FrameSocketAddress): void {
    for (const slot of this.slots) slot.worker.postMessage({ type: 'socket', address } satisfies ToComposer);
  }

  /** Resolves once the native side has written `total` frames sent through the workers' connections. */
  drain(total: number): Promise<void> {
    if (this.closed) return Promise.reject(new Error('导出已结束'));
    return new Promise<void>((resolve, reject) => {
      this.drains.push({ resolve, reject });
      // Every connection learns the same count; the first answer settles it.
      for (const slot of this.slots) slot.worker.postMessage({ type: 'drain', total } satisfies ToComposer);
    });
  }

  /** Composes frame i at time t; waits for a free place in a worker first. */
  async compose(i: number, t: number, screen: SourceImage | null, face: SourceImage | null): Promise<ComposedFrame> {
    let slot = this.freeSlot();
    while (!slot) {
      await new Promise<void>((resume) => this.waiting.push(resume));
      if (this.closed) throw new Error('导出已结束');
      slot = this.freeSlot();
    }
    if (this.closed) {
      closeSources(screen, face);
      throw new Error('导出已结束');
    }
    const target = slot;
    target.busy++;
    const transfer: Transferable[] = [];
    for (const s of [screen, face]) if (s && s.kind !== 'held') transfer.push(s.kind === 'i420' ? s.data : s.bitmap);
    const message = { type: 'frame', i, t, screen: heldOnce(target, screen), face: heldOnce(target, face) } satisfies ToComposer;
    return new Promise<ComposedFrame>((resolve, reject) => {
      target.pending.set(i, { resolve, reject });
      target.worker.postMessage(message, transfer);
    });
  }

  /** Ends every worker; open frames fail. */
  close(): void {
    if (this.closed) return;
    this.closed = true;
    for (const slot of this.slots) {
      slot.worker.terminate();
      for (const p of slot.pending.values()) p.reject(new Error('导出已结束'));
      slot.pending.clear();
    }
    for (const resume of this.waiting.splice(0)) resume();
    for (const d of this.drains.splice(0)) d.reject(new Error('导出已结束'));
  }

  private freeSlot(): Slot | null {
    let best: Slot | null = null;
    for (const s of this.slots) if (s.busy < PER_WORKER && (!best || s.busy < best.busy)) best = s;
    return best;
  }

  private answer(slot: Slot, m: FromComposer): void {
    if (m.type === 'drained') {
      // The first worker's answer settles every drain; the others' find none left.
      for (const d of this.drains.splice(0)) {
        if (m.failure === null) d.resolve();
        else d.reject(new Error(m.failure));
      }
      return;
    }
    for (const s of m.spent) if (s.kind === 'i420') this.recycle(s.data);
    const p = slot.pending.get(m.i);
    slot.pending.delete(m.i);
    slot.busy--;
    this.waiting.shift()?.();
    if (!p) return;
    if (m.type === 'png') p.resolve({ b64: m.b64, bytes: m.bytes, timings: m.timings });
    else if (m.type === 'sent') p.resolve({ b64: '', bytes: m.bytes, timings: m.timings });
    else p.reject(new Error(m.message));
  }

  private fail(slot: Slot, e: Error): void {
    for (const p of slot.pending.values()) p.reject(e);
    slot.pending.clear();
    for (const d of this.drains.splice(0)) d.reject(e);
  }
}

/**
 * A held picture goes with its planes to a worker that has not got it (copied: this side keeps
 * its own for the other workers), else by its id alone.
 */
function heldOnce(slot: Slot, image: SourceImage | null): SourceImage | null {
  if (image?.kind !== 'held') return image;
  const { kind, id, width, height } = image;
  if (slot.held.has(id)) return { kind, id, width, height };
  slot.held.add(id);
  return image;
}

function closeSources(...images: (SourceImage | null)[]): void {
  for (const s of images) if (s?.kind === 'bitmap') s.bitmap.close();
}
