// A bare page that draws one exported picture twice with the engine: once from the screen's
// planes converted whole and scaled by the canvas (as the preview and a video element's
// frames are drawn), once from the planes sampled at the output's pixels by the exporter's
// pixel module and copied in (as a compose worker does). It compares the two pictures.
import { DEFAULT_LOOK, drawScenePicture, layoutScene, type PlacedScreen, type ScenePicture } from '../../src/engine/scene';
import { i420ToRgba, type I420Planes } from '../../src/export/i420';
import { PixelKernels } from '../../src/export/pixel_kernels';
import { screenSampling } from '../../src/export/screen_sampling';

export interface SampledCase {
  width: number;
  height: number;
  sourceWidth: number;
  sourceHeight: number;
  /** The zoom's peak and the frame point it centres; t in 0..2 goes in and out again. */
  peak: number;
  x: number;
  y: number;
  t: number;
}

export interface SampledResult {
  /** The largest difference of a channel, and the mean one. */
  worst: number;
  mean: number;
}

/**
 * Waves in every plane, rows padded beyond the width as a decoder lays them out: smooth enough
 * that the canvas's filter, which places its taps to a sixteenth of a pixel, stays within a
 * level or two of the exact one, and steep enough that a tap half a pixel off shows.
 */
function wavyPlanes(w: number, h: number): I420Planes & { data: Uint8Array } {
  const yStride = w + 40;
  const cWidth = (w + 1) >> 1;
  const cStride = cWidth + 24;
  const cRows = (h + 1) >> 1;
  const data = new Uint8Array(yStride * h + 2 * cStride * cRows);
  const u = yStride * h;
  const v = u + cStride * cRows;
  for (let y = 0; y < h; y++)
    for (let x = 0; x < w; x++) data[y * yStride + x] = Math.round(126 + 90 * Math.sin((2 * Math.PI * x) / 23 + (2 * Math.PI * y) / 17));
  for (let y = 0; y < cRows; y++)
    for (let x = 0; x < cWidth; x++) {
      data[u + y * cStride + x] = Math.round(128 + 40 * Math.sin((2 * Math.PI * x) / 13));
      data[v + y * cStride + x] = Math.round(128 + 40 * Math.cos((2 * Math.PI * y) / 11));
    }
  return { data, width: w, height: h, layout: [{ offset: 0, stride: yStride }, { offset: u, stride: cStride }, { offset: v, stride: cStride }] };
}

function picture(c: SampledCase, screen: ScenePicture['screen']): ScenePicture {
  const layout = layoutScene(c.width, c.height, c.sourceWidth, c.sourceHeight, DEFAULT_LOOK);
  const keyframes = [
    { t: 0, x: c.x, y: c.y, scale: 1 },
    { t: 1, x: c.x, y: c.y, scale: c.peak },
    { t: 2, x: c.x, y: c.y, scale: 1 },
  ];
  return {
    width: c.width,
    height: c.height,
    t: c.t,
    layout,
    look: { ...DEFAULT_LOOK, faceCam: false },
    screen,
    faceCam: null,
    fragments: [{ id: 'z', start: 0, end: 2, mode: 'manual', targetScale: c.peak, easeIn: 0.5, easeOut: 0.5, damping: 0.5 }],
    keyframesOf: () => keyframes,
    cursorSamples: [],
    captions: null,
  };
}

function drawn(p: ScenePicture): Uint8ClampedArray {
  const ctx = new OffscreenCanvas(p.width, p.height).getContext('2d', { alpha: false })!;
  drawScenePicture(ctx, p);
  return ctx.getImageData(0, 0, p.width, p.height).data;
}

const kernels = PixelKernels.load();

const api = {
  async compare(c: SampledCase): Promise<SampledResult> {
    const planes = wavyPlanes(c.sourceWidth, c.sourceHeight);
    const whole = new OffscreenCanvas(c.sourceWidth, c.sourceHeight);
    const wholeCtx = whole.getContext('2d')!;
    const wholePixels = wholeCtx.createImageData(c.sourceWidth, c.sourceHeight);
    i420ToRgba(planes.data, planes, wholePixels.data);
    wholeCtx.putImageData(wholePixels, 0, 0);
    const want = drawn(picture(c, whole));

    const box = screenSampling(picture(c, null), c.sourceWidth, c.sourceHeight)!;
    const rgba = (await kernels).sampleScreen(planes, box);
    const canvas = new OffscreenCanvas(c.width, c.height);
    canvas.getContext('2d')!.putImageData(new ImageData(rgba, box.width, box.height), 0, 0);
    const placed: PlacedScreen = { placed: canvas, x: box.x, y: box.y, width: box.width, height: box.height };
    const got = drawn(picture(c, placed));

    let worst = 0;
    let sum = 0;
    for (let k = 0; k < want.length; k++) {
      const d = Math.abs(want[k] - got[k]);
      worst = Math.max(worst, d);
      sum += d;
    }
    return { worst, mean: sum / want.length };
  },
};

export type SampledApi = typeof api;
(window as unknown as { sampled: SampledApi }).sampled = api;
document.title = 'sampled ready';
