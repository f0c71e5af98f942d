// The decode worker: the screen video and the face cam decoded side by side, output frames
// sent in order as plane buffers (a track's held last frame only once), no further ahead than
// the page allows.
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
  if (screen.done && next < total && !screen.has(next)) {
    // The file ended before the frame that was due: a video without (enough) pictures.
    failed = true;
    scope.postMessage({ type: 'error', message: `视频加载失败: ${screenUrl}` });
    return;
  }
  while (next < total && next <= upTo) {
    if (!screen.has(next) || (face && !face.has(next))) break;
    const s = screen.take(next);
    const f = face?.take(next) ?? null;
    if (!s) break;
    const transfer: Transferable[] = [];
    for (const image of [s, f]) {
      const planes = image?.kind === 'held' ? image.image : image;
      if (planes) transfer.push(planes.data);
    }
    scope.postMessage({ type: 'frame', i: next, screen: s, face: f }, transfer);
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
