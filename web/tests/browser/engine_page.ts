// A bare page that exposes the engine to tests and benchmarks driving Chromium:
// it composes pictures from solid-colour stand-in frames and reads pixels back.
import * as scene from '../../src/engine/scene';
import * as zoom from '../../src/engine/zoom';
import type { CursorSample } from '../../src/engine/cursor_track';

/** A stand-in video frame: one colour, two halves (left, right) or four quadrants (TL, TR, BL, BR). */
export interface FrameSpec {
  width: number;
  height: number;
  colours: string[];
  /** The size the video reports, when it differs from the picture (0 while unknown). */
  reportedWidth?: number;
  reportedHeight?: number;
}

export interface PictureSpec {
  width: number;
  height: number;
  t: number;
  look?: Partial<scene.Look>;
  videoWidth?: number;
  videoHeight?: number;
  screen: FrameSpec | null;
  faceCam?: FrameSpec | null;
  fragments?: zoom.ZoomFragment[];
  samples?: CursorSample[];
  captions?: scene.Caption[] | null;
  offscreen?: boolean;
}

function frame(spec: FrameSpec): HTMLCanvasElement {
  const canvas = document.createElement('canvas');
  canvas.width = spec.width;
  canvas.height = spec.height;
  const ctx = canvas.getContext('2d')!;
  const [a, b = a, c = a, d = b] = spec.colours;
  const w = spec.width / 2;
  const h = spec.height / 2;
  const halves = spec.colours.length === 2;
  for (const [colour, x, y, cw, ch] of [
    [a, 0, 0, w, halves ? spec.height : h],
    [b, w, 0, w, halves ? spec.height : h],
    [halves ? a : c, 0, h, w, h],
    [halves ? b : d, w, h, w, h],
  ] as const) {
    ctx.fillStyle = colour;
    ctx.fillRect(x, y, cw, ch);
  }
  return canvas;
}

type Surface = { ctx: scene.Context2D; read(x: number, y: number, w: number, h: number): ImageData };

function surface(width: number, height: number, offscreen: boolean): Surface {
  if (offscreen) {
    const ctx = new OffscreenCanvas(width, height).getContext('2d', { alpha: false })!;
    return { ctx, read: (x, y, w, h) => ctx.getImageData(x, y, w, h) };
  }
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  const ctx = canvas.getContext('2d', { alpha: false, willReadFrequently: true })!;
  return { ctx, read: (x, y, w, h) => ctx.getImageData(x, y, w, h) };
}

let current: Surface | null = null;

/** The inputs of one picture, as the exporter gathers them. */
function pictureOf(spec: PictureSpec): scene.ScenePicture {
  const look = { ...scene.DEFAULT_LOOK, ...spec.look };
  const layout = scene.layoutScene(
    spec.width,
    spec.height,
    spec.videoWidth ?? spec.screen?.width ?? 16,
    spec.videoHeight ?? spec.screen?.height ?? 9,
    look,
  );
  const samples = spec.samples ?? [];
  const paths = new Map<string, zoom.Keyframe[]>();
  for (const f of spec.fragments ?? []) paths.set(f.id, zoom.computeKeyframes(f, samples));
  const face = spec.faceCam;
  return {
    width: spec.width,
    height: spec.height,
    t: spec.t,
    layout,
    look,
    screen: spec.screen ? frame(spec.screen) : null,
    faceCam: face
      ? { image: frame(face), width: face.reportedWidth ?? face.width, height: face.reportedHeight ?? face.height }
      : null,
    fragments: spec.fragments ?? [],
    keyframesOf: (f) => paths.get(f.id),
    cursorSamples: samples,
    captions: spec.captions ?? null,
  };
}

function render(spec: PictureSpec): scene.SceneLayout {
  const picture = pictureOf(spec);
  current = surface(spec.width, spec.height, spec.offscreen ?? false);
  scene.drawScenePicture(current.ctx, picture);
  return picture.layout;
}

/** RGB of each pixel asked for, in the last rendered picture. */
function pixels(points: [number, number][]): [number, number, number][] {
  return points.map(([x, y]) => {
    const d = current!.read(x, y, 1, 1).data;
    return [d[0], d[1], d[2]];
  });
}

/** How many pixels of a region are near white, and a short digest of where they are. */
function whiteIn(x: number, y: number, w: number, h: number): { count: number; digest: number } {
  const d = current!.read(x, y, w, h).data;
  let count = 0;
  let digest = 0;
  for (let i = 0; i < d.length; i += 4) {
    if (d[i] > 200 && d[i + 1] > 200 && d[i + 2] > 200) {
      count++;
      digest = (digest * 31 + i) >>> 0;
    }
  }
  return { count, digest };
}

/** Draws `count` pictures like render() and gives the mean milliseconds of one, pixels flushed. */
function timeDrawing(spec: PictureSpec, count: number): number {
  const picture = pictureOf(spec);
  const target = surface(spec.width, spec.height, spec.offscreen ?? false);
  const started = performance.now();
  for (let i = 0; i < count; i++) {
    scene.drawScenePicture(target.ctx, { ...picture, t: spec.t + i / 30 });
    target.read(0, 0, 1, 1);
  }
  return (performance.now() - started) / count;
}

const api = { zoom, scene, render, pixels, whiteIn, timeDrawing, pictureOf };
export type EngineApi = typeof api;
(window as unknown as { brivel: EngineApi }).brivel = api;
document.title = 'engine ready';
