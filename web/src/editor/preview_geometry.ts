// The preview's cursor and face cam in stage pixels, from the engine's own numbers, so that
// the preview shows what drawScenePicture writes into the exported file.
import {
  CURSOR_FILL,
  CURSOR_GLYPH,
  CURSOR_STROKE,
  cursorStrokeWidth,
  FACE_CAM_MIRROR_X,
  FACE_CAM_RING_COLOUR,
  faceCamRing,
  STAGE_HEIGHT,
  STAGE_WIDTH,
  type Look,
  type SceneLayout,
} from '../engine/scene';

/** The SVG's box around the glyph, in its units: the glyph with room for its outline. */
export const CURSOR_VIEW = { x: -0.06, y: -0.06, width: 0.8, height: 1.12 } as const;

/** The engine's glyph as an SVG path in units of the cursor size. */
export const CURSOR_PATH = `${CURSOR_GLYPH.map(([x, y], i) => `${i === 0 ? 'M' : 'L'}${x} ${y}`).join(' ')} Z`;

export interface PreviewCursor {
  /** The SVG element's size in stage pixels and its viewBox in glyph units. */
  width: number;
  height: number;
  viewBox: string;
  path: string;
  fill: string;
  stroke: string;
  /** In glyph units: the SVG scales it by the cursor size. */
  strokeWidth: number;
}

export interface PreviewFaceCam {
  /** The centre in stage pixels (the bubble is centred on its left and top). */
  centreX: number;
  centreY: number;
  diameter: number;
  ring: number;
  ringColour: string;
  /** The video's CSS transform: mirrored as the engine draws it. */
  transform: string;
}

export function previewCursor(layout: SceneLayout): PreviewCursor {
  const s = layout.cursorSize;
  return {
    width: CURSOR_VIEW.width * s,
    height: CURSOR_VIEW.height * s,
    viewBox: `${CURSOR_VIEW.x} ${CURSOR_VIEW.y} ${CURSOR_VIEW.width} ${CURSOR_VIEW.height}`,
    path: CURSOR_PATH,
    fill: CURSOR_FILL,
    stroke: CURSOR_STROKE,
    strokeWidth: cursorStrokeWidth(s) / s,
  };
}

export function previewFaceCam(layout: SceneLayout, look: Look): PreviewFaceCam {
  const d = layout.faceDiameter;
  return {
    centreX: look.faceCamPos.x * STAGE_WIDTH,
    centreY: look.faceCamPos.y * STAGE_HEIGHT,
    diameter: d,
    ring: faceCamRing(d),
    ringColour: FACE_CAM_RING_COLOUR,
    transform: `scaleX(${FACE_CAM_MIRROR_X})`,
  };
}
