// The part of the screen video that one output picture can show. While the camera zooms in,
// most of the screen lies beyond the canvas (at 1.8 times, two thirds of it), so the compose
// worker converts only this part of the decoded planes to RGBA; the picture stays exactly the
// same, as nothing outside the part is ever sampled.
import { screenViewAt, type ScenePicture } from '../engine/scene';

/** A rectangle of source pixels; x and y are even, so that it holds whole 2 x 2 chroma blocks. */
export interface PixelRegion {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** Source pixels kept beyond those the canvas covers: the bilinear filter reads one more. */
const MARGIN = 4;

export function visibleSourceRegion(
  p: Pick<ScenePicture, 'width' | 'height' | 't' | 'layout' | 'fragments' | 'keyframesOf'>,
  sourceWidth: number,
  sourceHeight: number,
): PixelRegion {
  const { rect } = p.layout;
  const view = screenViewAt(p);
  const [x, width] = span(rect.x + view.x, (view.scale * rect.width) / sourceWidth, p.width, sourceWidth);
  const [y, height] = span(rect.y + view.y, (view.scale * rect.height) / sourceHeight, p.height, sourceHeight);
  return width > 0 && height > 0 ? { x, y, width, height } : { x: 0, y: 0, width: 0, height: 0 };
}

/** Start (even) and length of the source pixels that land on 0..canvas, along one axis. */
function span(offset: number, scale: number, canvas: number, source: number): [number, number] {
  if (!(scale > 0) || !Number.isFinite(offset)) return [0, source];
  const first = Math.max(0, Math.floor(-offset / scale) - MARGIN) & ~1;
  const end = Math.min(source, Math.ceil((canvas - offset) / scale) + MARGIN);
  return [first, Math.max(0, end - first)];
}
