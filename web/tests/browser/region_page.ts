// A bare page that draws one exported picture twice with the engine, as a compose worker does:
// once from the screen's planes converted whole, once from only the region the picture shows,
// over a source canvas whose other pixels are magenta. It counts the output bytes that differ.
import { DEFAULT_LOOK, drawScenePicture, layoutScene, type ScenePicture } from '../../src/engine/scene';
import { i420ToRgba, type I420Planes } from '../../src/export/i420';
import { visibleSourceRegion } from '../../src/export/visible_source';

export interface RegionCase {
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

export interface RegionResult {
  differing: number;
  /** The fraction of the source's pixels that were converted. */
  shown: number;
}

/** Noise in every plane, rows padded beyond the width as a decoder lays them out. */
function noisyPlanes(w: number, h: number): I420Planes & { data: Uint8Array } {
  const yStride = w + 40;
  const cStride = (w >> 1) + 24;
  const cRows = (h + 1) >> 1;
  const data = new Uint8Array(yStride * h + 2 * cStride * cRows);
  let seed = 12345;
  for (let k = 0; k < data.length; k++) {
    seed = (seed * 1103515245 + 12345) >>> 0;
    data[k] = 16 + ((seed >>> 16) % 220);
  }
  const u = yStride * h;
  return { data, width: w, height: h, layout: [{ offset: 0, stride: yStride }, { offset: u, stride: cStride }, { offset: u + cStride * cRows, stride: cStride }] };
}

function picture(c: RegionCase, screen: OffscreenCanvas): ScenePicture {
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

const api = {
  compare(c: RegionCase): RegionResult {
    const planes = noisyPlanes(c.sourceWidth, c.sourceHeight);
    const whole = new OffscreenCanvas(c.sourceWidth, c.sourceHeight);
    const wholeCtx = whole.getContext('2d')!;
    const wholePixels = wholeCtx.createImageData(c.sourceWidth, c.sourceHeight);
    i420ToRgba(planes.data, planes, wholePixels.data);
    wholeCtx.putImageData(wholePixels, 0, 0);
    const want = drawn(picture(c, whole));

    const part = new OffscreenCanvas(c.sourceWidth, c.sourceHeight);
    const partCtx = part.getContext('2d')!;
    partCtx.fillStyle = '#ff00ff';
    partCtx.fillRect(0, 0, c.sourceWidth, c.sourceHeight);
    const partPixels = partCtx.createImageData(c.sourceWidth, c.sourceHeight);
    partPixels.data.fill(200);
    const region = visibleSourceRegion(picture(c, part), c.sourceWidth, c.sourceHeight);
    i420ToRgba(planes.data, planes, partPixels.data, region);
    partCtx.putImageData(partPixels, 0, 0, region.x, region.y, region.width, region.height);
    const got = drawn(picture(c, part));

    let differing = 0;
    for (let k = 0; k < want.length; k++) if (want[k] !== got[k]) differing++;
    return { differing, shown: (region.width * region.height) / (c.sourceWidth * c.sourceHeight) };
  },
};

export type RegionApi = typeof api;
(window as unknown as { region: RegionApi }).region = api;
document.title = 'region ready';
