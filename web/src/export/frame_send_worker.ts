// A compose worker's frame sender: sends each frame it is given over its connection to the
// native endpoint as soon as the native side has room for it (frame_send_protocol.ts).
import { FrameSocket } from './frame_socket';
import type { FromFrameSender, ToFrameSender } from './frame_send_protocol';

const scope = self as unknown as {
  onmessage: ((e: MessageEvent<ToFrameSender>) => void) | null;
  postMessage(message: FromFrameSender, transfer?: Transferable[]): void;
};

let socket: FrameSocket | null = null;
let failed = false;
// Frames go out in the order they came.
let previous: Promise<unknown> = Promise.resolve();

function fail(e: unknown): void {
  if (failed) return;
  failed = true;
  scope.postMessage({ type: 'failed', message: e instanceof Error ? e.message : String(e) });
}

scope.onmessage = (e) => {
  const m = e.data;
  if (m.type === 'open') {
    socket = new FrameSocket(m.address);
    return;
  }
  const s = socket;
  if (!s) return fail(new Error('导出帧连接未打开'));
  if (m.type === 'drain') {
    const done = previous.then(() => s.drained(m.total));
    void done.then(() => scope.postMessage({ type: 'drained' }), fail);
    return;
  }
  const sent = previous.then(async () => {
    await s.room(m.i);
    s.send(new Uint8Array(m.message, 0, m.bytes));
    scope.postMessage({ type: 'sent', i: m.i, message: m.message }, [m.message]);
  });
  previous = sent.catch(fail);
};
