// A stand-in page bridge for the store tests: it keeps every call, answers from a table
// (a value, a rejection, or left open for the test to settle) and delivers events to the
// listeners that registered.
import type { BrivelBridge, EventHandler } from '../../../src/bridge/types';

export type Answer = { value: unknown } | { reject: string } | 'open';

export interface Call {
  command: string;
  args: Record<string, unknown>;
  resolve(value?: unknown): void;
  reject(message: string): void;
}

export class FakeBridge {
  calls: Call[] = [];
  answers = new Map<string, Answer[]>();
  handlers = new Map<string, Set<EventHandler>>();
  /** Registrations that have not resolved yet, when listens are held. */
  heldListens: (() => void)[] = [];
  holdListens = false;

  /** Queues answers for one command; the last one repeats. */
  answer(command: string, ...answers: Answer[]): this {
    this.answers.set(command, answers);
    return this;
  }

  commands(): string[] {
    return this.calls.map((c) => c.command);
  }

  callsOf(command: string): Call[] {
    return this.calls.filter((c) => c.command === command);
  }

  emit(event: string, payload: unknown): void {
    for (const h of [...(this.handlers.get(event) ?? [])]) h({ event, id: 1, payload });
  }

  listenerCount(event: string): number {
    return this.handlers.get(event)?.size ?? 0;
  }

  install(): BrivelBridge {
    const bridge: BrivelBridge = {
      invoke: <T>(command: string, args: Record<string, unknown> = {}) =>
        new Promise<T>((resolve, reject) => {
          const queue = this.answers.get(command) ?? [];
          const answer = queue.length > 1 ? queue.shift()! : (queue[0] ?? { value: null });
          const call: Call = {
            command,
            args: JSON.parse(JSON.stringify(args)),
            resolve: (v) => resolve(v as T),
            reject: (m) => reject(m),
          };
          this.calls.push(call);
          if (answer === 'open') return;
          if ('reject' in answer) reject(answer.reject);
          else resolve(answer.value as T);
        }),
      listen: (event, handler) =>
        new Promise((resolve) => {
          const register = () => {
            let set = this.handlers.get(event);
            if (!set) this.handlers.set(event, (set = new Set()));
            set.add(handler as EventHandler);
            resolve(() => set!.delete(handler as EventHandler));
          };
          if (this.holdListens) this.heldListens.push(register);
          else register();
        }),
      window: { startDragging: async () => {}, startResizeDragging: async () => {} },
      menu: { popup: async () => null },
      mediaUrl: (p) => p,
    };
    (globalThis as { window?: unknown }).window = { __BRIVEL__: bridge };
    return bridge;
  }
}

/** Lets every settled promise run its continuations. */
export async function settle(): Promise<void> {
  for (let i = 0; i < 10; i++) await new Promise((r) => setTimeout(r, 0));
}
