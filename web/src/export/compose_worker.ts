// A compose worker: turns one source picture into the output frame's PNG in base64, drawn by
// the scene composition on an opaque off-screen canvas and encoded here from its pixels (see
// png_encoder.ts). Decoded planes are converted here and their buffers travel back for reuse.
import { drawScenePicture, type FaceCamFrame } from '../engine/scene';
import type { ZoomFragment } from '../engine/zoom';
import { bytesToBase64 } from './base64';
import { CanvasPixelReader } from './canvas_pixels';
import { i420ToRgba } from './i420';
import { PngEncoder, type PngTimings } from './png_encoder';
import {
  CANVAS_FAILED,
  FRAME_ENCODE_FAILED,
  PNG_READ_FAILED,
  type ComposeSetup,
  type FromComposer,
  type SourceImage,
  type ToComposer,
} from './compose_protocol';

interface SourceCanvas {
  canvas: OffscreenCanvas;
  ctx: OffscreenCanvasRenderingContext2D;
  pixels: ImageData | null;
}

const scope = self as unknown as {
  onmessage: ((e: MessageEvent<ToComposer>) => void) | null;
  postMessage(message: FromComposer, transfer?: Transferable[]): void;
};

let setup: ComposeSetup | null = null;
let output: OffscreenCanvasRenderingContext2D | null = null;
const reader = new CanvasPixelReader();
const encoder = new PngEncoder();
const sources = new Map<'screen' | 'face', SourceCanvas>();

function sourceCanvas(slot: 'screen' | 'face', w: number, h: number): SourceCanvas {
  let s = sources.get(slot);
  if (!s || s.canvas.width !== w || s.canvas.height !== h) {
    const canvas = new OffscreenCanvas(w, h);
    const ctx = canvas.getContext('2d');
    if (!ctx) throw new Error(CANVAS_FAILED);
    s = { canvas, ctx, pixels: null };
    sources.set(slot, s);
  }
  return s;
}

/** The picture to draw from: a bitmap as it is, planes converted onto this slot's canvas. */
function imageOf(slot: 'screen' | 'face', src: SourceImage): CanvasImageSource {
  if (src.kind === 'bitmap') return src.bitmap;
  const s = sourceCanvas(slot, src.width, src.height);
  if (!s.pixels) s.pixels = s.ctx.createImageData(src.width, src.height);
  i420ToRgba(new Uint8Array(src.data), src, s.pixels.data);
  s.ctx.putImageData(s.pixels, 0, 0);
  return s.canvas;
}

/** When this worker finished its last frame (or started), to tell its idle time. */
let lastDone = performance.now();

async function compose(i: number, t: number, screen: SourceImage | null, face: SourceImage | null, arrived: number): Promise<FromComposer> {
  const spent = [screen, face].filter((s): s is SourceImage => s !== null);
  try {
    if (!setup) throw new Error(CANVAS_FAILED);
    if (!output) {
      const canvas = new OffscreenCanvas(setup.width, setup.height);
      output = canvas.getContext('2d', { alpha: false });
      if (!output) throw new Error(CANVAS_FAILED);
    }
    const t0 = performance.now();
    const idle = Math.max(0, arrived - lastDone);
    const screenImage = screen ? imageOf('screen', screen) : null;
    const faceCam: FaceCamFrame | null = face ? { image: imageOf('face', face), width: face.width, height: face.height } : null;
    const t1 = performance.now();
    const keyframes = setup.keyframes;
    drawScenePicture(output, {
      width: setup.width,
      height: setup.height,
      t,
      layout: setup.layout,
      look: setup.look,
      screen: screenImage,
      faceCam,
      fragments: setup.fragments,
      keyframesOf: keyframes ? (f: ZoomFragment) => keyframes[f.id] : null,
      cursorSamples: setup.cursorSamples,
      captions: setup.captions,
    });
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
      const pixels = await reader.read(output.canvas as OffscreenCanvas, output);
      t4 = performance.now();
      png = await encoder.encode(pixels, encode);
    } catch {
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
    const timings = { idle, convert: t1 - t0, draw: t2 - t1, paint: t3 - t2, read: t4 - t3, ...encode, base64: t6 - t5 };
    return { type: 'png', i, b64, bytes: png.length, timings, spent };
  } catch (e) {
    return { type: 'error', i, message: e instanceof Error ? e.message : String(e), spent };
  } finally {
    for (const s of spent) if (s.kind === 'bitmap') s.bitmap.close();
    lastDone = performance.now();
  }
}

// One frame at a time: the work is all on this thread anyway, and the canvas, the pixel
// buffer and the encoder's rows are reused from frame to frame.
let previous: Promise<unknown> = Promise.resolve();

scope.onmessage = (e) => {
  const m = e.data;
  if (m.type === 'setup') {
    setup = m.setup;
    return;
  }
  const arrived = performance.now();
  const done = previous.then(() => compose(m.i, m.t, m.screen, m.face, arrived)).then((answer) => {
    const transfer = answer.spent.flatMap((s) => (s.kind === 'i420' ? [s.data] : []));
    // Bitmaps are closed here; only plane buffers go back.
    answer.spent = answer.spent.filter((s) => s.kind === 'i420');
    scope.postMessage(answer, transfer);
  });
  previous = done.catch(() => {});
};
