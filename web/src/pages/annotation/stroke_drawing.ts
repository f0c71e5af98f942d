// Ink on a 2D canvas. `redrawStrokes` is the picture; `InkPainter` gives the same pixels while
// keeping the finished strokes in an unattached canvas, so that a pointer move costs one
// bitmap copy and the stroke in progress instead of every finished stroke again.
import type { Stroke } from './stroke_model';

/** What drawing needs of a 2D context (a recording fake in tests). */
export interface InkContext {
  globalAlpha: number;
  strokeStyle: string | CanvasGradient | CanvasPattern;
  lineWidth: number;
  lineCap: CanvasLineCap;
  lineJoin: CanvasLineJoin;
  save(): void;
  restore(): void;
  clearRect(x: number, y: number, w: number, h: number): void;
  beginPath(): void;
  moveTo(x: number, y: number): void;
  lineTo(x: number, y: number): void;
  stroke(): void;
}

/** The width unit at a 1080-pixel-high canvas, doubled: 3, 6, 12 draw 6, 12, 24 pixels wide. */
export function lineWidthFor(width: number, canvasHeight: number): number {
  return width * (canvasHeight / 1080) * 2;
}

/** One stroke; a stroke of fewer than two points draws nothing. */
export function drawStroke(ctx: InkContext, stroke: Stroke, width: number, height: number): void {
  if (stroke.points.length < 2) return;
  ctx.save();
  ctx.globalAlpha = stroke.alpha;
  ctx.strokeStyle = stroke.color;
  ctx.lineWidth = lineWidthFor(stroke.width, height);
  ctx.lineCap = 'round';
  ctx.lineJoin = 'round';
  ctx.beginPath();
  const [first, ...rest] = stroke.points;
  ctx.moveTo(first[0] * width, first[1] * height);
  for (const [x, y] of rest) ctx.lineTo(x * width, y * height);
  ctx.stroke();
  ctx.restore();
}

/** Clears the canvas and draws every finished stroke, oldest first, then the one in progress. */
export function redrawStrokes(
  ctx: InkContext,
  width: number,
  height: number,
  strokes: readonly Stroke[],
  current: Stroke | null,
): void {
  ctx.clearRect(0, 0, width, height);
  for (const s of strokes) drawStroke(ctx, s, width, height);
  if (current) drawStroke(ctx, current, width, height);
}

/**
 * Paints a visible canvas from a cache of the finished strokes. The cache is redrawn when the
 * list of finished strokes (by identity) or the canvas size changes.
 */
export class InkPainter {
  private cache: HTMLCanvasElement | null = null;
  private cachedStrokes: readonly Stroke[] | null = null;

  constructor(private readonly makeCanvas: () => HTMLCanvasElement = () => document.createElement('canvas')) {}

  paint(target: HTMLCanvasElement, strokes: readonly Stroke[], current: Stroke | null): void {
    const ctx = target.getContext('2d');
    if (!ctx) return;
    const { width, height } = target;
    const cache = this.cacheFor(width, height);
    const cacheCtx = cache?.getContext('2d');
    if (!cache || !cacheCtx || width === 0 || height === 0) {
      redrawStrokes(ctx, width, height, strokes, current);
      return;
    }
    if (this.cachedStrokes !== strokes) {
      redrawStrokes(cacheCtx, width, height, strokes, null);
      this.cachedStrokes = strokes;
    }
    ctx.clearRect(0, 0, width, height);
    ctx.drawImage(cache, 0, 0);
    if (current) drawStroke(ctx, current, width, height);
  }

  private cacheFor(width: number, height: number): HTMLCanvasElement | null {
    if (!this.cache) this.cache = this.makeCanvas();
    if (this.cache.width !== width || this.cache.height !== height) {
      this.cache.width = width;
      this.cache.height = height;
      this.cachedStrokes = null;
    }
    return this.cache;
  }
}
