// The frame connection's room and drain, counted from the native side's answers. The web
// view's WebSocket is a stand-in here: only the answers it delivers matter to the counting.
import { afterEach, describe, expect, it } from 'vitest';
import { FRAME_HEADER_BYTES, FRAME_PART_BYTES, FRAME_PART_FLAG, FRAMES_UNWRITTEN, FrameSocket, writeFrameHeader } from '../../src/export/frame_socket';

class StandInSocket {
  static last: StandInSocket | null = null;
  binaryType = '';
  sent: Uint8Array[] = [];
  onopen: (() => void) | null = null;
  onerror: (() => void) | null = null;
  onclose: (() => void) | null = null;
  onmessage: ((e: { data: ArrayBuffer | string }) => void) | null = null;
  constructor(readonly url: string) {
    StandInSocket.last = this;
  }
  send(m: Uint8Array) {
    this.sent.push(m.slice());
  }
  close() {}
  /** The native side's count of frames written. */
  written(n: number) {
    const b = new ArrayBuffer(8);
    new DataView(b).setBigUint64(0, BigInt(n), true);
    this.onmessage?.({ data: b });
  }
}

const real = globalThis.WebSocket;
afterEach(() => {
  globalThis.WebSocket = real;
});

function open(): { socket: FrameSocket; peer: StandInSocket } {
  globalThis.WebSocket = StandInSocket as unknown as typeof WebSocket;
  const socket = new FrameSocket({ url: 'ws://127.0.0.1:1/', token: 'a'.repeat(32) });
  const peer = StandInSocket.last!;
  peer.onopen?.();
  return { socket, peer };
}

const settled = async (p: Promise<unknown>) => {
  let state = 'pending';
  p.then(() => (state = 'resolved'), () => (state = 'rejected'));
  await new Promise((r) => setTimeout(r, 0));
  return state;
};

describe('FrameSocket', () => {
  it('takes the token in its address and has room for a frame once all but FRAMES_UNWRITTEN before it are written', async () => {
    const { socket, peer } = open();
    expect(peer.url).toBe(`ws://127.0.0.1:1/?token=${'a'.repeat(32)}`);
    expect(await settled(socket.room(FRAMES_UNWRITTEN))).toBe('resolved');
    const later = socket.room(FRAMES_UNWRITTEN + 5);
    peer.written(4);
    expect(await settled(later)).toBe('pending');
    peer.written(5);
    expect(await settled(later)).toBe('resolved');
  });

  it('is drained once the count reaches the total, and a text from the native side fails every waiter with it', async () => {
    const { socket, peer } = open();
    const drained = socket.drained(3);
    peer.written(2);
    expect(await settled(drained)).toBe('pending');
    peer.written(3);
    expect(await settled(drained)).toBe('resolved');

    const room = socket.room(100);
    const rest = socket.drained(10);
    peer.onmessage?.({ data: '导出帧序号重复: 7' });
    await expect(room).rejects.toThrow('导出帧序号重复: 7');
    await expect(rest).rejects.toThrow('导出帧序号重复: 7');
    // The close that follows keeps the first failure.
    peer.onclose?.();
    expect(() => socket.send(new Uint8Array(4))).toThrow('导出帧序号重复: 7');
  });

  it('sends a large frame in parts, each with its header, all but the last flagged; a small one whole', () => {
    const { socket, peer } = open();
    const pixels = 2 * FRAME_PART_BYTES + 100;
    const frame = new Uint8Array(FRAME_HEADER_BYTES + pixels);
    for (let k = FRAME_HEADER_BYTES; k < frame.length; k++) frame[k] = k % 251;
    writeFrameHeader(frame, 9, 640, 360, 'i420');
    socket.send(frame);
    expect(peer.sent.map((m) => m.length)).toEqual([FRAME_HEADER_BYTES + FRAME_PART_BYTES, FRAME_HEADER_BYTES + FRAME_PART_BYTES, FRAME_HEADER_BYTES + 100]);
    const words = (m: Uint8Array) => [0, 4, 8, 12].map((at) => new DataView(m.buffer, m.byteOffset).getUint32(at, true));
    expect(peer.sent.map(words)).toEqual([
      [9, 640, 360, 3 | FRAME_PART_FLAG],
      [9, 640, 360, 3 | FRAME_PART_FLAG],
      [9, 640, 360, 3],
    ]);
    // The pixels, put back together, are the frame's.
    const joined = peer.sent.flatMap((m) => Array.from(m.subarray(FRAME_HEADER_BYTES)));
    expect(joined).toEqual(Array.from(frame.subarray(FRAME_HEADER_BYTES)));

    const small = new Uint8Array(FRAME_HEADER_BYTES + 10);
    writeFrameHeader(small, 10, 4, 2, 'i420');
    socket.send(small);
    expect(words(peer.sent[3])).toEqual([10, 4, 2, 3]);
    expect(peer.sent[3].length).toBe(FRAME_HEADER_BYTES + 10);
  });
});
