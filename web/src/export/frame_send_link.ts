// The compose worker's side of its frame sender: buffers to compose raw frames into, handed
// to the sender (transferred, not copied) and back once the connection has them. Two buffers:
// while one travels, the next frame is composed into the other.
import type { FrameSocketAddress } from './frame_socket';
import type { FromFrameSender, ToFrameSender } from './frame_send_protocol';

const BUFFERS = 2;

interface Waiter {
  resolve(): void;
  reject(e: Error): void;
}

export class FrameSendLink {
  private readonly sender: Worker;
  private free: ArrayBuffer[] = [];
  private out = 0;
  private failure: Error | null = null;
  private bufferWaiters: Waiter[] = [];
  private drainWaiters: Waiter[] = [];

  constructor(address: FrameSocketAddress) {
    this.sender = new Worker(new URL('./frame_send_worker.ts', import.meta.url), { type: 'module' });
    this.sender.onmessage = (e: MessageEvent<FromFrameSender>) => this.answer(e.data);
    this.sender.onerror = (e) => {
      e.preventDefault();
      this.fail(new Error(e.message || '导出工作线程出错'));
    };
    this.post({ type: 'open', address });
  }

  /** A buffer of `bytes` to compose the next frame's message into; waits while both travel. */
  async buffer(bytes: number): Promise<Uint8Array<ArrayBuffer>> {
    while (!this.failure && this.free.length === 0 && this.out >= BUFFERS) {
      await new Promise<void>((resolve, reject) => this.bufferWaiters.push({ resolve, reject }));
    }
    if (this.failure) throw this.failure;
    let b = this.free.pop();
    if (!b || b.byteLength !== bytes) b = new ArrayBuffer(bytes);
    return new Uint8Array(b);
  }

  /**
   * Hands frame i's message, the first `bytes` of the buffer, to the sender; the buffer is the
   * sender's until it comes back.
   */
  send(i: number, message: Uint8Array<ArrayBuffer>, bytes: number): void {
    if (this.failure) throw this.failure;
    this.out++;
    this.post({ type: 'frame', i, message: message.buffer, bytes }, [message.buffer]);
  }

  /** Resolves once the native side has written `total` frames; rejects with its failure. */
  drained(total: number): Promise<void> {
    if (this.failure) return Promise.reject(this.failure);
    return new Promise<void>((resolve, reject) => {
      this.drainWaiters.push({ resolve, reject });
      this.post({ type: 'drain', total });
    });
  }

  private post(m: ToFrameSender, transfer: Transferable[] = []): void {
    this.sender.postMessage(m, transfer);
  }

  private answer(m: FromFrameSender): void {
    if (m.type === 'sent') {
      this.out--;
      this.free.push(m.message);
      this.bufferWaiters.shift()?.resolve();
    } else if (m.type === 'drained') {
      for (const w of this.drainWaiters.splice(0)) w.resolve();
    } else {
      this.fail(new Error(m.message));
    }
  }

  private fail(e: Error): void {
    if (!this.failure) this.failure = e;
    for (const w of [...this.bufferWaiters.splice(0), ...this.drainWaiters.splice(0)]) w.reject(this.failure);
  }
}
