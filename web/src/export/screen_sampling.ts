// Where one output picture shows the screen, and which source pixel each of its pixels
// samples: the same view transform that drawScenePicture draws the screen with. The compose
// worker samples the decoded planes there (pixel_kernels.ts) instead of converting the screen
// to RGBA and letting the canvas scale it, the two largest steps of a frame before.
import { screenViewAt, type ScenePicture } from '../engine/scene';

/**
 * A box of output pixels (whole pixels, inside the picture) and, for its pixel (i, j), the
 * source position (x0 + i·dx, y0 + j·dy) in pixel-centre units that a bilinear filter reads.
 */
export interface ScreenSampling {
  x: number;
  y: number;
  width: number;
  height: number;
  x0: number;
  dx: number;
  y0: number;
  dy: number;
}

export function screenSampling(
  p: Pick<ScenePicture, 'width' | 'height' | 't' | 'layout' | 'fragments' | 'keyframesOf'>,
  sourceWidth: number,
  sourceHeight: number,
): ScreenSampling | null {
  const { rect } = p.layout;
  const view = screenViewAt(p);
  const h = axis(rect.x + view.x, (view.scale * rect.width) / sourceWidth, p.width, sourceWidth);
  const v = axis(rect.y + view.y, (view.scale * rect.height) / sourceHeight, p.height, sourceHeight);
  if (!h || !v) return null;
  return { x: h.start, width: h.length, x0: h.first, dx: h.step, y: v.start, height: v.length, y0: v.first, dy: v.step };
}

/** Along one axis: the output pixels the screen's extent touches, and their source positions. */
function axis(offset: number, scale: number, canvas: number, source: number) {
  if (!(scale > 0) || !Number.isFinite(offset) || !(source > 0)) return null;
  const start = Math.max(0, Math.floor(offset));
  const end = Math.min(canvas, Math.ceil(offset + scale * source));
  if (end <= start) return null;
  return { start, length: end - start, first: (start + 0.5 - offset) / scale - 0.5, step: 1 / scale };
}
