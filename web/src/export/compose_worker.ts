// A compose worker: turns one source picture into the output frame, drawn by the scene
// composition on an opaque off-screen canvas. Its pixels go as 4:2:0, packed, to the native frame
// endpoint, through a sender worker of its own (frame_send_link.ts), when the exporter gave
// one, else they are encoded here as a PNG in base64 (png_encoder.ts). The screen's decoded
// planes are sampled at the output's pixels here, the face cam's converted (pixel_kernels.ts);
// their buffers travel back for reuse, except a held picture's, which stays here to the end.
import { drawScenePicture, type FaceCamFrame, type PlacedScreen } from '../engine/scene';
import type { ZoomFragment } from '../engine/zoom';
import { bytesToBase64 } from './base64';
import { CanvasPixelReader } from './canvas_pixels';
import { FrameSendLink } from './frame_send_link';
import { FRAME_HEADER_BYTES, writeFrameHeader } from './frame_socket';
import { PixelKernels } from './pixel_kernels';
import { PngEncoder, type PngTimings } from './png_encoder';
import { screenSampling } from './screen_sampling';
import {
  CANVAS_FAILED,
  FRAME_ENCODE_FAILED,
  PNG_READ_FAILED,
  type ComposeSetup,
  type FromComposer,
  type PlaneImage,
  type SourceImage,
  type ToComposer,
} from './compose_protocol';

interface SourceCanvas {
  canvas: OffscreenCanvas;
  ctx: OffscreenCanvasRenderingContext2D;
}

const scope = self as unknown as {
  onmessage: ((e: MessageEvent<ToComposer>) => void) | null;
  postMessage(message: FromComposer, transfer?: Transferable[]): void;
};

let setup: ComposeSetup | null = null;
let output: OffscreenCanvasRenderingContext2D | null = null;
const reader = new CanvasPixelReader();
let socket: FrameSendLink | null = null;
const encoder = new PngEncoder();
const sources = new Map<'screen' | 'face', SourceCanvas>();
let kernels: Promise<PixelKernels> | null = null;
/** Pictures shown to the export's end, by id, as the first frame that showed them brought them. */
const held = new Map<number, PlaneImage>();

type DrawnImage = Exclude<SourceImage, { kind: 'held' }>;

/** The picture to draw: a held one's kept planes. */
function drawable(src: SourceImage | null): DrawnImage | null {
  if (src?.kind !== 'held') return src;
  const planes = held.get(src.id);
  if (!planes) throw new Error(CANVAS_FAILED);
  return planes;
}

function sourceCanvas(slot: 'screen' | 'face', w: number, h: number): SourceCanvas {
  let s = sources.get(slot);
  if (!s || s.canvas.width !== w || s.canvas.height !== h) {
    const canvas = new OffscreenCanvas(w, h);
    const ctx = canvas.getContext('2d');
    if (!ctx) throw new Error(CANVAS_FAILED);
    s = { canvas, ctx };
    sources.set(slot, s);
  }
  return s;
}

/** The picture to draw from: a bitmap as it is, planes converted onto this slot's canvas. */
function imageOf(k: PixelKernels, slot: 'screen' | 'face', src: DrawnImage): CanvasImageSource {
  if (src.kind === 'bitmap') return src.bitmap;
  const s = sourceCanvas(slot, src.width, src.height);
  s.ctx.putImageData(new ImageData(k.toRgba(src), src.width, src.height), 0, 0);
  return s.canvas;
}

/**
 * The screen's planes sampled where the picture shows them, on a canvas of the output's size
 * (null when none of the screen is in the picture): the canvas then only copies them.
 */
function placedScreen(k: PixelKernels, scene: Parameters<typeof screenSampling>[0], src: SourceImage & { kind: 'i420' }): PlacedScreen | null {
  const box = screenSampling(scene, src.width, src.height);
  if (!box) return null;
  const s = sourceCanvas('screen', scene.width, scene.height);
  s.ctx.putImageData(new ImageData(k.sampleScreen(src, box), box.width, box.height), 0, 0);
  return { placed: s.canvas, x: box.x, y: box.y, width: box.width, height: box.height };
}

/** When this worker finished its last frame (or started), to tell its idle time. */
let lastDone = performance.now();

