// The decode worker: the screen video and the face cam decoded side by side, output frames
// sent in order as plane buffers, no further ahead than the page allows.
import type { SourceImage } from './compose_protocol';
import type { FromDecoder, ToDecoder } from './decode_protocol';
import { TrackDecoder } from './track_decoder';

const scope = self as unknown as {
  onmessage: ((e: MessageEvent<ToDecoder>) => void) | null;
  postMessage(message: FromDecoder, transfer?: Transferable[]): void;
};

const READY_PER_TRACK = 6;

let screen: TrackDecoder | null = null;
let face: TrackDecoder | null = null;
let screenUrl = '';
let upTo = -1;
let next = 0;
let total = 0;
let failed = false;
let started = false;

function send(): void {
  if (!screen || failed) return;
  if (screen.error) {
    failed = true;
    scope.postMessage({ type: 'error', message: `视频加载失败: ${screenUrl}` });
    return;
  }
  // A face cam that fails part-way is left out from there on, as one that never loaded.
  if (face?.error) {
    face.close();
    face = null;
  }
  if (screen.done && next < total && !screen.ready.has(next)) {
    // The file ended before the frame that was due: a video without (enough) pictures.
    failed = true;
    scope.postMessage({ type: 'error', message: `视频加载失败: ${screenUrl}` });
    return;
  }
  while (next < total && next <= upTo) {
    const s = screen.ready.get(next);
    const f = face ? face.ready.get(next) : null;
    if (!s || (face && !f)) break;
    screen.ready.delete(next);
    if (face) face.ready.delete(next);
    const transfer: Transferable[] = [s.data];
    if (f) transfer.push((f as Extract<SourceImage, { kind: 'i420' }>).data);
    scope.postMessage({ type: 'frame', i: next, screen: s, face: f ?? null }, transfer);
    next++;
  }
  screen.poke();
  face?.poke();
}

async function open(m: Extract<ToDecoder, { type: 'open' }>): Promise<void> {
  screenUrl = m.screenUrl;
  total = m.total;
  try {
    screen = await TrackDecoder.open(m.screenUrl, m.fps, m.total);
  } catch (e) {
    scope.postMessage({ type: 'unsupported', reason: e instanceof Error ? e.message : String(e) });
    return;
  }
  if (m.faceUrl) face = await TrackDecoder.open(m.faceUrl, m.fps, m.total).catch(() => null);
  screen.onChange = send;
  if (face) face.onChange = send;
  scope.postMessage({ type: 'ready', width: screen.width, height: screen.height, face: face !== null });
}

function start(): void {
  if (started || !screen) return;
  started = true;
  void screen.run(READY_PER_TRACK);
  void face?.run(READY_PER_TRACK);
}

scope.onmessage = (e) => {
  const m = e.data;
  switch (m.type) {
    case 'open':
      void open(m);
      break;
    case 'want':
      upTo = Math.max(upTo, m.upTo);
      start();
      send();
      break;
    case 'recycle':
      if (screen && m.buffer.byteLength === screen.bufferSize) screen.recycle(m.buffer);
      else face?.recycle(m.buffer);
      break;
    case 'close':
      screen?.close();
      face?.close();
      screen = null;
      face = null;
      scope.postMessage({ type: 'closed' });
      break;
  }
};