async function compose(i: number, t: number, given: SourceImage | null, givenFace: SourceImage | null, arrived: number): Promise<FrameAnswer> {
  const spent = [given, givenFace].filter((s): s is SourceImage => s !== null);
  try {
    const screen = drawable(given);
    const face = drawable(givenFace);
    if (!setup) throw new Error(CANVAS_FAILED);
    if (!output) {
      const canvas = new OffscreenCanvas(setup.width, setup.height);
      output = canvas.getContext('2d', { alpha: false });
      if (!output) throw new Error(CANVAS_FAILED);
    }
    const t0 = performance.now();
    const idle = Math.max(0, arrived - lastDone);
    const keyframes = setup.keyframes;
    const scene = {
      width: setup.width,
      height: setup.height,
      t,
      layout: setup.layout,
      look: setup.look,
      fragments: setup.fragments,
      keyframesOf: keyframes ? (f: ZoomFragment) => keyframes[f.id] : null,
      cursorSamples: setup.cursorSamples,
      captions: setup.captions,
    };
    if (!kernels) throw new Error(CANVAS_FAILED);
    const k = await kernels;
    const screenImage = !screen ? null : screen.kind === 'i420' ? placedScreen(k, scene, screen) : imageOf(k, 'screen', screen);
    const faceCam: FaceCamFrame | null = face ? { image: imageOf(k, 'face', face), width: face.width, height: face.height } : null;
    const t1 = performance.now();
    drawScenePicture(output, { ...scene, screen: screenImage, faceCam });
    const t2 = performance.now();
    let t3 = t2;
    let t4 = t2;
    const encode: PngTimings = { filter: 0, deflate: 0 };
    let png: Uint8Array;
    try {
      // The canvas only records the drawing; reading one pixel makes it paint, so the timings
      // tell painting from reading.
      output.getImageData(0, 0, 1, 1);
      t3 = performance.now();
      const input = socket ? k.packedInput(setup.width, setup.height) : undefined;
      const pixels = await reader.read(output.canvas as OffscreenCanvas, output, input);
      t4 = performance.now();
      if (socket && input) {
        const wire = await socket.buffer(FRAME_HEADER_BYTES + k.packedBound(setup.width, setup.height));
        const t5 = performance.now();
        if (pixels.data !== input) input.set(pixels.data);
        const packed = k.packedI420(pixels.order, setup.width, setup.height);
        wire.set(packed, FRAME_HEADER_BYTES);
        writeFrameHeader(wire, i, setup.width, setup.height, 'i420Lz4');
        const t6 = performance.now();
        const bytes = FRAME_HEADER_BYTES + packed.length;
        socket.send(i, wire, bytes);
        const timings = { idle, convert: t1 - t0, draw: t2 - t1, paint: t3 - t2, read: t4 - t3, filter: 0, deflate: 0, base64: 0, toI420: t6 - t5, room: t5 - t4, send: performance.now() - t6 };
        return { type: 'sent', i, bytes, timings, spent };
      }
      png = await encoder.encode(pixels, encode);
    } catch (e) {
      // The endpoint's failure is the native side's own message; the rest is the encoder's.
      if (socket && e instanceof Error) throw e;
      throw new Error(FRAME_ENCODE_FAILED);
    }
    const t5 = performance.now();
    let b64: string;
    try {
      b64 = bytesToBase64(png);
    } catch {
      throw new Error(PNG_READ_FAILED);
    }
    const t6 = performance.now();
    const timings = { idle, convert: t1 - t0, draw: t2 - t1, paint: t3 - t2, read: t4 - t3, ...encode, base64: t6 - t5, toI420: 0, room: 0, send: 0 };
    return { type: 'png', i, b64, bytes: png.length, timings, spent };
  } catch (e) {
    return errorAnswer(i, e, spent);
  } finally {
    for (const s of spent) if (s.kind === 'bitmap') s.bitmap.close();
    lastDone = performance.now();
  }
}

function errorAnswer(i: number, e: unknown, spent: SourceImage[]): FrameAnswer {
  return { type: 'error', i, message: e instanceof Error ? e.message : String(e), spent };
}

/** A frame's answer: every kind but the drain's. */
type FrameAnswer = Exclude<FromComposer, { type: 'drained' }>;

function post(answer: FrameAnswer): void {
  const transfer = answer.spent.flatMap((s) => (s.kind === 'i420' ? [s.data] : []));
  // Bitmaps are closed here; only plane buffers go back.
  answer.spent = answer.spent.filter((s) => s.kind === 'i420');
  scope.postMessage(answer, transfer);
}

// One frame at a time: the work is all on this thread anyway, and the canvas, the pixel
// buffer and the encoder's rows are reused from frame to frame. A raw frame is answered as
// soon as the connection has it, so that the next one can come while it travels.
let previous: Promise<unknown> = Promise.resolve();

scope.onmessage = (e) => {
  const m = e.data;
  if (m.type === 'setup') {
    setup = m.setup;
    kernels ??= PixelKernels.load();
    return;
  }
  if (m.type === 'socket') {
    socket = new FrameSendLink(m.address);
    return;
  }
  if (m.type === 'drain') {
    const wait = socket ? socket.drained(m.total) : Promise.resolve();
    void wait.then(
      () => scope.postMessage({ type: 'drained', failure: null }),
      (err: unknown) => scope.postMessage({ type: 'drained', failure: err instanceof Error ? err.message : String(err) }),
    );
    return;
  }
  const arrived = performance.now();
  for (const image of [m.screen, m.face]) if (image?.kind === 'held' && image.image) held.set(image.id, image.image);
  const done = previous.then(() => compose(m.i, m.t, m.screen, m.face, arrived));
  previous = done.catch(() => {});
  void done.then(post);
};
